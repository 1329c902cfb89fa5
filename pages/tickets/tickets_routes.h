// The tickets controller's routes: each URI it is registered for, the
// methods it serves, the least tier a caller needs and the class of route,
// declared once for the controller's dispatch and the start-up's route table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/server/route_access.h"

enum class TicketsHandler : uint8_t {
  kQueuePage,
  kDetailPage,
  kCsv,
  kScript,
  kList,
  kDetail,
  kAck,
  kClear,
  kReopen,
  kAssign,
  kComment,
};

struct nv_tickets_route_t {
  const char* uri;
  TicketsHandler handler;
  uint32_t methods;  // kWebRead or kWebPost
  int minTier;       // 0 any signed-in caller (none for the script), 1 junior, 2 mid
  WebRouteClass routeClass;
};

// In registration order.
const nv_tickets_route_t* TicketsRoutes(size_t* count);
// The route of exactly that URI (any letter case), or null.
const nv_tickets_route_t* FindTicketsRoute(const char* uri);
nv_route_access_t TicketsRouteAccess(const nv_tickets_route_t& route);
