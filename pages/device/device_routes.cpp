// The device controller's rows, in comparison order.
#include "pages/device/device_routes.h"

#include <algorithm>
#include <cstring>

#include "web/access/accounts/tiers.h"

namespace {

using H = DeviceHandler;
constexpr uint32_t P = kWebPost;
constexpr uint32_t A = kWebReadWrite;
constexpr int N = kNoPermission;
// Permission indexes: maintenance windows, monitoring configuration,
// devices, credentials, service settings.
constexpr int kMaint = 4;
constexpr int kMonitoring = 6;
constexpr int kDevices = 7;
constexpr int kCredentials = 12;
constexpr int kSettings = 13;

constexpr nv_device_route_t kRoutes[] = {
    {"/device/sensors", A, N, H::kSensorsTab, nullptr, 0},
    {"/sensor", A, N, H::kSensorPage, nullptr, 0},
    {"/api/sensor.csv", A, N, H::kSensorCsv, nullptr, 0},
    {"/api/sensor/threshold/save", P, kMonitoring, H::kThresholdSave, nullptr, 0},
    {"/api/device/sensors", A, N, H::kDeviceSensors, nullptr, 0},
    {"/api/device/sensor/add", P, kMonitoring, H::kSensorAdd, nullptr, 0},
    {"/api/device/sensor/pause", P, kMonitoring, H::kSensorPause, nullptr, 0},
    {"/api/device/sensor/remove", P, kMonitoring, H::kSensorRemove, nullptr, 0},
    {"/api/device/availrole", P, kMonitoring, H::kAvailabilityRole, nullptr, 0},
    {"/api/device/sensor/custom", P, kMonitoring, H::kSensorCustom, nullptr, 0},
    {"/api/device/monitor/preview", A, N, H::kMonitorPreview, nullptr, 0},
    {"/api/device/monitor", P, kMonitoring, H::kMonitorEnable, nullptr, 0},
    {"/api/device/monitor", A, N, H::kMonitorRead, nullptr, 0},
    {"/api/sensor/methods", A, N, H::kSensorMethods, nullptr, 0},
    {"/api/device/sensor/test", P, kMonitoring, H::kSensorTestRun, nullptr, 0},
    {"/api/device/sensor/test", A, kMonitoring, H::kSensorTestRead, nullptr, 0},
    {"/api/device/sensor/vantage", P, kMonitoring, H::kVantageChange, nullptr, 0},
    {"/api/device/sensor/vantage", A, N, H::kVantageRead, nullptr, 0},
    {"/api/device/cred/effective", A, kMonitoring, H::kEffectiveCredentials, nullptr, 0},
    {"/api/cred/global/effective", A, kCredentials, H::kEffectiveCredentials, nullptr, 1},
    {"/api/device/snmp/walk", A, N, H::kSnmpWalk, nullptr, 0},
    {"/api/device/interfaces/apply", P, kMonitoring, H::kInterfacesApply, nullptr, 0},
    {"/api/device/sensor/instances", P, kMonitoring, H::kSensorInstances, nullptr, 0},
    {"/api/device/sensor/category", P, kMonitoring, H::kSensorCategory, nullptr, 0},
    {"/api/device/maintenance", P, kMaint, H::kMaintenance, nullptr, 0},
    {"/api/device/interfaces", A, N, H::kInterfaces, nullptr, 0},
    {"/api/mib/upload", P, kSettings, H::kMibUpload, nullptr, 0},
    {"/api/mib/list", A, N, H::kMibList, nullptr, 0},
    {"/api/device/snmp", A, N, H::kSnmpRead, nullptr, 0},
    {"/api/device/snmp/test", P, N, H::kSnmpTest, nullptr, 0},
    {"/api/device/snmp/save", P, kCredentials, H::kSnmpSave, nullptr, 0},
    {"/api/snmp/global/test", P, kCredentials, H::kSnmpGlobalTest, nullptr, 0},
    {"/api/snmp/global", P, kCredentials, H::kSnmpGlobalSave, nullptr, 0},
    {"/api/snmp/global", A, kCredentials, H::kSnmpGlobalRead, nullptr, 0},
    {"/api/device/wmi/test", P, N, H::kCredentialTest, "wmi", 0},
    {"/api/device/wmi/explore", A, N, H::kWmiExplore, nullptr, 0},
    {"/api/device/roles/redetect", P, kMonitoring, H::kRolesRedetect, nullptr, 0},
    {"/api/device/wmi/save", P, kCredentials, H::kCredentialSave, "wmi", 0},
    {"/api/device/wmi", A, N, H::kCredentialRead, "wmi", 0},
    {"/api/wmi/global/test", P, kCredentials, H::kCredentialGlobalTest, "wmi", 0},
    {"/api/wmi/global", P, kCredentials, H::kCredentialGlobalSave, "wmi", 0},
    {"/api/wmi/global", A, kCredentials, H::kCredentialGlobalRead, "wmi", 0},
    {"/api/device/sql/test", P, N, H::kCredentialTest, "sql", 0},
    {"/api/device/sql/save", P, kCredentials, H::kCredentialSave, "sql", 0},
    {"/api/device/sql", A, N, H::kCredentialRead, "sql", 0},
    {"/api/sql/global/test", P, kCredentials, H::kCredentialGlobalTest, "sql", 0},
    {"/api/sql/global", P, kCredentials, H::kCredentialGlobalSave, "sql", 0},
    {"/api/sql/global", A, kCredentials, H::kCredentialGlobalRead, "sql", 0},
    {"/api/device/ssh/test", P, N, H::kCredentialTest, "ssh", 0},
    {"/api/device/ssh/save", P, kCredentials, H::kCredentialSave, "ssh", 0},
    {"/api/device/ssh", A, N, H::kCredentialRead, "ssh", 0},
    {"/api/ssh/global/test", P, kCredentials, H::kCredentialGlobalTest, "ssh", 0},
    {"/api/ssh/global", P, kCredentials, H::kCredentialGlobalSave, "ssh", 0},
    {"/api/ssh/global", A, kCredentials, H::kCredentialGlobalRead, "ssh", 0},
    {"/api/device/vmware/save", P, kCredentials, H::kCredentialSave, "vmware", 0},
    {"/api/device/vmware", A, N, H::kCredentialRead, "vmware", 0},
    {"/api/vmware/global", P, kCredentials, H::kCredentialGlobalSave, "vmware", 0},
    {"/api/vmware/global", A, kCredentials, H::kCredentialGlobalRead, "vmware", 0},
#define NV_API_CREDENTIAL_ROWS(name, kind)                                           \
  {"/api/device/" name "/save", P, kCredentials, H::kCredentialSave, kind, 0},       \
      {"/api/device/" name, A, N, H::kCredentialRead, kind, 0},                      \
      {"/api/" name "/global", P, kCredentials, H::kCredentialGlobalSave, kind, 0},  \
      {"/api/" name "/global", A, kCredentials, H::kCredentialGlobalRead, kind, 0}
    NV_API_CREDENTIAL_ROWS("aws", "aws"),
    NV_API_CREDENTIAL_ROWS("azure", "azure"),
    NV_API_CREDENTIAL_ROWS("http", "http"),
    NV_API_CREDENTIAL_ROWS("gcp", "gcp"),
    NV_API_CREDENTIAL_ROWS("ipmi", "ipmi"),
    // The web sign-in URIs serve the HTTP credential.
    NV_API_CREDENTIAL_ROWS("webauth", "http"),
#undef NV_API_CREDENTIAL_ROWS
    {"/api/device/probe", P, kDevices, H::kProbeAssign, nullptr, 0},
    {"/api/device/probe", A, N, H::kProbeRead, nullptr, 0},
    {"/api/device/reach", P, kDevices, H::kReachCheck, nullptr, 0},
    {"/api/device/reach", A, N, H::kReachRead, nullptr, 0},
    {"/api/device/rename", P, kDevices, H::kRename, nullptr, 0},
    {"/api/device/name/adopt", P, kDevices, H::kNameAdopt, nullptr, 0},
};

constexpr size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
static_assert(kRouteCount == 88, "the device controller has 88 rows");

bool Serves(const nv_device_route_t& r, int methodCode) {
  return r.methods == kWebReadWrite || (methodCode == 2 && (r.methods & kWebPost) != 0);
}

}  // namespace

