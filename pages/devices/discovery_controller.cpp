// The discovery controller's dispatch: the session and tier gate of each
// route (the server checked both already; checked again here so that the
// controller is safe however it is registered), then one handler. The
// certificate handlers are the web layer's (web/cert/panel/tls_api.h).
#include "pages/devices/discovery_controller.h"

#include <strings.h>

#include <ctime>
#include <string>

#include "pages/devices/asset_route.h"
#include "pages/devices/discovery_page.h"
#include "pages/devices/discovery_routes.h"
#include "pages/devices/edit/inventory_edit_api.h"
#include "pages/devices/list/devices_page.h"
#include "pages/devices/map_sensors_api.h"
#include "pages/frame/page_frame.h"
#include "poll/engine/local_probe.h"
#include "pages/settings/api_tokens_api.h"
#include "pages/settings/device_types_api.h"
#include "pages/settings/discovery_run_api.h"
#include "pages/settings/maintenance_api.h"
#include "pages/settings/notify_channels_api.h"
#include "pages/settings/trap_communities_api.h"
#include "pages/settings/settings_page.h"
#include "web/access/accounts/tiers.h"
#include "web/access/audit_trail.h"
#include "web/access/request_gate.h"
#include "web/cert/panel/tls_api.h"
#include "web/server/web_request.h"

namespace {

// Whom the audit row of an install names, and when.
struct nv_install_audit_t {
  CDBU* db = nullptr;
  int64_t uid = 0;
  int64_t now = 0;
};

void WriteInstallAudit(void* user, const char* action, const char* entityType, const char* entity,
                       const char* detail) {
  const auto* who = static_cast<const nv_install_audit_t*>(user);
  AuditLogWrite(who->db, action, who->uid, entityType, entity, detail, who->now);
}

}  // namespace

int HandleDiscoveryRedirect(CWebRequest* request) {
  std::string target = "/devices";
  const char* filter = request->QueryVar("filter");
  if (filter && strcasecmp(filter, "discovered") == 0) target += "?show=unmonitored";
  else if (filter && strcasecmp(filter, "monitored") == 0) target += "?show=monitored";
  request->Redirect(target.c_str(), nullptr);
  return 0;
}

int64_t CWGUIModelViewControllerNV_Discovery::Now() const {
  return routes_.now ? routes_.now() : static_cast<int64_t>(time(nullptr));
}

int CWGUIModelViewControllerNV_Discovery::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  const nv_discovery_route_t* route = FindDiscoveryRoute(request->Uri());
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(Database(), request, Now(), &uid, &tier) != 1) return 0;
  if (!request->Identified() && uid > 0) request->SetIdentity(uid, tier);
  // A URI this controller was not registered for is answered as the
  // catch-all page.
  static const nv_discovery_route_t* const kPage = FindDiscoveryRoute(kDiscoveryPageUri);
  if (!route) route = kPage;
  if (route->minTier > 0 && TierRank(tier) < route->minTier) return RequireTier(request, route->minTier);
  return Dispatch(request, *route, uid, tier);
}

