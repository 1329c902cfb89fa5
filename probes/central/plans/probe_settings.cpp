// A probe's own settings as the plans and the update offer read them: its
// discovery scopes (each change bumping its plan in the same transaction),
// the addresses it reports for itself, its flow settings and whether it
// takes updates.
#include <string>
#include <vector>

#include "probes/central/registry/probe_registry.h"
#include "service/log/log.h"
#include "service/text/utf16_units.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/discovery_settings.h"

namespace {

constexpr size_t kScopeUnits = 128;
constexpr char kBumpOne[] =
    "UPDATE nrvn_s_probe SET desired_config_version=COALESCE(desired_config_version,0)+1 WHERE pbid=?";
constexpr char kLostCommit[] = "outcome unknown (the connection was lost during COMMIT)";

int CollectScopes(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  ProbeScopeRow r;
  r.scid = CDBU::ColumnInt64(row, 0);
  r.scope_value = CDBU::ColumnText(row, lengths, 1);
  r.enabled = static_cast<int>(CDBU::ColumnInt64(row, 2));
  static_cast<std::vector<ProbeScopeRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ResetScopes(void* user) { static_cast<std::vector<ProbeScopeRow>*>(user)->clear(); }

int CollectAddresses(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  ProbeAddressRow r;
  r.addr = CDBU::ColumnText(row, lengths, 0);
  if (r.addr.empty()) return 0;
  r.kind = CDBU::ColumnText(row, lengths, 1);
  r.updated_at = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<ProbeAddressRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ResetAddresses(void* user) { static_cast<std::vector<ProbeAddressRow>*>(user)->clear(); }

struct FlowRow {
  bool found = false;
  ProbeFlowSettings settings;
};

int ReadFlow(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<FlowRow*>(user);
  if (r->found || columns < 6) return 0;
  r->found = true;
  int32_t* fields[] = {&r->settings.enable, &r->settings.netflowPort, &r->settings.sflowPort,
                       &r->settings.periodS,  &r->settings.topN,        &r->settings.shipRaw};
  for (int i = 0; i < 6; ++i) *fields[i] = static_cast<int32_t>(CDBU::ColumnInt64(row, i));
  return 0;
}

void ResetFlow(void* user) { *static_cast<FlowRow*>(user) = FlowRow(); }

struct FirstValue {
  bool found = false;
  int64_t value = 0;
};

int ReadFirstValue(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<FirstValue*>(user);
  if (r->found || columns < 1) return 0;
  r->found = true;
  r->value = CDBU::ColumnInt64(row, 0);
  return 0;
}

void ResetFirstValue(void* user) { *static_cast<FirstValue*>(user) = FirstValue(); }

}  // namespace

int CProbeRegistry::ReadProbeScopes(int64_t pbid, std::vector<ProbeScopeRow>* rows) {
  if (!rows) return 1;
  rows->clear();
  if (!db_) return 1;
  const std::string sql = "SELECT scid, scope_value, enabled FROM nrvn_s_probe_scope WHERE pbid=" +
                          std::to_string(pbid) + " ORDER BY scid";
  return CDBU::SelectWithRetry(db_, sql.c_str(), static_cast<int32_t>(sql.size()), CollectScopes, rows,
                               ResetScopes) < 0
             ? 1
             : 0;
}

int CProbeRegistry::InsertProbeScope(int64_t pbid, const std::string& text) {
  std::string scope;
  if (!db_ || pbid < 2 || Utf16Length(text) > kScopeUnits || !NormalizeScopeCidr(text, &scope)) return 1;
  const long long id = static_cast<long long>(pbid);
  // The discovery sweeps IPv4 ranges only; the column keeps its word.
  const char* family = "ipv4";
  CDBUTransaction tx(db_);
  int step = tx.Begin();
  if (step >= 0) {
    CDBUBindList count;
    count.AddInt64(pbid);
    count.AddText(scope.c_str(), static_cast<int32_t>(scope.size()));
    int64_t same = 0;
    step = tx.SelectFirstInt64Bound("SELECT COUNT(*) FROM nrvn_s_probe_scope WHERE pbid=? AND scope_value=?", &count,
                                    &same, "reading the probe's scopes");
    if (step == 0) step = tx.Fail("reading the probe's scopes (no count)");
    if (step >= 0 && same == 0) {
      CDBUBindList values;
      values.AddInt64(pbid);
      values.AddText("cidr");
      values.AddText(scope.c_str(), static_cast<int32_t>(scope.size()));
      values.AddText(family);
      values.AddInt64(1);
      step = tx.InsertPrepared(
          "INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) VALUES (?, ?, ?, "
          "?, ?)",
          &values, nullptr, "adding the scope");
    }
    if (step >= 0) {
      CDBUBindList bump;
      bump.AddInt64(pbid);
      step = tx.UpdatePrepared(kBumpOne, &bump, "telling the probe (version bump)");
    }
  }
  if (step < 0) {
    tx.Rollback();
    LogPrintf("[probe] scope add for probe %lld FAILED: %s\n", id, tx.FailureText().c_str());
    return -1;
  }
  if (tx.Commit() < 0) {
    LogPrintf("[probe] scope add for probe %lld FAILED, %s: %s\n", id,
              tx.OutcomeUnknown() ? kLostCommit : "nothing was stored", tx.FailureText().c_str());
    return -1;
  }
  return 0;
}

int CProbeRegistry::RemoveProbeScope(int64_t scid) {
  if (!db_ || scid <= 0) return 1;
  const long long id = static_cast<long long>(scid);
  CDBUTransaction tx(db_);
  int64_t pbid = 0;
  int step = tx.Begin();
  if (step >= 0)
    step = tx.SelectFirstInt64("SELECT pbid FROM nrvn_s_probe_scope WHERE scid=" + std::to_string(scid), &pbid,
                               "reading the scope");
  if (step < 0) {
    tx.Rollback();
    LogPrintf("[probe] scope %lld delete FAILED: %s\n", id, tx.FailureText().c_str());
    return -1;
  }
  if (step == 0 || pbid <= 0) {
    tx.Rollback();
    return 0;
  }
  CDBUBindList which;
  which.AddInt64(scid);
  step = tx.UpdatePrepared("DELETE FROM nrvn_s_probe_scope WHERE scid=?", &which, "removing the scope");
  if (step >= 0) {
    CDBUBindList bump;
    bump.AddInt64(pbid);
    step = tx.UpdatePrepared(kBumpOne, &bump, "telling the probe (version bump)");
  }
  if (step < 0) {
    tx.Rollback();
    LogPrintf("[probe] scope %lld delete FAILED, nothing was deleted: %s\n", id, tx.FailureText().c_str());
    return -1;
  }
  if (tx.Commit() < 0) {
    LogPrintf("[probe] scope %lld delete FAILED, %s: %s\n", id,
              tx.OutcomeUnknown() ? kLostCommit : "nothing was deleted", tx.FailureText().c_str());
    return -1;
  }
  return 0;
}

int CProbeRegistry::ReplaceProbeAddresses(const char* guid, const std::vector<std::string>& addresses, int64_t now) {
  const int64_t pbid = FindProbeId(guid);
  if (pbid <= 0) return 1;
  bool any = false;
  for (const std::string& a : addresses) any = any || !a.empty();
  if (!any) return 0;  // a beat without addresses keeps the stored ones
  CDBUBindList which;
  which.AddInt64(pbid);
  db_->DeletePrepared("DELETE FROM nrvn_s_probe_addr WHERE pbid=?", -1, &which);
  for (const std::string& a : addresses) {
    if (a.empty()) continue;
    CDBUBindList values;
    values.AddInt64(pbid);
    values.AddText(a.c_str(), static_cast<int32_t>(a.size()));
    values.AddText("ipv4");
    values.AddInt64(now);
    db_->InsertPrepared("INSERT INTO nrvn_s_probe_addr (pbid, addr, kind, updated_at) VALUES(?,?,?,?)", -1, &values,
                        nullptr);
  }
  return 0;
}

int CProbeRegistry::ReadProbeAddresses(int64_t pbid, std::vector<ProbeAddressRow>* rows) {
  if (!rows) return 1;
  rows->clear();
  if (!db_) return 1;
  const std::string sql = "SELECT addr, kind, COALESCE(updated_at,0) FROM nrvn_s_probe_addr WHERE pbid=" +
                          std::to_string(pbid) + " ORDER BY addr";
  return CDBU::SelectWithRetry(db_, sql.c_str(), static_cast<int32_t>(sql.size()), CollectAddresses, rows,
                               ResetAddresses) < 0
             ? 1
             : 0;
}

int CProbeRegistry::ReadProbeFlowSettings(int64_t pbid, ProbeFlowSettings* out) {
  if (out) *out = ProbeFlowSettings();
  if (!db_ || !out) return 1;
  const std::string sql =
      "SELECT COALESCE(flow_enable,0), COALESCE(flow_nf_port,2055), COALESCE(flow_sf_port,6343), "
      "COALESCE(flow_period_s,60), COALESCE(flow_topn,10), COALESCE(flow_ship_raw,0) FROM nrvn_s_probe WHERE pbid=" +
      std::to_string(pbid);
  FlowRow row;
  if (CDBU::SelectWithRetry(db_, sql.c_str(), static_cast<int32_t>(sql.size()), ReadFlow, &row, ResetFlow) < 0)
    return 1;
  if (!row.found) return -1;
  *out = row.settings;
  return 0;
}

bool CProbeRegistry::ProbeAutoUpdateEnabled(const char* guid) {
  if (!db_ || !guid || !*guid) return false;
  CDBUBindList binds;
  binds.AddText(guid);
  FirstValue row;
  if (CDBU::SelectBoundWithRetry(db_, "SELECT COALESCE(auto_update,1) FROM nrvn_s_probe WHERE guid=?", -1, &binds,
                                 ReadFirstValue, &row, ResetFirstValue) < 0)
    return false;
  return row.found && row.value != 0;
}
