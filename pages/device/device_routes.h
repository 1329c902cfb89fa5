// The device controller's route table: the rows it picks a handler from, in
// comparison order, each with the URI, the methods it serves (POST only, or
// GET, HEAD and POST), the permission a caller needs (an index of the
// console's permission table, or none), the handler and the handler's
// arguments. A URI may have a POST row and a later row of any method with
// another handler and gate. The start-up's route table takes each URI's
// access row (the union of its rows' methods and the least tier any of them
// needs) from here, so that the server answers an undeclared method with
// 405 and routes exact URIs only.
// Not here: the handlers themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/server/route_access.h"

enum class DeviceHandler : uint8_t {
  kSensorsTab,
  kSensorPage,
  kSensorCsv,
  kThresholdSave,
  kDeviceSensors,
  kSensorAdd,
  kSensorPause,
  kSensorRemove,
  kAvailabilityRole,
  kSensorCustom,
  kMonitorPreview,
  kMonitorEnable,
  kMonitorRead,
  kSensorMethods,
  kSensorTestRun,
  kSensorTestRead,
  kVantageChange,
  kVantageRead,
  kEffectiveCredentials,
  kSnmpWalk,
  kInterfacesApply,
  kSensorInstances,
  kSensorCategory,
  kMaintenance,
  kInterfaces,
  kMibUpload,
  kMibList,
  kSnmpRead,
  kSnmpTest,
  kSnmpSave,
  kSnmpGlobalTest,
  kSnmpGlobalSave,
  kSnmpGlobalRead,
  kWmiExplore,
  kRolesRedetect,
  kCredentialTest,        // one device's credential of the row's kind, tried
  kCredentialSave,        // one device's credential of the row's kind, stored
  kCredentialRead,
  kCredentialGlobalTest,  // the global default of the row's kind
  kCredentialGlobalSave,
  kCredentialGlobalRead,
  kProbeAssign,
  kProbeRead,
  kReachCheck,
  kReachRead,
  kRename,
  kNameAdopt,
};

// No permission needed beyond a signed-in caller.
constexpr int kNoPermission = -1;

struct nv_device_route_t {
  const char* uri;
  uint32_t methods;  // kWebPost or kWebReadWrite
  int permission;    // an index of the permission table, or kNoPermission
  DeviceHandler handler;
  const char* kind;  // the credential kind of credential rows, else null
  int scope;         // effective credentials: 0 one device, 1 the global default
};

// The 88 rows in comparison order.
const nv_device_route_t* DeviceRoutes(size_t* count);
// The first row of exactly that URI that serves the method (CWebRequest's
// method code: 2 POST, 1 GET or HEAD), or null.
const nv_device_route_t* FindDeviceRoute(const char* uri, int methodCode);
// The device page's URI; no row of the table serves it.
constexpr const char kDevicePageUri[] = "/device";
// true for the rows whose GET acts on a device (a sensor test, the
// monitoring preview, the SNMP walk, the WMI explorer): they keep their
// method but only the console's own pages or a token that may write start
// them (RequireActingRequest).
bool DeviceRouteActs(DeviceHandler handler);
// true for "/device" and every URI of a row.
bool IsDeviceUri(const char* uri);
// The access row the web server checks for one of those URIs: the union of
// the rows' methods (GET and HEAD for the device page), the least tier of
// their permissions (0 when one needs none) and the upload limit for MIB
// uploads.
nv_route_access_t DeviceUriAccess(const char* uri);
