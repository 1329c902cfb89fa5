// The bulk reads of a pass's judging inputs.
#include "poll/pass/judging/judging_inputs.h"

#include <algorithm>
#include <cstdlib>

#include "alerts/maintenance/maintenance_windows.h"
#include "inventory/status/availability_counts.h"
#include "poll/pass/due_sensor_row.h"
#include "storage/dbu/dbu.h"

namespace {

struct CredentialKind {
  const char* method;
  const char* held;
};

const CredentialKind kKinds[] = {
    {"snmp", "the SNMP credentials"}, {"wmi", "the WMI credentials"},     {"sql", "the SQL credentials"},
    {"ssh", "the SSH credentials"},   {"vmware", "the vCenter credentials"}, {"aws", "the AWS credentials"},
    {"azure", "the Azure credentials"}, {"gcp", "the GCP credentials"},   {"ipmi", "the IPMI credentials"},
    {"http", "the HTTP credentials"},
};

std::string IdList(const std::set<int64_t>& ids) {
  std::string s;
  for (int64_t id : ids) {
    if (!s.empty()) s += ",";
    s += std::to_string(id);
  }
  return s;
}

// The ids as a condition on column: runs of three or more consecutive ids
// as ranges, the rest as one IN list. The same rows as an IN list of every
// id; the statement stays short for the runs a pass's sensors form.
std::string IdMatch(const char* column, const std::vector<int64_t>& ids) {
  std::string singles;
  std::string ranges;
  for (auto it = ids.begin(); it != ids.end();) {
    const int64_t first = *it;
    int64_t last = first;
    for (++it; it != ids.end() && *it == last + 1; ++it) last = *it;
    if (last - first >= 2) {
      ranges += std::string(ranges.empty() ? "" : " OR ") + column + " BETWEEN " + std::to_string(first) + " AND " +
                std::to_string(last);
      continue;
    }
    for (int64_t id = first; id <= last; ++id) singles += (singles.empty() ? "" : ",") + std::to_string(id);
  }
  std::string out = "(";
  if (!singles.empty()) out += std::string(column) + " IN (" + singles + ")";
  if (!ranges.empty()) out += (singles.empty() ? "" : " OR ") + ranges;
  return out + ")";
}

// Ranges of device ids the devices-down read is split into when the reads
// run side by side: it reads every sensor of the fleet.
constexpr int32_t kDownRanges = 4;

int Select(CDBU* db, const std::string& sql, querypostrowcopyfunc fn, void* user, dburesetfunc reset) {
  return CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), fn, user, reset) < 0 ? -1 : 0;
}

void ClearRules(void* user) { static_cast<std::vector<ThresholdRule>*>(user)->clear(); }

struct SpeedRow {
  int64_t did, ifIndex, speed;
};
int ReadSpeedRow(void* user, void* row, const unsigned long*, int columnCount) {
  if (columnCount < 3) return 0;
  static_cast<std::vector<SpeedRow>*>(user)->push_back(
      {CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1), CDBU::ColumnInt64(row, 2)});
  return 0;
}
void ClearSpeeds(void* user) { static_cast<std::vector<SpeedRow>*>(user)->clear(); }

int ReadPairRow(void* user, void* row, const unsigned long*, int columnCount) {
  if (columnCount < 2) return 0;
  (*static_cast<std::map<int64_t, int64_t>*>(user))[CDBU::ColumnInt64(row, 0)] = CDBU::ColumnInt64(row, 1);
  return 0;
}
void ClearPairs(void* user) { static_cast<std::map<int64_t, int64_t>*>(user)->clear(); }

int ReadIdRow(void* user, void* row, const unsigned long*, int columnCount) {
  if (columnCount >= 1) static_cast<std::set<int64_t>*>(user)->insert(CDBU::ColumnInt64(row, 0));
  return 0;
}
void ClearIds(void* user) { static_cast<std::set<int64_t>*>(user)->clear(); }