const nv_device_route_t* DeviceRoutes(size_t* count) {
  if (count) *count = kRouteCount;
  return kRoutes;
}

const nv_device_route_t* FindDeviceRoute(const char* uri, int methodCode) {
  if (!uri) return nullptr;
  for (const nv_device_route_t& r : kRoutes) {
    if (strcmp(r.uri, uri) == 0 && Serves(r, methodCode)) return &r;
  }
  return nullptr;
}

bool DeviceRouteActs(DeviceHandler handler) {
  return handler == DeviceHandler::kSensorTestRead || handler == DeviceHandler::kMonitorPreview ||
         handler == DeviceHandler::kSnmpWalk || handler == DeviceHandler::kWmiExplore;
}

bool IsDeviceUri(const char* uri) {
  if (!uri) return false;
  if (strcmp(uri, kDevicePageUri) == 0) return true;
  for (const nv_device_route_t& r : kRoutes) {
    if (strcmp(r.uri, uri) == 0) return true;
  }
  return false;
}

nv_route_access_t DeviceUriAccess(const char* uri) {
  nv_route_access_t a;
  a.routeClass = WebRouteClass::kSession;
  a.methods = kWebRead;
  a.minTier = 0;
  if (!uri || strcmp(uri, kDevicePageUri) == 0) return a;
  a.methods = 0;
  int least = 4;
  for (const nv_device_route_t& r : kRoutes) {
    if (strcmp(r.uri, uri) != 0) continue;
    a.methods |= r.methods;
    least = std::min(least, r.permission == kNoPermission ? 0 : PermissionMinTier(r.permission));
  }
  if (a.methods == 0) {
    // Not a device URI: refused by every method.
    a.routeClass = WebRouteClass::kUnclassified;
    return a;
  }
  a.minTier = least;
  if (strcmp(uri, "/api/mib/upload") == 0) a.bodyMax = kWebUploadBodyMax;
  return a;
}
