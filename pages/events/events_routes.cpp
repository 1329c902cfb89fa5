// The events controller's routes.
#include "pages/events/events_routes.h"

#include <cstring>

namespace {

using H = EventsHandler;
constexpr uint32_t P = kWebPost;
constexpr uint32_t G = kWebRead;
constexpr uint32_t A = kWebReadWrite;
constexpr WebRouteClass kS = WebRouteClass::kSession;

constexpr nv_events_route_t kRoutes[] = {
    {"/events", H::kPage, A, 0, kS},
    {"/api/events", H::kEvents, A, 0, kS},
    {"/api/events.csv", H::kEventsCsv, A, 0, kS},
    {"/api/eventrule/floor", H::kFloor, A, 0, kS},
    {"/api/eventrule/floorsave", H::kFloorSave, P, 2, kS},
    {"/api/eventrules", H::kRules, A, 0, kS},
    {"/api/eventrule/save", H::kRuleSave, P, 2, kS},
    {"/api/eventrule/remove", H::kRuleRemove, P, 2, kS},
    {"/api/eventrule/test", H::kRuleTest, A, 0, kS},
    {"/nv-events.js", H::kScript, G, 0, WebRouteClass::kAsset},
};

}  // namespace

const nv_events_route_t* EventsRoutes(size_t* count) {
  if (count) *count = sizeof kRoutes / sizeof kRoutes[0];
  return kRoutes;
}

const nv_events_route_t* FindEventsRoute(const char* uri) {
  if (!uri) return nullptr;
  for (const nv_events_route_t& r : kRoutes) {
    if (strcmp(r.uri, uri) == 0) return &r;
  }
  return nullptr;
}

nv_route_access_t EventsRouteAccess(const nv_events_route_t& route) {
  nv_route_access_t a;
  a.routeClass = route.routeClass;
  a.methods = route.methods;
  a.minTier = route.minTier;
  a.bodyMax = kWebSmallBodyMax;
  return a;
}
