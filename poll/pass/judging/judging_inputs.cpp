// The bulk reads of a pass's judging inputs.
#include "poll/pass/judging/judging_inputs.h"

#include <algorithm>
#include <cstdlib>

#include "alerts/maintenance/maintenance_windows.h"
#include "inventory/status/availability_counts.h"
#include "poll/pass/due_sensor_row.h"
#include "storage/dbu/dbu.h"

// Named, not anonymous: the reads' state holds both.
namespace judging_reads {

struct CredentialKind {
  const char* method;
  const char* held;
};

struct SpeedRow {
  int64_t did, ifIndex, speed;
};

}  // namespace judging_reads

namespace {

using judging_reads::CredentialKind;
using judging_reads::SpeedRow;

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

int Select(CDBU* db, const std::string& sql, querypostrowcopyfunc fn, void* user, dburesetfunc reset) {
  return CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), fn, user, reset) < 0 ? -1 : 0;
}

void ClearRules(void* user) { static_cast<std::vector<ThresholdRule>*>(user)->clear(); }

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

// What the reads give, each part into outputs of its own.
struct CJudgingInputReads::State {
  int64_t now = 0;
  const std::vector<DueSensorRow>* rows = nullptr;
  std::set<int64_t> utilDids;
  std::vector<int64_t> pids, dpids;  // ascending, each once
  // Devices down: one statement, or (read side by side) one per range of
  // device ids.
  std::vector<std::pair<int64_t, int64_t>> downRanges;
  std::vector<std::set<int64_t>> downParts;
  std::vector<int> downRcs;
  std::map<int64_t, DeviceCredentialSet> credentials;
  std::vector<const CredentialKind*> failedKinds;
  int32_t credentialStatements = 0;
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

  static std::string DownSql(const std::string& range) {
    return "SELECT dp.did FROM nrvn_s_device_parameter dp LEFT JOIN nrvn_s_threshold t ON t.dpid=dp.dpid AND "
           "t.severity='error' AND t.enabled=1 WHERE dp.enabled=1 AND " +
           AvailabilitySourceSql("dp") + range +
           " GROUP BY dp.did HAVING SUM(CASE WHEN dp.last_status IN ('error','suppressed') THEN 0 ELSE 1 END)=0 AND "
           "SUM(CASE WHEN dp.last_status='error' AND t.tid IS NOT NULL THEN 1 ELSE 0 END)=0";
  }

  void ReadCredentials(CDBU* db) {
    for (const CredentialKind& k : kKinds) {
      // Language-model endpoints are sent the device's HTTP credential.
      const bool http = std::string(k.method) == "http";
      std::set<int64_t> dids;
      for (const DueSensorRow& r : *rows)
        if (r.method == k.method || (http && r.method == "llm")) dids.insert(r.did);
      if (dids.empty()) continue;
      // SNMP: two bulk statements and two defaults; the other kinds one each.
      credentialStatements += std::string(k.method) == "snmp" ? 4 : 2;
      if (ReadKind(db, k.method, dids, &credentials) != 0) failedKinds.push_back(&k);
    }
  }
};

CJudgingInputReads::CJudgingInputReads(int64_t now) : s_(std::make_unique<State>()) { s_->now = now; }

CJudgingInputReads::~CJudgingInputReads() = default;

void CJudgingInputReads::SplitDown(CDBU* db) {
  State& s = *s_;
  int64_t low = 0, high = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT COALESCE(MIN(did),0) FROM nrvn_s_device_parameter", &low) <= 0 ||
      CDBU::SelectFirstInt64(db, "SELECT COALESCE(MAX(did),0) FROM nrvn_s_device_parameter", &high) <= 0)
    return;
  const int64_t span = high - low + 1;
  if (span < 2 * kDownRanges) return;
  for (int64_t k = 0; k < kDownRanges; ++k)
    s.downRanges.push_back({low + span * k / kDownRanges, low + span * (k + 1) / kDownRanges - 1});
  s.downParts.resize(s.downRanges.size());
  s.downRcs.assign(s.downRanges.size(), 0);
}

int32_t CJudgingInputReads::EarlyParts() const {
  return 2 + (s_->downRanges.empty() ? 1 : static_cast<int32_t>(s_->downRanges.size()));
}

void CJudgingInputReads::RunEarly(int32_t part, CDBU* db) {
  State& s = *s_;
  if (part == 0) {
    s.maintenanceRc = DevicesInMaintenance(db, &s.inWindow, s.now, &s.globalMaintenance);
  } else if (part == 1) {
    s.parentsRc = Select(db, "SELECT did, parent_did FROM nrvn_s_dependency", ReadPairRow, &s.parents, ClearPairs);
  } else if (s.downRanges.empty()) {
    s.downRc = Select(db, State::DownSql(""), ReadIdRow, &s.down, ClearIds);
  } else {
    const size_t k = static_cast<size_t>(part - 2);
    if (k >= s.downRanges.size()) return;
    s.downRcs[k] = Select(db,
                          State::DownSql(" AND dp.did BETWEEN " + std::to_string(s.downRanges[k].first) + " AND " +
                                         std::to_string(s.downRanges[k].second)),
                          ReadIdRow, &s.downParts[k], ClearIds);
  }
}

