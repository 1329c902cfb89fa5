// The reports controller's route rows.
#include "reports/console/reports_routes.h"

#include <cstring>

namespace {

const char* const kUris[] = {"/reports", "/api/report", "/api/report.csv", "/api/report/devices", "/nv-reports.js",
                             "/api/report/schedules", "/api/report/schedule/save", "/api/report/schedule/delete",
                             "/api/report/schedule/run", "/api/report.pdf"};

nv_route_access_t Row(WebRouteClass routeClass, uint32_t methods, int minTier) {
  nv_route_access_t a;
  a.routeClass = routeClass;
  a.methods = methods;
  a.minTier = minTier;
  a.bodyMax = kWebSmallBodyMax;
  return a;
}

}  // namespace

const char* const* ReportsRouteUris(size_t* count) {
  if (count) *count = sizeof kUris / sizeof kUris[0];
  return kUris;
}

nv_route_access_t ReportsUriAccess(const char* uri) {
  if (strcmp(uri, "/nv-reports.js") == 0) return Row(WebRouteClass::kAsset, kWebRead, 0);
  if (strcmp(uri, "/api/report/schedules") == 0) return Row(WebRouteClass::kSession, kWebRead, 0);
  if (strncmp(uri, "/api/report/schedule/", 21) == 0) return Row(WebRouteClass::kSession, kWebPost, 2);
  return Row(WebRouteClass::kSession, kWebReadWrite, 0);
}