// One kind for the devices: bulk rows and the global default, resolved.
int ReadKind(CDBU* db, const std::string& kind, const std::set<int64_t>& dids,
             std::map<int64_t, DeviceCredentialSet>* out) {
  if (kind == "snmp") {
    std::map<int64_t, std::string> communities;
    std::map<int64_t, FiveStringRecord> v3;
    std::string globalCommunity;
    FiveStringRecord globalV3;
    if (SnmpCredentialLoadMany(db, dids, &communities, &v3) != 0) return -1;
    if (SnmpV2cCommunityLoadGlobal(db, &globalCommunity) != 0 || SnmpV3CredentialLoadGlobal(db, &globalV3) != 0)
      return -1;
    for (int64_t did : dids)
      SnmpCredentialResolve(v3.count(did) ? v3[did] : FiveStringRecord(),
                            communities.count(did) ? communities[did] : std::string(), globalV3, globalCommunity,
                            &(*out)[did].snmp);
    return 0;
  }
  using ManyFn = int (*)(CDBU*, const std::set<int64_t>&, std::map<int64_t, UserCredential>*);
  using GlobalFn = int (*)(CDBU*, UserCredential*);
  struct UserKind {
    const char* word;
    ManyFn many;
    GlobalFn global;
    UserCredential DeviceCredentialSet::*field;
  };
  static const UserKind users[] = {
      {"wmi", WmiCredentialLoadMany, WmiCredentialLoadGlobal, &DeviceCredentialSet::wmi},
      {"sql", SqlCredentialLoadMany, SqlCredentialLoadGlobal, &DeviceCredentialSet::sql},
      {"ssh", SshCredentialLoadMany, SshCredentialLoadGlobal, &DeviceCredentialSet::ssh},
      {"vmware", VmwareCredentialLoadMany, VmwareCredentialLoadGlobal, &DeviceCredentialSet::vmware},
  };
  for (const UserKind& u : users) {
    if (kind != u.word) continue;
    std::map<int64_t, UserCredential> rows;
    UserCredential global;
    if (u.many(db, dids, &rows) != 0 || u.global(db, &global) != 0) return -1;
    for (int64_t did : dids)
      UserCredentialResolve(rows.count(did) ? rows[did] : UserCredential(), global, &((*out)[did].*u.field));
    return 0;
  }
  ApiCredential DeviceCredentialSet::*field = kind == "aws"     ? &DeviceCredentialSet::aws
                                              : kind == "azure" ? &DeviceCredentialSet::azure
                                              : kind == "gcp"   ? &DeviceCredentialSet::gcp
                                              : kind == "ipmi"  ? &DeviceCredentialSet::ipmi
                                                                : &DeviceCredentialSet::http;
  std::map<int64_t, ApiCredential> rows;
  ApiCredential global;
  if (ApiCredentialLoadMany(db, kind.c_str(), dids, &rows) != 0 ||
      ApiCredentialLoadGlobal(db, kind.c_str(), &global) != 0)
    return -1;
  for (int64_t did : dids)
    ApiCredentialResolve(rows.count(did) ? rows[did] : ApiCredential(), global, &((*out)[did].*field));
  return 0;
}

void HoldAll(JudgingInputs* in, const char* what) {
  AppendHeldInput(&in->held, what);
  in->hold_all = true;
}

int ReadRules(CDBU* db, const std::string& sql, std::map<int64_t, std::vector<ThresholdRule>>* out) {
  std::vector<ThresholdRule> rules;
  if (Select(db, sql, ReadThresholdRuleRow, &rules, ClearRules) != 0) return -1;
  for (ThresholdRule& r : rules) (*out)[r.owner].push_back(std::move(r));
  return 0;
}

}  // namespace

void AppendHeldInput(std::string* held, const std::string& text) {
  if (text.empty()) return;
  size_t at = 0;
  while (at <= held->size()) {
    size_t end = held->find(", ", at);
    if (end == std::string::npos) end = held->size();
    if (held->compare(at, end - at, text) == 0 && !held->empty()) return;
    at = end + 2;
  }
  if (!held->empty()) *held += ", ";
  *held += text;
}

int ReadThresholdRuleRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  if (columnCount < 6) return 0;
  ThresholdRule r;
  r.owner = CDBU::ColumnInt64(row, 0);
  r.severity = CDBU::ColumnText(row, lengths, 1);
  r.op = CDBU::ColumnText(row, lengths, 2);
  const std::string v = CDBU::ColumnText(row, lengths, 3);
  r.value = v.empty() ? 0.0 : std::strtod(v.c_str(), nullptr);
  r.duration_s = static_cast<int32_t>(CDBU::ColumnInt64(row, 4));
  r.trigger_count = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
  static_cast<std::vector<ThresholdRule>*>(user)->push_back(std::move(r));
  return 0;
}

