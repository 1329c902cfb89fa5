// The flows controller's routes: each URI it is registered for, the methods
// it serves, the least tier a caller needs and the class of route, declared
// once for the controller's dispatch and the start-up's route table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/server/route_access.h"

enum class FlowsHandler : uint8_t {
  kTalkers,
  kConversations,
  kIfaces,
  kHeat,
  kTalker,
  kDscp,
  kReceiver,
  kSites,
  kEnable,
  kExporterCollect,
  kExporterSampling,
  kAppRule,
  kSettingsSave,
  kSettings,
  kPage,
  kScript,
};

struct nv_flows_route_t {
  const char* uri;
  FlowsHandler handler;
  uint32_t methods;  // kWebPost for the writes, else kWebReadWrite (kWebRead for the script)
  int minTier;       // 0 any signed-in caller (none for the script), 2 mid, 3 senior
  WebRouteClass routeClass;
};

// In the dispatch's order.
const nv_flows_route_t* FlowsRoutes(size_t* count);
// The route of exactly that URI (case counts), or null.
const nv_flows_route_t* FindFlowsRoute(const char* uri);
nv_route_access_t FlowsRouteAccess(const nv_flows_route_t& route);
