// The flows controller's routes.
#include "pages/flows/flows_routes.h"

#include <cstring>

namespace {

using H = FlowsHandler;
constexpr uint32_t P = kWebPost;
constexpr uint32_t G = kWebRead;
constexpr uint32_t A = kWebReadWrite;
constexpr WebRouteClass kS = WebRouteClass::kSession;

constexpr nv_flows_route_t kRoutes[] = {
    {"/api/flows/talkers", H::kTalkers, A, 0, kS},
    {"/api/flows/conversations", H::kConversations, A, 0, kS},
    {"/api/flows/ifaces", H::kIfaces, A, 0, kS},
    {"/api/flows/heat", H::kHeat, A, 0, kS},
    {"/api/flows/talker", H::kTalker, A, 0, kS},
    {"/api/flows/dscp", H::kDscp, A, 0, kS},
    {"/api/flows/receiver", H::kReceiver, A, 0, kS},
    {"/api/flows/sites", H::kSites, A, 0, kS},
    {"/api/flows/enable", H::kEnable, P, 2, kS},
    {"/api/flows/exporter/collect", H::kExporterCollect, P, 2, kS},
    {"/api/flows/exporter/sampling", H::kExporterSampling, P, 3, kS},
    {"/api/flows/apprule", H::kAppRule, P, 3, kS},
    {"/api/flows/settings/save", H::kSettingsSave, P, 3, kS},
    {"/api/flows/settings", H::kSettings, A, 3, kS},
    {"/flows", H::kPage, A, 0, kS},
    {"/nv-flows.js", H::kScript, G, 0, WebRouteClass::kAsset},
};

}  // namespace

const nv_flows_route_t* FlowsRoutes(size_t* count) {
  if (count) *count = sizeof kRoutes / sizeof kRoutes[0];
  return kRoutes;
}

const nv_flows_route_t* FindFlowsRoute(const char* uri) {
  if (!uri) return nullptr;
  for (const nv_flows_route_t& r : kRoutes) {
    if (strcmp(r.uri, uri) == 0) return &r;
  }
  return nullptr;
}

nv_route_access_t FlowsRouteAccess(const nv_flows_route_t& route) {
  nv_route_access_t a;
  a.routeClass = route.routeClass;
  a.methods = route.methods;
  a.minTier = route.minTier;
  a.bodyMax = kWebSmallBodyMax;
  return a;
}
