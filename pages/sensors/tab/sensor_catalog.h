// Which sensor definitions a device may carry and what is known about the
// device for offering them: the catalog query (the methods "self" and
// "probehealth" belong only to the built-in devices), the fit of one method
// on one device, the built-in kind of a device, the device facts behind the
// sensor picker and its notes, and the marking of what can still be added.
// Also the taxonomy helpers the tab hands to its page. Not the HTML.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inventory/provisioning/device_capabilities.h"

class CDBU;

struct ParameterDefRow {
  int64_t pid = 0;
  std::string code;
  std::string name;
  std::string unit;
  std::string value_type;
  std::string method_code;
  int32_t builtin = 0;
  int64_t default_poll_interval = 0;
  std::string category;
  std::string subcategory;
  std::string method_name;
  bool undetected = false;
  bool not_run_by_remote = false;
  std::string remote_probe_label;
};

struct DeviceSensorContext {
  std::set<std::string> detected_methods;
  std::string remote_probe_label;
  int32_t builtin_kind = 0;
  DeviceCapabilities capabilities;
  bool capabilities_loaded = false;
  std::set<std::string> probe_methods;
  bool probe_methods_reported = false;
  bool server_reached = false;
};

struct AvailableSensorCounts {
  int32_t undetected_snmp = 0;
  int32_t undetected_wmi = 0;
  int32_t not_run = 0;
};

// 1 without a database or list, -1 when the catalog could not be read
// (nothing added), else 0.
int32_t LoadSensorCatalog(CDBU* db, std::vector<ParameterDefRow>* out, int64_t did);
int32_t LoadSensorCatalogAll(CDBU* db, std::vector<ParameterDefRow>* out);
bool MethodFitsDevice(CDBU* db, const std::string& methodCode, int64_t did);
// 1 with the code, 0 no such definition or an empty code, -1 a failed read.
int32_t GetParameterMethodCode(CDBU* db, std::string* code, int64_t pid);
// 0 ordinary, 1 the service's own device, 2 a probe-health device.
int32_t BuiltinDeviceKindOfGuid(const std::string& guid);
// The kind, or -1 when there is no such device, -2 when it could not be
// read.
int32_t GetBuiltinDeviceKind(CDBU* db, int64_t did);
void LoadDeviceProbeFacts(CDBU* db, DeviceSensorContext* context, int64_t did);
// This server (place 0 or 1) has reached the device.
bool ServerReachedDevice(CDBU* db, int64_t did);
void LoadDeviceSensorContext(CDBU* db, DeviceSensorContext* context, int64_t did);
bool MethodNotRunByRemoteProbe(const DeviceSensorContext& context, const std::string& methodCode);
// Copies the definitions with their flags; the not-run count.
int32_t MarkAvailableSensors(const std::vector<ParameterDefRow>& definitions, const DeviceSensorContext& context,
                             std::vector<ParameterDefRow>* out, AvailableSensorCounts* counts);

// The methods that run only on the central server.
bool IsCentralOnlyMethod(const std::string& methodCode);
// The categories, sub-categories and derivation rules as compact JSON.
std::string SensorTaxonomyJson();
