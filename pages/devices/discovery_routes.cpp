// The discovery controller's routes, in registration order.
#include "pages/devices/discovery_routes.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using H = DiscoveryHandler;
constexpr uint32_t P = kWebPost;
constexpr uint32_t G = kWebRead;
constexpr uint32_t A = kWebReadWrite;
constexpr WebRouteClass kS = WebRouteClass::kSession;
constexpr WebRouteClass kA = WebRouteClass::kAsset;
constexpr long long kSmall = kWebSmallBodyMax;

constexpr size_t kFontCount = 8;
constexpr const char* kFontNames[kFontCount] = {"publicsans-400", "publicsans-400i", "publicsans-600",
                                                "publicsans-700", "publicsans-800",  "plexmono-400",
                                                "plexmono-500",   "plexmono-600"};

// The font URIs are formatted once into buffers that live as long as the
// process, since the web server keeps the texts it is given.
struct nv_font_uris_t {
  char woff2[kFontCount][64];
  char woff[kFontCount][64];
};

struct nv_route_list_t {
  std::vector<nv_discovery_route_t> routes;
  size_t lateAt = 0;
};

const nv_route_list_t& Routes() {
  static const nv_route_list_t* list = [] {
    auto* fonts = new nv_font_uris_t();
    for (size_t i = 0; i < kFontCount; ++i) {
      snprintf(fonts->woff2[i], sizeof fonts->woff2[i], "/nv-font-%s.woff2", kFontNames[i]);
      snprintf(fonts->woff[i], sizeof fonts->woff[i], "/nv-font-%s.woff", kFontNames[i]);
    }
    auto* l = new nv_route_list_t();
    auto& r = l->routes;
    r = {
        {"/discovery", H::kDiscoveryRedirect, A, 0, kS, kSmall},
        {"/devices", H::kDevicesPage, A, 0, kS, kSmall},
        {"/nv-devices.css", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-devices.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/api/group/create", H::kGroupCreate, P, 2, kS, kSmall},
        {"/api/subgroup/create", H::kSubgroupCreate, P, 2, kS, kSmall},
        // Removing a device is a senior's ("remove devices/probes").
        {"/api/device/delete", H::kDeviceDelete, P, 3, kS, kSmall},
        {"/api/device/retire", H::kDeviceRetire, P, 2, kS, kSmall},
        {"/api/device/unretire", H::kDeviceUnretire, P, 2, kS, kSmall},
        {"/api/group/update", H::kGroupUpdate, P, 2, kS, kSmall},
        {"/api/group/delete", H::kGroupDelete, P, 2, kS, kSmall},
        {"/api/device/setparent", H::kDeviceSetParent, P, 2, kS, kSmall},
        {"/api/map/device/sensors", H::kMapDeviceSensors, G, 0, kS, kSmall},
        {"/nv-map.css", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-bnr.png", H::kNamedAsset, G, 0, kA, kSmall},
        // Browsers ask for the icon by this name on every page, the sign-in
        // page included.
        {"/favicon.ico", H::kNamedAsset, G, 0, kA, kSmall},
        {"/settings", H::kSettingsPage, A, 2, kS, kSmall},
    };
    l->lateAt = r.size();
    r.push_back({"/nv-fonts.css", H::kNamedAsset, G, 0, kA, kSmall});
    for (size_t i = 0; i < kFontCount; ++i) {
      r.push_back({fonts->woff2[i], H::kFontAsset, G, 0, kA, kSmall});
      r.push_back({fonts->woff[i], H::kFontAsset, G, 0, kA, kSmall});
    }
    const nv_discovery_route_t late[] = {
        // The licence texts are not embedded-asset URIs (upper case): they
        // need a signed-in caller like any page.
        {"/nv-font-publicsans-LICENSE.txt", H::kFontAsset, G, 0, kS, kSmall},
        {"/nv-font-plexmono-LICENSE.txt", H::kFontAsset, G, 0, kS, kSmall},
        {"/nv-polyfill.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-ui.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-tree.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-map.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-sensors.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-settings.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-monitor.css", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-dashboard.css", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-heat.css", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-dashboard.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/nv-discopts.js", H::kNamedAsset, G, 0, kA, kSmall},
        {"/api/device/move", H::kDeviceMove, P, 2, kS, kSmall},
        {"/api/device/positions", H::kDevicePositions, G, 0, kS, kSmall},
        {"/api/device/position", H::kDevicePosition, P, 2, kS, kSmall},
        {"/api/device", H::kDeviceAdd, P, 2, kS, kSmall},
        {"/api/vmware/enumerate", H::kVcenterEnumerate, P, 2, kS, kSmall},
        {"/api/discovery/start", H::kDiscoveryStart, P, 2, kS, kSmall},
        {"/api/discovery/status", H::kDiscoveryStatus, G, 0, kS, kSmall},
        {"/api/discovery/options", H::kDiscoveryOptions, G, 0, kS, kSmall},
        {"/api/status", H::kStatusFeed, A, 0, kS, kSmall},
        {"/api/devicetypes", H::kDeviceTypes, G, 0, kS, kSmall},
        {"/api/maintenance/list", H::kMaintenanceList, G, 0, kS, kSmall},
        {"/api/maintenance/add", H::kMaintenanceAdd, P, 2, kS, kSmall},
        {"/api/maintenance/delete", H::kMaintenanceDelete, P, 2, kS, kSmall},
        {"/api/tls/status", H::kTlsStatus, G, 0, kS, kSmall},
        {"/api/tls/install", H::kTlsInstall, P, 3, kS, kWebUploadBodyMax},
        {"/api/token/list", H::kTokenList, G, 0, kS, kSmall},
        {"/api/token/create", H::kTokenCreate, P, 3, kS, kSmall},
        {"/api/token/revoke", H::kTokenRevoke, P, 3, kS, kSmall},
        {"/api/devicetype/params", H::kDeviceTypeParams, G, 0, kS, kSmall},
        {"/api/devicetype/param/add", H::kDeviceTypeParamAdd, P, 3, kS, kSmall},
        {"/api/devicetype/param/remove", H::kDeviceTypeParamRemove, P, 3, kS, kSmall},
        {"/api/devicetype/threshold/set", H::kDeviceTypeThresholdSet, P, 3, kS, kSmall},
        {"/api/devicetype/threshold/clear", H::kDeviceTypeThresholdClear, P, 3, kS, kSmall},
        {"/api/notify/channels", H::kNotifyChannels, A, 3, kS, kSmall},
        {"/api/notify/channel/save", H::kNotifyChannelSave, P, 3, kS, kSmall},
        {"/api/notify/channel/remove", H::kNotifyChannelRemove, P, 3, kS, kSmall},
        {"/api/notify/channel/test", H::kNotifyChannelTest, P, 3, kS, kSmall},
        {"/api/trapcommunities", H::kTrapCommunities, G, 3, kS, kSmall},
        {"/api/trapcommunities/save", H::kTrapCommunitiesSave, P, 3, kS, kSmall},
        {kDiscoveryPageUri, H::kDiscoveryPage, A, 0, kS, kSmall},
    };
    for (const nv_discovery_route_t& x : late) r.push_back(x);
    return l;
  }();
  return *list;
}

}  // namespace

const nv_discovery_route_t* DiscoveryRoutes(size_t* count) {
  const nv_route_list_t& l = Routes();
  if (count) *count = l.routes.size();
  return l.routes.data();
}

size_t DiscoveryLateRoutesAt() { return Routes().lateAt; }

const nv_discovery_route_t* FindDiscoveryRoute(const char* uri) {
  if (!uri) return nullptr;
  for (const nv_discovery_route_t& r : Routes().routes) {
    if (strcmp(r.uri, uri) == 0) return &r;
  }
  return nullptr;
}

nv_route_access_t DiscoveryRouteAccess(const nv_discovery_route_t& route) {
  nv_route_access_t a;
  a.routeClass = route.routeClass;
  a.methods = route.methods;
  a.minTier = route.minTier;
  a.bodyMax = route.bodyMax;
  return a;
}
