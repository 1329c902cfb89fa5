// The probes controller's route table: every URI it is registered for, the
// methods each serves, the least tier a caller needs and which handler
// answers it. The controller dispatches from this table and the start-up's
// route table takes its access rows from it, so a route's methods and gate
// are declared once. The CA certificate and the card's script need no
// session; the probe list and the scope list any signed-in caller; every
// other route a senior.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/server/route_access.h"

enum class ProbesHandler : uint8_t {
  kCaPem,
  kList,
  kMintToken,
  kPushConfig,
  kEnable,
  kPause,
  kAutoUpdate,
  kDelete,
  kScopes,
  kFlowConfig,
  kScopeAdd,
  kScopeDelete,
  kDownload,
  kScript,
};

struct nv_probes_route_t {
  const char* uri;
  ProbesHandler handler;
  uint32_t methods;  // kWebRead, kWebPost or kWebReadWrite
  int minTier;       // 0 any signed-in caller (or none), 3 senior
  WebRouteClass routeClass;
};

// The fourteen routes in registration order: the probe API, then the
// download, the CA certificate and the script.
const nv_probes_route_t* ProbesRoutes(size_t* count);
// The route of exactly that URI, or null.
const nv_probes_route_t* FindProbesRoute(const char* uri);
// The access row the web server checks for a route.
nv_route_access_t ProbesRouteAccess(const nv_probes_route_t& route);
