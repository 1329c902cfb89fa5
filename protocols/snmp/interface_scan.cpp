// SNMP interface scan and its storage.
#include "protocols/snmp/interface_scan.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "collect/settings/flat_json.h"
#include "platform/host/monotonic_clock.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

enum Column { kDescr, kType, kSpeed, kPhys, kAdmin, kOper, kName, kAlias, kHighSpeed, kHcIn, kColumns };
const char* const kColumnOids[kColumns] = {
    "1.3.6.1.2.1.2.2.1.2",      "1.3.6.1.2.1.2.2.1.3",     "1.3.6.1.2.1.2.2.1.5",     "1.3.6.1.2.1.2.2.1.6",
    "1.3.6.1.2.1.2.2.1.7",      "1.3.6.1.2.1.2.2.1.8",     "1.3.6.1.2.1.31.1.1.1.1",  "1.3.6.1.2.1.31.1.1.1.18",
    "1.3.6.1.2.1.31.1.1.1.15",  "1.3.6.1.2.1.31.1.1.1.6"};
constexpr int kMaxRowsPerColumn = 512;

bool DeadlinePassed(int64_t deadline, ScanStopFn stop, void* ctx) {
  if (deadline > 0 && static_cast<int64_t>(MonotonicMs()) > deadline) return true;
  return stop != nullptr && stop(ctx);
}

void WalkColumn(const std::string& host, int port, const std::string& community, const SnmpUsmParams* user,
                int timeoutMs, const OidArcs& column, SnmpVarbindList* list, int64_t deadline) {
  if (user != nullptr && !user->user.empty()) {
    SnmpV3Walk(host, port, *user, timeoutMs, column, kMaxRowsPerColumn, list, deadline);
    return;
  }
  int n = SnmpBulkWalk(host, port, community.c_str(), timeoutMs, column, kMaxRowsPerColumn, 10, list, deadline);
  if (n == 0 && !(deadline > 0 && static_cast<int64_t>(MonotonicMs()) > deadline)) {
    SnmpWalk(host, port, community.c_str(), timeoutMs, column, kMaxRowsPerColumn, list, deadline);
  }
}

std::map<int64_t, snmp_varbind_t> ByIndex(const SnmpVarbindList& list, const OidArcs& column) {
  std::map<int64_t, snmp_varbind_t> out;
  for (const snmp_varbind_t& v : list) {
    std::string suffix = OidSuffixAfterPrefix(v.name, column);
    if (suffix.empty()) continue;
    out[std::strtoll(suffix.c_str(), nullptr, 10)] = v;
  }
  return out;
}

std::string MacText(const std::string& bytes) {
  if (bytes.size() != 6) return {};
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<uint8_t>(bytes[0]),
                static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2]), static_cast<uint8_t>(bytes[3]),
                static_cast<uint8_t>(bytes[4]), static_cast<uint8_t>(bytes[5]));
  return buf;
}

// Length of the well-formed UTF-8 sequence at p, or 0.
int SequenceLength(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || static_cast<size_t>(n) > left) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::string CutToUtf16Units(const std::string& text, int maxUnits) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  int units = 0;
  while (i < text.size()) {
    int n = SequenceLength(p + i, text.size() - i);
    int cost = n == 4 ? 2 : 1;
    if (units + cost > maxUnits) break;
    units += cost;
    i += n == 0 ? 1 : static_cast<size_t>(n);
  }
  return text.substr(0, i);
}

std::string IfTypeName(int64_t type) {
  switch (type) {
    case 6: return "ethernet";
    case 24: return "loopback";
    case 53: return "propVirtual";
    case 117: return "gigEthernet";
    case 131: return "tunnel";
    case 135: return "l2vlan";
    case 136: return "l3ipvlan";
    case 161: return "lag";
    case 209: return "bridge";
    default: return "type" + std::to_string(type);
  }
}

std::string IfOperStatusName(int64_t status) {
  switch (status) {
    case 1: return "up";
    case 2: return "down";
    case 3: return "testing";
    case 5: return "dormant";
    case 6: return "notPresent";
    case 7: return "lowerLayerDown";
    default: return "unknown";
  }
}