namespace {

// The reads of one pass's inputs as parts with outputs of their own, so
// that they may run side by side on connections of their own; Merge puts
// them together in the order the reads are listed, as one after another.
struct InputReads {
  const std::vector<DueSensorRow>& rows;
  int64_t now;
  std::set<int64_t> utilDids;
  std::vector<int64_t> pids, dpids;  // ascending, each once
  // Devices down: one statement, or (read side by side) one per range of
  // device ids.
  std::vector<std::pair<int64_t, int64_t>> downRanges;
  std::vector<std::set<int64_t>> downParts;
  std::vector<int> downRcs;
  // Part 0: every credential kind in its order.
  std::map<int64_t, DeviceCredentialSet> credentials;
  std::vector<const CredentialKind*> failedKinds;
  int32_t credentialStatements = 0;
  // Parts 1 to 6.
  std::vector<SpeedRow> speeds;
  int speedsRc = 0;
  std::vector<int64_t> inWindow;
  bool globalMaintenance = false;
  int maintenanceRc = 0;
  std::map<int64_t, int64_t> parents;
  int parentsRc = 0;
  std::set<int64_t> down;
  int downRc = 0;
  std::map<int64_t, std::vector<ThresholdRule>> defaultRules, overrideRules;
  int defaultRc = 0, overrideRc = 0;

  // Parts 0 to 3, 5 and 6 as listed; the devices-down ranges from 7 on.
  static constexpr int32_t kParts = 7;
  int32_t Parts() const { return kParts + static_cast<int32_t>(downRanges.size()); }

  InputReads(const std::vector<DueSensorRow>& r, int64_t t) : rows(r), now(t) {
    pids.reserve(rows.size());
    dpids.reserve(rows.size());
    for (const DueSensorRow& row : rows) {
      if (row.value_type == "util") utilDids.insert(row.did);
      pids.push_back(row.pid);
      dpids.push_back(row.dpid);
    }
    for (std::vector<int64_t>* ids : {&pids, &dpids}) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
  }

  // Splits the devices-down read into ranges of the device ids of db's
  // sensors; nothing when they are too few or their bounds do not read.
  void SplitDown(CDBU* db, int32_t count) {
    int64_t low = 0, high = 0;
    if (CDBU::SelectFirstInt64(db, "SELECT COALESCE(MIN(did),0) FROM nrvn_s_device_parameter", &low) <= 0 ||
        CDBU::SelectFirstInt64(db, "SELECT COALESCE(MAX(did),0) FROM nrvn_s_device_parameter", &high) <= 0)
      return;
    const int64_t span = high - low + 1;
    if (span < 2 * count) return;
    for (int64_t k = 0; k < count; ++k) downRanges.push_back({low + span * k / count, low + span * (k + 1) / count - 1});
    downParts.resize(downRanges.size());
    downRcs.assign(downRanges.size(), 0);
  }

  static std::string DownSql(const std::string& range) {
    return "SELECT dp.did FROM nrvn_s_device_parameter dp LEFT JOIN nrvn_s_threshold t ON t.dpid=dp.dpid AND "
           "t.severity='error' AND t.enabled=1 WHERE dp.enabled=1 AND " +
           AvailabilitySourceSql("dp") + range +
           " GROUP BY dp.did HAVING SUM(CASE WHEN dp.last_status IN ('error','suppressed') THEN 0 ELSE 1 END)=0 AND "
           "SUM(CASE WHEN dp.last_status='error' AND t.tid IS NOT NULL THEN 1 ELSE 0 END)=0";
  }

