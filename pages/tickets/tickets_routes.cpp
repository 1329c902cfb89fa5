// The tickets controller's routes.
#include "pages/tickets/tickets_routes.h"

#include <strings.h>

namespace {

using H = TicketsHandler;
constexpr uint32_t P = kWebPost;
constexpr uint32_t G = kWebRead;
constexpr WebRouteClass kS = WebRouteClass::kSession;

constexpr nv_tickets_route_t kRoutes[] = {
    {"/tickets", H::kQueuePage, G, 0, kS},
    {"/ticket", H::kDetailPage, G, 0, kS},
    {"/api/tickets.csv", H::kCsv, G, 0, kS},
    {"/nv-tickets.js", H::kScript, G, 0, WebRouteClass::kAsset},
    {"/api/tickets", H::kList, G, 0, kS},
    {"/api/ticket", H::kDetail, G, 0, kS},
    {"/api/ticket/ack", H::kAck, P, 1, kS},
    {"/api/ticket/clear", H::kClear, P, 2, kS},
    {"/api/ticket/reopen", H::kReopen, P, 2, kS},
    {"/api/ticket/assign", H::kAssign, P, 1, kS},
    {"/api/ticket/comment", H::kComment, P, 1, kS},
};

}  // namespace

const nv_tickets_route_t* TicketsRoutes(size_t* count) {
  if (count) *count = sizeof kRoutes / sizeof kRoutes[0];
  return kRoutes;
}

const nv_tickets_route_t* FindTicketsRoute(const char* uri) {
  if (!uri) return nullptr;
  for (const nv_tickets_route_t& r : kRoutes) {
    if (strcasecmp(r.uri, uri) == 0) return &r;
  }
  return nullptr;
}

nv_route_access_t TicketsRouteAccess(const nv_tickets_route_t& route) {
  nv_route_access_t a;
  a.routeClass = route.routeClass;
  a.methods = route.methods;
  a.minTier = route.minTier;
  a.bodyMax = kWebSmallBodyMax;
  return a;
}
