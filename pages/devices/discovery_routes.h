// The discovery controller's route table: every URI it is registered for,
// the methods each serves, the least tier a caller needs, the largest body
// it reads, and which handler answers it. The controller dispatches from
// this table and the start-up's route table takes its access rows from it,
// so a route's methods and gate are declared once. The server routes exact
// URIs and refuses an undeclared method (405) and a caller below the least
// tier (403) before the controller runs.
// Not here: the handlers themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/server/route_access.h"

enum class DiscoveryHandler : uint8_t {
  kFontAsset,
  kNamedAsset,
  kDevicesPage,
  kDiscoveryRedirect,
  kGroupCreate,
  kSubgroupCreate,
  kDeviceDelete,
  kDeviceRetire,
  kDeviceUnretire,
  kGroupUpdate,
  kGroupDelete,
  kDeviceSetParent,
  kMapDeviceSensors,
  kDeviceMove,
  kDevicePositions,
  kDevicePosition,
  kDiscoveryStart,
  kDiscoveryStatus,
  kDiscoveryOptions,
  kVcenterEnumerate,
  kDeviceAdd,
  kStatusFeed,
  kDeviceTypeParamAdd,
  kDeviceTypeParamRemove,
  kDeviceTypeThresholdSet,
  kDeviceTypeThresholdClear,
  kNotifyChannels,
  kNotifyChannelSave,
  kNotifyChannelRemove,
  kNotifyChannelTest,
  kTrapCommunities,
  kTrapCommunitiesSave,
  kTlsStatus,
  kTlsInstall,
  kTokenList,
  kTokenCreate,
  kTokenRevoke,
  kDeviceTypeParams,
  kDeviceTypes,
  kMaintenanceList,
  kMaintenanceAdd,
  kMaintenanceDelete,
  kSettingsPage,
  kDiscoveryPage,
};

struct nv_discovery_route_t {
  const char* uri;
  DiscoveryHandler handler;
  uint32_t methods;  // kWebRead, kWebPost or kWebReadWrite
  int minTier;       // 0 any signed-in caller (or none for assets), 2 mid, 3 senior
  WebRouteClass routeClass;
  long long bodyMax;
};

// The routes in registration order. The first part is registered before
// the tickets routes, the rest (from DiscoveryLateRoutesAt) after them.
const nv_discovery_route_t* DiscoveryRoutes(size_t* count);
size_t DiscoveryLateRoutesAt();
// The route of exactly that URI, or null.
const nv_discovery_route_t* FindDiscoveryRoute(const char* uri);
// The access row the web server checks for a route.
nv_route_access_t DiscoveryRouteAccess(const nv_discovery_route_t& route);
// The URI of the discovery page, the controller's catch-all before the
// server routed exact URIs.
constexpr const char kDiscoveryPageUri[] = "/discovery/tree";
