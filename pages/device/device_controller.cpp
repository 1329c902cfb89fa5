// The device controller's dispatch. The server has already checked the
// caller, the method and the URI's least tier; the caller and each row's own
// permission are checked again here, so that a URI whose POST row needs a
// permission its read row does not is gated by the row that answers.
#include "pages/device/device_controller.h"

#include <cstdio>
#include <cstring>

#include "pages/device/device_credentials_api.h"
#include "pages/device/device_interfaces_api.h"
#include "pages/device/device_custom_sensor_api.h"
#include "pages/device/device_maintenance_api.h"
#include "pages/device/device_monitor_api.h"
#include "pages/device/device_mib_api.h"
#include "pages/device/device_page_route.h"
#include "pages/device/device_probe_api.h"
#include "pages/device/device_rename_api.h"
#include "pages/device/device_sensor_checks_api.h"
#include "pages/device/device_sensor_lifecycle_api.h"
#include "pages/device/device_sensors_tab_api.h"
#include "pages/device/device_snmp_credentials_api.h"
#include "pages/device/device_snmp_walk_api.h"
#include "pages/device/device_wmi_api.h"
#include "pages/device/device_routes.h"
#include "pages/device/sensor_csv.h"
#include "pages/device/sensor_page_route.h"
#include "pages/device/sensor_threshold_save.h"
#include "pages/frame/page_frame.h"
#include "poll/engine/local_probe.h"
#include "storage/dbu/dbu.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/server/request_timing.h"
#include "web/server/web_request.h"

namespace {
// The permission to save credentials: only its holders see a community.
constexpr int kCredentialsPermission = 12;

// 0 when the tier may send the stored global credentials; else the tier a
// refusal names.
int GlobalCredentialRefusalTier(const std::string& tier) {
  return IsPermitted(tier, kCredentialsPermission) ? 0 : PermissionMinTier(kCredentialsPermission);
}
}  // namespace

CDBU* CWGUIModelViewControllerNV_Device::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

CTsdbStoreSet* CWGUIModelViewControllerNV_Device::Stores() const {
  if (stores_) return stores_;
  return probe_ ? probe_->GetTsdbStoreSet() : nullptr;
}

std::string CWGUIModelViewControllerNV_Device::DefaultCommunity() const {
  return probe_ && !probe_->SnmpCommunity().empty() ? probe_->SnmpCommunity() : std::string("public");
}

int64_t CWGUIModelViewControllerNV_Device::Now() const { return now_ ? now_() : UnixTimeNow(); }

int CWGUIModelViewControllerNV_Device::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(Database(), request, Now(), &uid, &tier) != 1) return 0;
  const char* uri = request->Uri();
  const nv_device_route_t* route = FindDeviceRoute(uri, request->Method());
  if (!route) {
    if (strcmp(uri, kDevicePageUri) == 0 || !IsDeviceUri(uri)) {
      return DevicePageHandler(request, Database(), Stores(), probe_ ? probe_->GetEventStore() : nullptr,
                               probe_ ? probe_->GetRetentionDays() : 0, uid, tier, Now());
    }
    // A known URI asked with a method none of its rows serves.
    static const char kBody[] =
        "{\"ok\":false,\"error\":\"method_not_allowed\",\"message\":\"This address does not take that request "
        "method.\"}";
    request->SendJsonStatus(kBody, static_cast<int>(sizeof kBody - 1), 405, "Allow: POST");
    return 0;
  }
  // A cross-site link carries the session cookie on a top-level GET.
  if (DeviceRouteActs(route->handler) && RequireActingRequest(request) != 1) return 0;
  if (route->permission != kNoPermission && !IsPermitted(tier, route->permission)) {
    return RequireTier(request, PermissionMinTier(route->permission));
  }
  return Dispatch(request, *route, uid, tier);
}