  void Run(int32_t part, CDBU* db) {
    switch (part) {
      case 0:
        ReadCredentials(db);
        break;
      case 1:
        if (!utilDids.empty())
          speedsRc = Select(db,
                            "SELECT did, if_index, speed_bps FROM nrvn_s_device_interface WHERE did IN (" +
                                IdList(utilDids) + ")",
                            ReadSpeedRow, &speeds, ClearSpeeds);
        break;
      case 2:
        maintenanceRc = DevicesInMaintenance(db, &inWindow, now, &globalMaintenance);
        break;
      case 3:
        parentsRc = Select(db, "SELECT did, parent_did FROM nrvn_s_dependency", ReadPairRow, &parents, ClearPairs);
        break;
      case 4:
        if (downRanges.empty()) downRc = Select(db, DownSql(""), ReadIdRow, &down, ClearIds);
        break;
      case 5:
        if (!pids.empty())
          defaultRc = ReadRules(db,
                                "SELECT pid, severity, operato, tvalue, duration_seconds, trigger_count FROM "
                                "nrvn_s_param_threshold_default WHERE " + IdMatch("pid", pids),
                                &defaultRules);
        break;
      case 6:
        if (!dpids.empty())
          overrideRc = ReadRules(db,
                                 "SELECT dpid, severity, operato, tvalue, duration_seconds, trigger_count FROM "
                                 "nrvn_s_threshold WHERE enabled=1 AND " + IdMatch("dpid", dpids),
                                 &overrideRules);
        break;
      default: {
        const size_t k = static_cast<size_t>(part - kParts);
        if (k >= downRanges.size()) break;
        downRcs[k] = Select(db,
                            DownSql(" AND dp.did BETWEEN " + std::to_string(downRanges[k].first) + " AND " +
                                    std::to_string(downRanges[k].second)),
                            ReadIdRow, &downParts[k], ClearIds);
        break;
      }
    }
  }

  void ReadCredentials(CDBU* db) {
    for (const CredentialKind& k : kKinds) {
      // Language-model endpoints are sent the device's HTTP credential.
      const bool http = std::string(k.method) == "http";
      std::set<int64_t> dids;
      for (const DueSensorRow& r : rows)
        if (r.method == k.method || (http && r.method == "llm")) dids.insert(r.did);
      if (dids.empty()) continue;
      // SNMP: two bulk statements and two defaults; the other kinds one each.
      credentialStatements += std::string(k.method) == "snmp" ? 4 : 2;
      if (ReadKind(db, k.method, dids, &credentials) != 0) failedKinds.push_back(&k);
    }
  }

  void Merge(JudgingInputs* in) {
    in->credentials = std::move(credentials);
    in->statements += credentialStatements;
    for (const CredentialKind* k : failedKinds) {
      in->failed_kinds.insert(k->method);
      if (std::string(k->method) == "http") in->failed_kinds.insert("llm");
      AppendHeldInput(&in->held, k->held);
    }
    if (!utilDids.empty()) {
      ++in->statements;
      if (speedsRc == 0)
        for (const SpeedRow& s : speeds) in->speeds[s.did][std::to_string(s.ifIndex)] = s.speed;
    }
    ++in->statements;
    if (maintenanceRc != 0) HoldAll(in, "the maintenance windows");
    in->global_maintenance = globalMaintenance;
    in->in_maintenance.insert(inWindow.begin(), inWindow.end());
    in->statements += 2;
    in->parents = std::move(parents);
    if (parentsRc != 0) HoldAll(in, "the dependencies");
    for (size_t k = 0; k < downParts.size(); ++k) {
      if (downRcs[k] != 0) downRc = downRcs[k];
      down.insert(downParts[k].begin(), downParts[k].end());
    }
    in->down = std::move(down);
    if (downRc != 0) HoldAll(in, "the dependencies");
    in->statements += downRanges.empty() ? 0 : static_cast<int32_t>(downRanges.size()) + 1;
    in->statements += (pids.empty() ? 0 : 1) + (dpids.empty() ? 0 : 1);
    in->default_rules = std::move(defaultRules);
    if (defaultRc != 0) HoldAll(in, "the thresholds");
    in->override_rules = std::move(overrideRules);
    if (overrideRc != 0) HoldAll(in, "the threshold overrides");
  }
};

}  // namespace

void ReadJudgingInputs(CDBU* db, const std::vector<DueSensorRow>& rows, int64_t now, const std::string& heldText,
                       JudgingInputs* in, const InputReadSpread& spread) {
  *in = JudgingInputs();
  if (!heldText.empty()) HoldAll(in, heldText.c_str());
  InputReads reads(rows, now);
  if (spread) {
    reads.SplitDown(db, kDownRanges);
    spread(reads.Parts(), [&](int32_t part, CDBU* on) { reads.Run(part, on); });
  } else {
    for (int32_t part = 0; part < InputReads::kParts; ++part) reads.Run(part, db);
  }
  reads.Merge(in);
}