void CJudgingInputReads::SetRows(const std::vector<DueSensorRow>& rows) {
  State& s = *s_;
  s.rows = &rows;
  s.pids.reserve(rows.size());
  s.dpids.reserve(rows.size());
  for (const DueSensorRow& row : rows) {
    if (row.value_type == "util") s.utilDids.insert(row.did);
    s.pids.push_back(row.pid);
    s.dpids.push_back(row.dpid);
  }
  for (std::vector<int64_t>* ids : {&s.pids, &s.dpids}) {
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
}

void CJudgingInputReads::RunLate(int32_t part, CDBU* db) {
  State& s = *s_;
  switch (part) {
    case 0:
      s.ReadCredentials(db);
      break;
    case 1:
      if (!s.utilDids.empty())
        s.speedsRc = Select(db,
                            "SELECT did, if_index, speed_bps FROM nrvn_s_device_interface WHERE did IN (" +
                                IdList(s.utilDids) + ")",
                            ReadSpeedRow, &s.speeds, ClearSpeeds);
      break;
    case 2:
      if (!s.pids.empty())
        s.defaultRc = ReadRules(db,
                                "SELECT pid, severity, operato, tvalue, duration_seconds, trigger_count FROM "
                                "nrvn_s_param_threshold_default WHERE " + IdMatch("pid", s.pids),
                                &s.defaultRules);
      break;
    case 3:
      if (!s.dpids.empty())
        s.overrideRc = ReadRules(db,
                                 "SELECT dpid, severity, operato, tvalue, duration_seconds, trigger_count FROM "
                                 "nrvn_s_threshold WHERE enabled=1 AND " + IdMatch("dpid", s.dpids),
                                 &s.overrideRules);
      break;
    default:
      break;
  }
}

void CJudgingInputReads::Merge(const std::string& heldText, JudgingInputs* in) {
  State& s = *s_;
  *in = JudgingInputs();
  if (!heldText.empty()) HoldAll(in, heldText.c_str());
  in->credentials = std::move(s.credentials);
  in->statements += s.credentialStatements;
  for (const CredentialKind* k : s.failedKinds) {
    in->failed_kinds.insert(k->method);
    if (std::string(k->method) == "http") in->failed_kinds.insert("llm");
    AppendHeldInput(&in->held, k->held);
  }
  if (!s.utilDids.empty()) {
    ++in->statements;
    if (s.speedsRc == 0)
      for (const SpeedRow& sp : s.speeds) in->speeds[sp.did][std::to_string(sp.ifIndex)] = sp.speed;
  }
  ++in->statements;
  if (s.maintenanceRc != 0) HoldAll(in, "the maintenance windows");
  in->global_maintenance = s.globalMaintenance;
  in->in_maintenance.insert(s.inWindow.begin(), s.inWindow.end());
  in->statements += 2;
  in->parents = std::move(s.parents);
  if (s.parentsRc != 0) HoldAll(in, "the dependencies");
  for (size_t k = 0; k < s.downParts.size(); ++k) {
    if (s.downRcs[k] != 0) s.downRc = s.downRcs[k];
    s.down.insert(s.downParts[k].begin(), s.downParts[k].end());
  }
  in->down = std::move(s.down);
  if (s.downRc != 0) HoldAll(in, "the dependencies");
  in->statements += s.downRanges.empty() ? 0 : static_cast<int32_t>(s.downRanges.size()) + 1;
  in->statements += (s.pids.empty() ? 0 : 1) + (s.dpids.empty() ? 0 : 1);
  in->default_rules = std::move(s.defaultRules);
  if (s.defaultRc != 0) HoldAll(in, "the thresholds");
  in->override_rules = std::move(s.overrideRules);
  if (s.overrideRc != 0) HoldAll(in, "the threshold overrides");
}

void ReadJudgingInputs(CDBU* db, const std::vector<DueSensorRow>& rows, int64_t now, const std::string& heldText,
                       JudgingInputs* in, const InputReadSpread& spread) {
  CJudgingInputReads reads(now);
  if (spread) reads.SplitDown(db);
  reads.SetRows(rows);
  const int32_t early = reads.EarlyParts();
  const int32_t all = early + CJudgingInputReads::kLateParts;
  const auto run = [&](int32_t part, CDBU* on) {
    if (part < early)
      reads.RunEarly(part, on);
    else
      reads.RunLate(part - early, on);
  };
  if (spread) {
    spread(all, run);
  } else {
    for (int32_t part = 0; part < all; ++part) run(part, db);
  }
  reads.Merge(heldText, in);
}