int CWGUIModelViewControllerNV_Device::Dispatch(CWebRequest* request, const nv_device_route_t& route, int64_t uid,
                                                const std::string& tier) {
  switch (route.handler) {
    case DeviceHandler::kRename:
      return HandleDeviceRename(request, Database(), uid);
    case DeviceHandler::kNameAdopt:
      return HandleDeviceNameAdopt(request, Database(), uid);
    case DeviceHandler::kSensorPage:
      return SensorPageHandler(request, Database(), Stores(), uid, Now());
    case DeviceHandler::kSensorCsv:
      return SensorCsvHandler(request, Database(), Stores(), Now());
    case DeviceHandler::kThresholdSave:
      return SensorThresholdSaveHandler(request, Database(), uid, Now());
    case DeviceHandler::kMaintenance:
      return DeviceMaintenanceHandler(request, Database(), uid, Now());
    case DeviceHandler::kSensorsTab:
      return HandleSensorsTabPage(request, Database(), CurrentUserName(Database(), request), tier,
                                  probe_ ? probe_->GetRetentionDays() : -1, Now());
    case DeviceHandler::kDeviceSensors:
      return HandleDeviceSensorsJson(request, Database(), Now());
    case DeviceHandler::kSensorAdd:
      return HandleSensorAdd(request, Database(), uid, Now());
    case DeviceHandler::kSensorRemove:
      return HandleSensorRemove(request, Database(), uid, Now());
    case DeviceHandler::kSensorPause:
      return HandleSensorPause(request, Database(), uid, Now());
    case DeviceHandler::kSensorInstances:
      return HandleSensorInstances(request, Database(), uid, Now());
    case DeviceHandler::kAvailabilityRole:
      return HandleAvailRole(request, Database(), uid, Now());
    case DeviceHandler::kProbeRead:
      return HandleDeviceProbeRead(request, Database());
    case DeviceHandler::kProbeAssign:
      return HandleDeviceProbeAssign(request, Database(), uid, Now());
    case DeviceHandler::kReachRead:
      return HandleDeviceReachRead(request, Database(), Now());
    case DeviceHandler::kReachCheck:
      return HandleDeviceReachCheck(request, Database(), uid, Now(), probe_ ? probe_->SnmpCommunity() : std::string());
    case DeviceHandler::kVantageRead:
      return HandleSensorVantageRead(request, Database(), Now());
    case DeviceHandler::kVantageChange:
      return HandleSensorVantageAdd(request, Database(), uid, Now());
    case DeviceHandler::kMonitorRead:
      return HandleMonitorRead(request, Database());
    case DeviceHandler::kMonitorPreview:
      return HandleMonitorPreview(request, Database(), probe_);
    case DeviceHandler::kMonitorEnable:
      return HandleMonitorSet(request, Database(), uid, Now());
    case DeviceHandler::kSensorMethods:
      return HandleSensorMethods(request, Database());
    case DeviceHandler::kSensorTestRead:
      return HandleSensorTestRead(request, Database(), probe_, tier);
    case DeviceHandler::kEffectiveCredentials:
      return HandleEffectiveCredentials(request, Database(), route.scope);
    case DeviceHandler::kSnmpWalk:
      return HandleDeviceSnmpWalk(request, Database(), DefaultCommunity());
    case DeviceHandler::kInterfaces:
      return HandleDeviceInterfaces(request, Database(), DefaultCommunity());
    case DeviceHandler::kInterfacesApply:
      return HandleDeviceInterfacesApply(request, Database(), uid, Now());
    case DeviceHandler::kMibUpload:
      return HandleMibUpload(request, Database(), uid, Now());
    case DeviceHandler::kMibList:
      return HandleMibList(request);
    case DeviceHandler::kSnmpRead:
      return HandleDeviceSnmp(request, Database(), IsPermitted(tier, kCredentialsPermission));
    case DeviceHandler::kSnmpTest:
      return HandleDeviceSnmpTest(request, Database(), DefaultCommunity(), GlobalCredentialRefusalTier(tier));
    case DeviceHandler::kSnmpSave:
      return HandleDeviceSnmpSave(request, Database(), uid, Now());
    case DeviceHandler::kSnmpGlobalRead:
      return HandleSnmpGlobalRead(request, Database(), DefaultCommunity());
    case DeviceHandler::kSnmpGlobalSave:
      return HandleSnmpGlobalSave(request, Database(), uid, Now());
    case DeviceHandler::kSnmpGlobalTest:
      return HandleSnmpGlobalTest(request, Database(), DefaultCommunity());
    case DeviceHandler::kCredentialRead:
      return HandleDeviceCredentialRead(request, Database(), route.kind);
    case DeviceHandler::kCredentialSave:
      return HandleDeviceCredentialSave(request, Database(), route.kind, uid, Now());
    case DeviceHandler::kCredentialTest:
      return HandleDeviceCredentialTest(request, Database(), route.kind, GlobalCredentialRefusalTier(tier));
    case DeviceHandler::kCredentialGlobalRead:
      return HandleCredentialGlobalRead(request, Database(), route.kind);
    case DeviceHandler::kCredentialGlobalSave:
      return HandleCredentialGlobalSave(request, Database(), route.kind, uid, Now());
    case DeviceHandler::kCredentialGlobalTest:
      return HandleCredentialGlobalTest(request, Database(), route.kind);
    // The custom-sensor editor, the unsaved-definition test and WMI.
    case DeviceHandler::kSensorCustom:
      return HandleCustomSensor(request, Database(), uid, tier, Now());
    case DeviceHandler::kSensorCategory:
      return HandleSensorCategory(request, Database(), uid, Now());
    case DeviceHandler::kSensorTestRun:
      return HandleSensorTestRun(request, Database(), probe_, uid, tier, Now());
    case DeviceHandler::kWmiExplore:
      return HandleDeviceWmiExplore(request, Database());
    case DeviceHandler::kRolesRedetect:
      return HandleDeviceRolesRedetect(request, Database(), uid, Now());
    default:
      // A row of the table without a handler here: answered as the server
      // answers any unknown path.
      return request->SendNotFound();
  }
}