int ScanInterfaces(const std::string& host, const std::string& community, const SnmpUsmParams* user, int timeoutMs,
                   std::vector<InterfaceScanRow>* out, int64_t deadline, ScanStopFn stop, void* stopContext,
                   int port) {
  if (host.empty() || out == nullptr) return -1;
  out->clear();
  if (port <= 0) port = 161;
  std::map<int64_t, snmp_varbind_t> cols[kColumns];
  if (DeadlinePassed(deadline, stop, stopContext)) return -2;
  for (int c = 0; c < kColumns; ++c) {
    const OidArcs oid = ParseOidText(kColumnOids[c]);
    SnmpVarbindList list;
    WalkColumn(host, port, community, user, timeoutMs, oid, &list, deadline);
    if (DeadlinePassed(deadline, stop, stopContext)) return -2;
    if (c == kDescr && list.empty()) return -1;
    cols[c] = ByIndex(list, oid);
  }
  auto text = [&](int c, int64_t i) {
    auto it = cols[c].find(i);
    return it == cols[c].end() ? std::string() : it->second.text;
  };
  auto number = [&](int c, int64_t i, int64_t def) {
    auto it = cols[c].find(i);
    return it == cols[c].end() ? def : it->second.number;
  };
  for (const auto& [index, descr] : cols[kDescr]) {
    InterfaceScanRow row;
    row.if_index = static_cast<int32_t>(index);
    row.ifname = text(kName, index);
    if (row.ifname.empty()) row.ifname = descr.text;
    row.if_alias = text(kAlias, index);
    row.type = IfTypeName(number(kType, index, 0));
    row.admin = IfOperStatusName(number(kAdmin, index, 4));
    row.oper = IfOperStatusName(number(kOper, index, 4));
    row.mac = MacText(text(kPhys, index));
    int64_t high = number(kHighSpeed, index, 0);
    int64_t speed = number(kSpeed, index, 0);
    row.speed = high > 0 ? high * 1000000 : speed > 0 ? speed : 0;
    row.hc = cols[kHcIn].count(index) ? 1 : 0;
    out->push_back(std::move(row));
  }
  return static_cast<int>(out->size());
}

int StoreDeviceInterfaces(CDBU* db, const std::vector<InterfaceScanRow>& rows, int64_t did) {
  if (db == nullptr || did <= 0) return -1;
  static const char kUpdate[] =
      "UPDATE nrvn_s_device_interface SET ifname=?, mac_address=?, if_type=?, admin_status=?, oper_status=?, "
      "if_alias=?, speed_bps=?, hc_counters=? WHERE did=? AND if_index=?";
  static const char kInsert[] =
      "INSERT INTO nrvn_s_device_interface (did, if_index, ifname, mac_address, if_type, admin_status, oper_status, "
      "if_alias, speed_bps, hc_counters) VALUES (?,?,?,?,?,?,?,?,?,?)";
  for (const InterfaceScanRow& r : rows) {
    const std::string name = CutToUtf16Units(r.ifname, 256);
    const std::string alias = CutToUtf16Units(r.if_alias, 256);
    // Two scans of one device must not both miss the update and insert twice.
    if (db->LockSequence() != 0) return -1;
    CDBUBindList up;
    up.AddText(name.c_str());
    up.AddText(r.mac.c_str());
    up.AddText(r.type.c_str());
    up.AddText(r.admin.c_str());
    up.AddText(r.oper.c_str());
    up.AddText(alias.c_str());
    up.AddInt64(r.speed);
    up.AddInt64(r.hc);
    up.AddInt64(did);
    up.AddInt64(r.if_index);
    int changed = db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &up);
    int rc = changed;
    if (changed == 0) {
      CDBUBindList in;
      in.AddInt64(did);
      in.AddInt64(r.if_index);
      in.AddText(name.c_str());
      in.AddText(r.mac.c_str());
      in.AddText(r.type.c_str());
      in.AddText(r.admin.c_str());
      in.AddText(r.oper.c_str());
      in.AddText(alias.c_str());
      in.AddInt64(r.speed);
      in.AddInt64(r.hc);
      int64_t id = 0;
      rc = db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &in, &id);
    }
    db->UnlockSequence();
    if (rc < 0) return -1;
  }
  return 0;
}

bool InterfaceMetricOid(const std::string& override, const std::string& metric, const std::string& instance, bool hc,
                        std::string* out, int* applicable) {
  int app = 1;
  if (metric == "if_hc_in_octets" || metric == "if_hc_out_octets") app = hc ? 1 : 0;
  if (metric == "if_in_octets" || metric == "if_out_octets") app = hc ? 0 : 1;
  if (applicable) *applicable = app;
  std::string oid;
  if (hc && metric == "if_in_util") oid = "1.3.6.1.2.1.31.1.1.1.6";
  if (hc && metric == "if_out_util") oid = "1.3.6.1.2.1.31.1.1.1.10";
  std::string step1, step2;
  if (!JsonSetField(override, "instances", instance, &step1)) return false;
  if (!JsonSetField(step1, "oid", oid, &step2)) return false;
  if (out) *out = step2;
  return true;
}

bool InterfaceSelectionOverride(const std::string& override, const std::string& code, const std::string& selection,
                                bool allHc, std::string* out, int* enabled) {
  std::string next;
  int on = 1;
  if (!InterfaceMetricOid(override, code, selection, allHc, &next, &on)) return false;
  if (out) *out = next;
  if (enabled) *enabled = on;
  return true;
}
