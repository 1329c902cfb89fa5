// Detection of methods from the stored facts, and its explanation.
#include "inventory/provisioning/device_capabilities.h"

#include <ctime>
#include <vector>

#include "discovery/places/discovered_endpoints.h"
#include "storage/dbu/dbu.h"

namespace {

int ReadFacts(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* facts = static_cast<std::vector<DeviceProvisioningFacts>*>(user);
  if (!facts->empty() || columns < 4) return 0;
  DeviceProvisioningFacts f;
  f.device_type_id = CDBU::ColumnInt64(row, 0);
  f.sys_object_id = CDBU::ColumnText(row, lengths, 1);
  f.os_name = CDBU::ColumnText(row, lengths, 2);
  f.primary_address = CDBU::ColumnText(row, lengths, 3);
  facts->push_back(std::move(f));
  return 0;
}

void ClearFacts(void* user) { static_cast<std::vector<DeviceProvisioningFacts>*>(user)->clear(); }

struct TextPair {
  bool found = false;
  std::string a, b;
};

int ReadTextPair(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* p = static_cast<TextPair*>(user);
  if (p->found || columns < 2) return 0;
  p->found = true;
  p->a = CDBU::ColumnText(row, lengths, 0);
  p->b = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

void ClearTextPair(void* user) { *static_cast<TextPair*>(user) = TextPair(); }

}  // namespace

bool IsMethodCode(const std::string& code) {
  if (code.empty() || code.size() > 32) return false;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

namespace {

std::string LocalDayTime(int64_t t) {
  const time_t v = static_cast<time_t>(t);
  struct tm local;
  char text[32];
  if (!localtime_r(&v, &local) || strftime(text, sizeof text, "%d %b %Y %H:%M", &local) == 0) return std::string();
  return text;
}

}  // namespace

std::set<std::string> DetectableMethods(const std::string& sysObjectId, const std::string& osName) {
  std::set<std::string> methods;
  if (!sysObjectId.empty() || !osName.empty()) methods.insert("snmp");
  std::string lower = osName;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("windows") != std::string::npos) methods.insert("wmi");
  return methods;
}

int LoadDeviceProvisioningFacts(CDBU* db, int64_t did, DeviceProvisioningFacts* out) {
  if (!db || did <= 0 || !out) return -1;
  const std::string sql =
      "SELECT device_type_id, COALESCE(sys_object_id,''), COALESCE(os_name,''), COALESCE(primary_address,'') FROM "
      "nrvn_s_device WHERE did=" +
      std::to_string(did);
  std::vector<DeviceProvisioningFacts> facts;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadFacts, &facts, ClearFacts) < 0)
    return -1;
  if (facts.empty()) return 0;
  *out = std::move(facts[0]);
  return 1;
}

int LoadDeviceCapabilities(CDBU* db, DeviceCapabilities* out, int64_t did) {
  if (out) *out = DeviceCapabilities();
  if (!db || !out || did <= 0) return -1;
  const std::string sql =
      "SELECT COALESCE(sys_object_id,''), COALESCE(os_name,'') FROM nrvn_s_device WHERE did=" + std::to_string(did);
  TextPair row;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadTextPair, &row, ClearTextPair) <
          0 ||
      !row.found)
    return -1;
  out->detected = DetectableMethods(row.a, row.b);
  out->os_name = row.b;
  out->has_sys_object_id = row.a.empty() ? 0 : 1;
  std::vector<DiscoveredEndpointRow> endpoints;
  if (ReadDeviceEndpoints(db, &endpoints, did) > 0) {
    out->seen_at = endpoints[0].discovered_at;
    out->seen_by = EndpointMethodsFromIdentifiers(endpoints);
  }
  return 0;
}

std::string ExplainNotDetected(const std::string& method, const std::string& label, const DeviceCapabilities& caps) {
  if (caps.detected.count(method)) return std::string();
  if (method != "snmp" && method != "wmi")
    return label + " is not something discovery detects (it detects SNMP and WMI only)";
  std::string reason;
  if (method == "wmi")
    reason = caps.os_name.empty() ? "no operating system name was recorded for it"
                                  : "its recorded operating system is " + caps.os_name + ", not Windows";
  else
    reason = "no SNMP system object ID or operating system name was recorded for it";
  if (caps.seen_at > 0)
    reason += "; the discovery sweeps up to " + LocalDayTime(caps.seen_at) + " " +
              (caps.seen_by.empty() ? std::string("recorded no protocol for it") : "saw it by " + caps.seen_by);
  return label + " was not detected on this device when it was discovered (" + reason + ")";
}

std::string MethodLabel(CDBU* db, const std::string& code) {
  if (code == "snmp") return "SNMP";
  if (code == "wmi") return "WMI";
  if (!db || !IsMethodCode(code)) return code;
  std::string name;
  if (CDBU::SelectFirstText(db, "SELECT COALESCE(mname,'') FROM nrvn_s_collection_method WHERE code='" + code + "'",
                            &name) <= 0 ||
      name.empty())
    return code;
  return name;
}
