// Group rules: matching, the placing pass, and creating groups and rules.
#include "inventory/devices/group_rules.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "inventory/devices/device_text_rules.h"
#include "inventory/devices/ingest_store.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

struct group_pass_index_t {
  std::map<int64_t, std::vector<const group_device_row_t*>> childGroups;  // by parent, sorted by sequence
  std::map<int64_t, std::vector<group_rule_row_t>> rules;                 // non-manual rules by gid
  std::map<int64_t, int64_t> pins;                                        // device did -> group did
};

namespace {

constexpr int kMaxDepth = 17;

int64_t LeadingInt64(const std::string& text) { return strtoll(text.c_str(), nullptr, 10); }

int DeviceRowCb(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 7) return 0;
  group_device_row_t d;
  d.did = CDBU::ColumnInt64(row, 0);
  d.parent_device_id = CDBU::ColumnInt64(row, 1);
  d.tree_sequence = CDBU::ColumnInt64(row, 2);
  d.monitored_by_probe_id = CDBU::ColumnInt64(row, 3);
  d.device_type_id = CDBU::ColumnInt64(row, 4);
  d.primary_address = CDBU::ColumnText(row, lengths, 5);
  d.node_kind = CDBU::ColumnText(row, lengths, 6);
  static_cast<std::vector<group_device_row_t>*>(user)->push_back(std::move(d));
  return 0;
}

int RuleRowCb(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  group_rule_row_t r;
  r.grid = CDBU::ColumnInt64(row, 0);
  r.gid = CDBU::ColumnInt64(row, 1);
  r.rule_kind = CDBU::ColumnIsNull(row, 2) ? "" : CDBU::ColumnText(row, lengths, 2);
  r.rule_value = CDBU::ColumnIsNull(row, 3) ? "" : CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<group_rule_row_t>*>(user)->push_back(std::move(r));
  return 0;
}

struct max_row_t {
  bool seen = false;
  int64_t value = 0;
};

int MaxRowCb(void* user, void* row, const unsigned long*, int columns) {
  auto* m = static_cast<max_row_t*>(user);
  if (!m->seen && columns > 0) {
    m->seen = true;
    m->value = CDBU::ColumnInt64(row, 0);
  }
  return 0;
}

void ResetMax(void* user) { *static_cast<max_row_t*>(user) = max_row_t(); }

// The largest child sequence under a parent (0 without children), or -1 on failure.
int ReadMaxChildSequence(CDBU* db, int64_t parent, int64_t* out) {
  const std::string sql = MaxChildSequenceSql(parent);
  max_row_t m;
  if (CDBU::SelectWithRetry(db, sql.data(), static_cast<int32_t>(sql.size()), MaxRowCb, &m, ResetMax) < 0) return -1;
  *out = m.value;
  return 0;
}

const std::vector<group_rule_row_t>& RulesOf(const group_pass_index_t& index, int64_t gid) {
  static const std::vector<group_rule_row_t> kNone;
  const auto it = index.rules.find(gid);
  return it == index.rules.end() ? kNone : it->second;
}

}  // namespace

bool GroupRulesMatch(const group_device_row_t& device, const std::vector<group_rule_row_t>& rules) {
  for (const group_rule_row_t& r : rules) {
    if (r.rule_kind == "subnet" && AddressInCidr(device.primary_address, r.rule_value)) return true;
    if (r.rule_kind == "probe" && device.monitored_by_probe_id > 0 &&
        device.monitored_by_probe_id == LeadingInt64(r.rule_value))
      return true;
    if (r.rule_kind == "devtype" && device.device_type_id > 0 && device.device_type_id == LeadingInt64(r.rule_value))
      return true;
  }
  return false;
}

int64_t DeepestMatchingGroup(const group_pass_index_t& index, int64_t startGroup, const group_device_row_t& device) {
  int64_t current = startGroup;
  for (int level = 0; level < kMaxDepth; ++level) {
    const auto it = index.childGroups.find(current);
    if (it == index.childGroups.end() || it->second.empty()) break;
    const group_device_row_t* next = nullptr;
    for (const group_device_row_t* g : it->second)
      if (GroupRulesMatch(device, RulesOf(index, g->did))) {
        next = g;
        break;
      }
    if (!next) break;
    current = next->did;
  }
  return current;
}

