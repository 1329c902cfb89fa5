// The probes controller's routes.
#include "pages/settings/probes/probes_routes.h"

#include <cstring>

namespace {

using H = ProbesHandler;
constexpr uint32_t P = kWebPost;
constexpr uint32_t G = kWebRead;
constexpr uint32_t A = kWebReadWrite;
// The CA certificate answers every method itself (405 JSON but for GET).
constexpr uint32_t kAny = kWebGet | kWebHead | kWebPost | kWebPut | kWebDelete | kWebPatch | kWebOptions |
                          kWebOtherMethod;
constexpr WebRouteClass kS = WebRouteClass::kSession;

constexpr nv_probes_route_t kRoutes[] = {
    {"/api/probes", H::kList, A, 0, kS},
    {"/api/probe/token", H::kMintToken, P, 3, kS},
    {"/api/probe/pushcfg", H::kPushConfig, P, 3, kS},
    {"/api/probe/enable", H::kEnable, P, 3, kS},
    {"/api/probe/pause", H::kPause, P, 3, kS},
    {"/api/probe/autoupdate", H::kAutoUpdate, P, 3, kS},
    {"/api/probe/delete", H::kDelete, P, 3, kS},
    {"/api/probe/scopes", H::kScopes, A, 0, kS},
    {"/api/probe/scope/add", H::kScopeAdd, P, 3, kS},
    {"/api/probe/scope/del", H::kScopeDelete, P, 3, kS},
    // Every method reaches the handler, which answers 405 JSON but for POST.
    {"/api/probe/flowcfg", H::kFlowConfig, kAny, 3, kS},
    {"/probe/download", H::kDownload, A, 3, kS},
    {"/probe/ca.pem", H::kCaPem, kAny, 0, WebRouteClass::kPublic},
    {"/nv-probes.js", H::kScript, G, 0, WebRouteClass::kAsset},
};

}  // namespace

const nv_probes_route_t* ProbesRoutes(size_t* count) {
  if (count) *count = sizeof kRoutes / sizeof kRoutes[0];
  return kRoutes;
}

const nv_probes_route_t* FindProbesRoute(const char* uri) {
  if (!uri) return nullptr;
  for (const nv_probes_route_t& r : kRoutes) {
    if (strcmp(r.uri, uri) == 0) return &r;
  }
  return nullptr;
}

nv_route_access_t ProbesRouteAccess(const nv_probes_route_t& route) {
  nv_route_access_t a;
  a.routeClass = route.routeClass;
  a.methods = route.methods;
  a.minTier = route.minTier;
  a.bodyMax = kWebSmallBodyMax;
  return a;
}