int CWGUIModelViewControllerNV_Discovery::Dispatch(CWebRequest* request, const nv_discovery_route_t& route,
                                                   int64_t uid, const std::string& tier) {
  using H = DiscoveryHandler;
  nv_discovery_api_t api;
  api.db = Database();
  api.probe = probe_;
  api.uid = uid;
  api.tier = tier;
  api.now = Now();
  switch (route.handler) {
    case H::kFontAsset:
    case H::kNamedAsset:
      return HandleAssetRoute(request);
    case H::kDiscoveryRedirect:
      return HandleDiscoveryRedirect(request);
    case H::kDiscoveryStart:
      return HandleDiscoveryStart(request, api);
    case H::kDiscoveryStatus:
      return HandleDiscoveryStatus(request, api);
    case H::kDiscoveryOptions:
      return HandleDiscoveryOptions(request, api);
    case H::kVcenterEnumerate:
      return HandleVcenterEnumerate(request, api);
    case H::kStatusFeed:
      return HandleStatusFeed(request, api.db, api.now);
    case H::kTlsStatus:
      return TlsRoute(request, false, uid);
    case H::kTlsInstall:
      return TlsRoute(request, true, uid);
    case H::kDevicesPage: {
      return HandleDevicesPage(request, api.db, CurrentUserName(api.db, request), tier, api.now);
    }
    case H::kDiscoveryPage:
      return HandleDiscoveryPage(request, api.db, CurrentUserName(api.db, request), tier);
    case H::kSettingsPage:
    case H::kNotifyChannels:
    case H::kNotifyChannelSave:
    case H::kNotifyChannelRemove:
    case H::kNotifyChannelTest:
    case H::kTrapCommunities:
    case H::kTrapCommunitiesSave:
    case H::kTokenList:
    case H::kTokenCreate:
    case H::kTokenRevoke:
    case H::kDeviceTypes:
    case H::kDeviceTypeParams:
    case H::kDeviceTypeParamAdd:
    case H::kDeviceTypeParamRemove:
    case H::kDeviceTypeThresholdSet:
    case H::kDeviceTypeThresholdClear:
      return SettingsRoute(request, route, uid, tier);
    case H::kMaintenanceList:
    case H::kMaintenanceAdd:
    case H::kMaintenanceDelete:
      return SettingsRoute(request, route, uid, tier);
    case H::kMapDeviceSensors:
      return HandleMapDeviceSensors(request, api.db, probe_ ? probe_->GetTsdbStoreSet() : nullptr, api.now);
    case H::kDevicePositions:
      return HandleMapPositions(request, api.db);
    case H::kDevicePosition:
      return HandleMapPositionSave(request, api.db);
    case H::kGroupCreate:
      return ApiGroupCreate(request, api);
    case H::kSubgroupCreate:
      return ApiSubgroupCreate(request, api);
    case H::kGroupUpdate:
      return ApiGroupUpdate(request, api);
    case H::kGroupDelete:
      return ApiGroupDelete(request, api);
    case H::kDeviceDelete:
      return ApiDeviceDelete(request, api);
    case H::kDeviceRetire:
      return ApiDeviceRetire(request, api);
    case H::kDeviceUnretire:
      return ApiDeviceUnretire(request, api);
    case H::kDeviceSetParent:
      return ApiDeviceSetParent(request, api);
    case H::kDeviceMove:
      return ApiDeviceMove(request, api);
    case H::kDeviceAdd:
      return ApiDeviceAdd(request, api);
    default:
      // A route of the table without a handler here: answered as the
      // server answers any unknown path.
      return request->SendNotFound();
  }
}

int CWGUIModelViewControllerNV_Discovery::SettingsRoute(CWebRequest* request, const nv_discovery_route_t& route,
                                                        int64_t uid, const std::string& tier) {
  using H = DiscoveryHandler;
  nv_settings_api_t api;
  api.db = Database();
  api.uid = uid;
  api.now = Now();
  api.dataHome = routes_.dataHome;
  api.viaToken = request->IdentityFromToken();
  switch (route.handler) {
    case H::kSettingsPage:
      return HandleSettingsPage(request, api.db, CurrentUserName(api.db, request), tier);
    case H::kNotifyChannels:
      return HandleNotifyChannels(request, api);
    case H::kNotifyChannelSave:
      return HandleNotifyChannelSave(request, api);
    case H::kNotifyChannelRemove:
      return HandleNotifyChannelRemove(request, api);
    case H::kNotifyChannelTest:
      return HandleNotifyChannelTest(request, api);
    case H::kTrapCommunities:
      return HandleTrapCommunities(request, api);
    case H::kTrapCommunitiesSave:
      return HandleTrapCommunitiesSave(request, api);
    case H::kTokenList:
      return HandleTokenList(request, api);
    case H::kTokenCreate:
      return HandleTokenCreate(request, api);
    case H::kTokenRevoke:
      return HandleTokenRevoke(request, api);
    case H::kDeviceTypes:
      return HandleDeviceTypesList(request, api);
    case H::kDeviceTypeParams:
      return HandleDeviceTypeParams(request, api);
    case H::kDeviceTypeParamAdd:
      return HandleDeviceTypeParamAdd(request, api);
    case H::kDeviceTypeParamRemove:
      return HandleDeviceTypeParamRemove(request, api);
    case H::kDeviceTypeThresholdSet:
      return HandleDeviceTypeThresholdSet(request, api);
    case H::kDeviceTypeThresholdClear:
      return HandleDeviceTypeThresholdClear(request, api);
    case H::kMaintenanceList:
      return HandleMaintenanceList(request, api);
    case H::kMaintenanceAdd:
      return HandleMaintenanceAdd(request, api);
    case H::kMaintenanceDelete:
      return HandleMaintenanceDelete(request, api);
    default:
      return request->SendNotFound();
  }
}

int CWGUIModelViewControllerNV_Discovery::TlsRoute(CWebRequest* request, bool install, int64_t uid) {
  const int64_t now = Now();
  nv_tls_api_context_t context;
  context.dataHome = routes_.dataHome;
  context.filter = routes_.filter;
  context.now = routes_.now;
  if (!install) return TlsStatusApi(request, context);
  context.mayInstall = true;
  nv_install_audit_t who{Database(), uid, now};
  context.audit = WriteInstallAudit;
  context.auditUser = &who;
  return TlsInstallApi(request, context);
}