int ApplyGroupRules(CDBU* db, group_pass_counters_t* counters) {
  if (!db) return -1;
  group_pass_counters_t local;
  group_pass_counters_t* c = counters ? counters : &local;
  std::vector<group_device_row_t> devices;
  static const char kDevices[] =
      "SELECT did, COALESCE(parent_device_id,0), COALESCE(tree_sequence,0), COALESCE(monitored_by_probe_id,0), "
      "COALESCE(device_type_id,0), COALESCE(primary_address,''), COALESCE(node_kind,'device') FROM nrvn_s_device "
      "WHERE COALESCE(status,'') <> 'retired' AND COALESCE(guid,'') NOT LIKE 'norvane-%'";
  if (db->Select(kDevices, static_cast<int32_t>(sizeof kDevices - 1), DeviceRowCb, &devices) < 0) return -1;
  std::vector<group_rule_row_t> rules;
  static const char kRules[] = "SELECT grid, gid, rule_kind, rule_value FROM nrvn_s_group_rule";
  if (db->Select(kRules, static_cast<int32_t>(sizeof kRules - 1), RuleRowCb, &rules) < 0) return -1;
  c->rules = static_cast<int32_t>(rules.size());

  group_pass_index_t index;
  for (const group_rule_row_t& r : rules) {
    if (r.rule_kind == "manual") index.pins.emplace(LeadingInt64(r.rule_value), r.gid);
    else index.rules[r.gid].push_back(r);
  }
  int32_t groups = 0;
  for (const group_device_row_t& d : devices)
    if (d.node_kind == "group") {
      ++groups;
      index.childGroups[d.parent_device_id].push_back(&d);
    }
  for (auto& [parent, list] : index.childGroups)
    std::stable_sort(list.begin(), list.end(), [](const group_device_row_t* a, const group_device_row_t* b) {
      return a->tree_sequence < b->tree_sequence;
    });
  c->groups = groups;

  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (const group_device_row_t& d : devices) {
    if (d.node_kind == "group") continue;
    ++c->considered;
    int64_t target = -1;
    const auto pin = index.pins.find(d.did);
    if (pin != index.pins.end()) {
      target = DeepestMatchingGroup(index, pin->second, d);
    } else {
      const auto top = index.childGroups.find(0);
      if (top != index.childGroups.end())
        for (const group_device_row_t* g : top->second)
          if (GroupRulesMatch(d, RulesOf(index, g->did))) {
            target = DeepestMatchingGroup(index, g->did, d);
            break;
          }
    }
    if (target < 0 || target == d.parent_device_id) continue;
    int64_t maxSeq = 0;
    if (ReadMaxChildSequence(db, target, &maxSeq) != 0) continue;
    const std::string sql = "UPDATE nrvn_s_device SET parent_device_id = " + std::to_string(static_cast<long long>(target)) +
                            ", tree_sequence = " + std::to_string(static_cast<long long>(maxSeq + 1)) +
                            ", last_seen_at = " + std::to_string(static_cast<long long>(now)) +
                            " WHERE did = " + std::to_string(static_cast<long long>(d.did));
    if (db->Update(sql.data(), static_cast<int32_t>(sql.size())) == 1) ++c->moved;
  }
  return 0;
}

int64_t CreateGroup(CDBU* db, const std::string& name, int64_t parentDid) {
  if (!db || name.empty()) return 0;
  int64_t maxSeq = 0;
  if (ReadMaxChildSequence(db, parentDid, &maxSeq) != 0) return 0;
  CIngestStoreCDBU store(db);
  return store.InsertGroup(name, parentDid, static_cast<int32_t>(maxSeq + 1));
}

int AddGroupRule(CDBU* db, const std::string& kind, int64_t gid, const std::string& value) {
  if (!db || gid <= 0) return -1;
  if (kind != "subnet" && kind != "probe" && kind != "devtype" && kind != "manual") return -1;
  if (Utf16Length(value) > 128) return -1;
  if (kind == "subnet") {
    const size_t slash = value.find('/');
    if (slash == std::string::npos || !ParseIPv4(value.substr(0, slash).c_str(), nullptr)) return -1;
    const long prefix = CidrPrefixLength(value, slash);
    if (prefix < 0 || prefix > 32) return -1;
  }
  static const char kSql[] = "INSERT INTO nrvn_s_group_rule (gid, rule_kind, rule_value, created_at) VALUES (?, ?, ?, ?)";
  CDBUBindList binds;
  binds.AddInt64(gid);
  binds.AddText(kind.data(), static_cast<int32_t>(kind.size()));
  binds.AddText(value.data(), static_cast<int32_t>(value.size()));
  binds.AddInt64(static_cast<int64_t>(time(nullptr)));
  return db->InsertPrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &binds, nullptr) < 0 ? -1 : 0;
}
