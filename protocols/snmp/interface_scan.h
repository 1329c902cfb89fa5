// The SNMP interface scan: a device's interfaces from the interfaces table
// and its extension table, stored one row per interface index in
// nrvn_s_device_interface, and the sensor override of an interface metric.
// Not the periodic scan pass that picks the devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/snmp_usm_params.h"

class CDBU;

struct InterfaceScanRow {
  int32_t if_index = 0;
  std::string ifname;
  std::string if_alias;
  std::string type;
  std::string admin;
  std::string oper;
  std::string mac;
  int64_t speed = 0;
  int32_t hc = 0;
};

using ScanStopFn = bool (*)(void* context);

// Rows found; -1 for an empty host or no ifDescr rows; -2 when the deadline
// (absolute MonotonicMs, 0 or less = none) passed or stop asked to stop. A
// null or nameless user means v2c with the community. port 0 means 161.
int ScanInterfaces(const std::string& host, const std::string& community, const SnmpUsmParams* user, int timeoutMs,
                   std::vector<InterfaceScanRow>* out, int64_t deadline, ScanStopFn stop, void* stopContext,
                   int port = 0);
// 0 when every row was written (update, else insert, under the sequence
// lock so that no index is stored twice); -1 otherwise.
int StoreDeviceInterfaces(CDBU* db, const std::vector<InterfaceScanRow>& rows, int64_t did);
bool InterfaceMetricOid(const std::string& override, const std::string& metric, const std::string& instance, bool hc,
                        std::string* out, int* applicable);
// A device interface sensor's new override and enabled flag for a chosen
// set of interfaces: "instances" set to the selection; for the utilisation
// sensors "oid" pointed at the 64-bit octet columns when allHc, else
// removed; the 64-bit octet sensors enabled exactly when allHc, the 32-bit
// ones exactly when not, every other sensor enabled. false, nothing
// written, when the override is not a flat JSON object.
bool InterfaceSelectionOverride(const std::string& override, const std::string& code, const std::string& selection,
                                bool allHc, std::string* out, int* enabled);
std::string IfTypeName(int64_t type);
std::string IfOperStatusName(int64_t status);
// At most maxUnits UTF-16 code units, cut at a character boundary.
std::string CutToUtf16Units(const std::string& text, int maxUnits);
