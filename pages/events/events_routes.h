// The events controller's routes: each URI it is registered for, the
// methods it serves, the least tier a caller needs and the class of route,
// declared once for the controller's dispatch and the start-up's route table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/server/route_access.h"

enum class EventsHandler : uint8_t {
  kEvents,
  kEventsCsv,
  kFloor,
  kFloorSave,
  kRules,
  kRuleSave,
  kRuleRemove,
  kRuleTest,
  kPage,
  kScript,
};

struct nv_events_route_t {
  const char* uri;
  EventsHandler handler;
  uint32_t methods;  // kWebRead, kWebPost or kWebReadWrite
  int minTier;       // 0 any signed-in caller (none for the script), 2 mid
  WebRouteClass routeClass;
};

// In registration order.
const nv_events_route_t* EventsRoutes(size_t* count);
// The route of exactly that URI, or null.
const nv_events_route_t* FindEventsRoute(const char* uri);
nv_route_access_t EventsRouteAccess(const nv_events_route_t& route);
