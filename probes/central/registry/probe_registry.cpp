// The probe rows: the local row, registration, lookups, updates by guid and
// deletion in one transaction.
#include "probes/central/registry/probe_registry.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "alerts/incidents/text_units.h"
#include "inventory/devices/builtin/probe_health_devices.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "service/log/log.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

constexpr size_t kGuidMax = 40;
constexpr size_t kNameUnits = 256;
constexpr size_t kVersionUnits = 64;

std::string GuidText(const char* guid) {
  std::string g(guid ? guid : "");
  if (g.size() > kGuidMax) g.resize(kGuidMax);
  return g;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

struct FirstRow {
  bool found = false;
  int64_t a = 0;
  int64_t b = 0;
};

int ReadFirst(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<FirstRow*>(user);
  if (r->found) return 0;
  r->found = true;
  if (columns > 0) r->a = CDBU::ColumnInt64(row, 0);
  if (columns > 1) r->b = CDBU::ColumnInt64(row, 1);
  return 0;
}

void ResetFirst(void* user) { *static_cast<FirstRow*>(user) = FirstRow(); }

int CollectEntries(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  ProbeRegistryEntry e;
  e.guid = CDBU::ColumnText(row, lengths, 0);
  e.name = CDBU::ColumnText(row, lengths, 1);
  e.enrolledAt = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<ProbeRegistryEntry>*>(user)->push_back(std::move(e));
  return 0;
}

void ResetEntries(void* user) { static_cast<std::vector<ProbeRegistryEntry>*>(user)->clear(); }

}  // namespace

std::string LocalProbeRowSql(int32_t dialect, const char* name, int64_t now) {
  std::string safe;
  for (const char* p = name ? name : ""; *p && safe.size() < 64; ++p) {
    if (*p == '\'') safe.push_back('\'');
    safe.push_back(*p);
  }
  char sql[400];
  snprintf(sql, sizeof sql,
           "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, last_seen_at, last_acked_seq, "
           "enrolled_at) VALUES (1, 'local-probe', '%s', 1, 'local', %lld, 0, %lld)",
           safe.c_str(), static_cast<long long>(now), static_cast<long long>(now));
  if (dialect != CDBU::kMssql) return sql;
  return std::string("SET IDENTITY_INSERT nrvn_s_probe ON; ") + sql + "; SET IDENTITY_INSERT nrvn_s_probe OFF";
}

int CProbeRegistry::EnsureLocalProbeRow(const char* name, int64_t now) {
  if (!db_) return 1;
  int64_t count = 0;
  if (CDBU::SelectFirstInt64(db_, "SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=1", &count) != 1) count = 0;
  if (count > 0) return 0;
  const std::string sql = LocalProbeRowSql(db_->Dialect(), name, now);
  return db_->Insert(sql.c_str(), -1, nullptr) < 1 ? 1 : 0;
}

int CProbeRegistry::LoadProbeRegistry(std::vector<ProbeRegistryEntry>* out) {
  if (!db_) return 1;
  std::vector<ProbeRegistryEntry> rows;
  const char sql[] = "SELECT guid, pbname, enrolled_at FROM nrvn_s_probe WHERE is_local=0 ORDER BY pbid";
  if (CDBU::SelectWithRetry(db_, sql, -1, CollectEntries, &rows, ResetEntries) < 0) return 1;
  if (out) out->swap(rows);
  return 0;
}

int CProbeRegistry::LookupProbeId(const char* guid, int64_t* pbid) {
  if (pbid) *pbid = 0;
  if (!db_ || !guid) return -1;
  const std::string g = GuidText(guid);
  CDBUBindList binds;
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  FirstRow r;
  if (CDBU::SelectBoundWithRetry(db_, "SELECT pbid FROM nrvn_s_probe WHERE guid=?", -1, &binds, ReadFirst, &r,
                                 ResetFirst) < 0)
    return -1;
  if (!r.found || r.a <= 0) return 0;
  if (pbid) *pbid = r.a;
  return 1;
}

int64_t CProbeRegistry::FindProbeId(const char* guid) {
  int64_t pbid = 0;
  return LookupProbeId(guid, &pbid) == 1 ? pbid : 0;
}

int CProbeRegistry::RegisterEnrolledProbe(const char* guid, const uint8_t* fingerprint, size_t fingerprintLength,
                                          const char* name, int64_t now, int64_t* pbid) {
  // Counted when the function returns, after its rows are written.
  struct Counted {
    std::atomic<uint64_t>* changes;
    ~Counted() { ++*changes; }
  } counted{&changes_};
  if (pbid) *pbid = 0;
  if (!db_ || !guid || !guid[0]) return 1;
  std::string display(name ? name : "");
  TruncateUtf8ToUnits(&display, kNameUnits);
  const std::string g = GuidText(guid);
  const std::string fp = fingerprint && fingerprintLength > 0 ? Hex(fingerprint, fingerprintLength) : std::string();
  // No fingerprint is stored as NULL, not as the empty text: the column is
  // unique, and a second probe without one would be refused.
  int64_t id = 0;
  const int found = LookupProbeId(g.c_str(), &id);
  if (found < 0) {
    LogPrintf("[gateway] probe enrolment for guid %.40s refused: the probe registry could not be read\n", g.c_str());
    return 1;
  }
  if (found == 0) {
    CDBUBindList binds;
    binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
    binds.AddText(display.c_str(), static_cast<int32_t>(display.size()));
    binds.AddText(fp.c_str(), static_cast<int32_t>(fp.size()));
    binds.AddText("", 0);
    binds.AddInt64(0);
    binds.AddText("enrolled", -1);
    binds.AddInt64(now);
    binds.AddText("{}", -1);
    binds.AddInt64(0);
    binds.AddInt64(0);
    binds.AddInt64(0);
    binds.AddText("{}", -1);
    binds.AddInt64(now);
    const char sql[] =
        "INSERT INTO nrvn_s_probe (guid, pbname, cert_fingerprint, version, is_local, status, last_seen_at, "
        "capabilities, running_config_version, desired_config_version, last_acked_seq, last_health, enrolled_at) "
        "VALUES (?, ?, NULLIF(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    if (db_->InsertPrepared(sql, -1, &binds, &id) < 1 || id <= 0) {
      const char* why = db_->LastErrorText();
      LogPrintf("[gateway] probe enrolment for guid %.40s could NOT be stored: %s\n", g.c_str(),
                why && why[0] ? why : "(no error text)");
      return 1;
    }
  } else {
    CDBUBindList binds;
    binds.AddText(display.c_str(), static_cast<int32_t>(display.size()));
    binds.AddText(fp.c_str(), static_cast<int32_t>(fp.size()));
    binds.AddInt64(now);
    binds.AddInt64(now);
    binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
    const char sql[] =
        "UPDATE nrvn_s_probe SET pbname=?, cert_fingerprint=NULLIF(?, ''), status=CASE WHEN status='offline' THEN 'offline' ELSE "
        "'enrolled' END, last_seen_at=?, enrolled_at=? WHERE guid=?";
    if (db_->UpdatePrepared(sql, -1, &binds) < 0) return 1;
  }
  if (pbid) *pbid = id;
  SyncProbeHealthDevices(db_, now);
  return 0;
}

int CProbeRegistry::TouchProbeLastSeen(const char* guid, int64_t now) {
  if (!db_ || !guid) return 1;
  const std::string g = GuidText(guid);
  CDBUBindList binds;
  binds.AddInt64(now);
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  return db_->UpdatePrepared("UPDATE nrvn_s_probe SET last_seen_at=? WHERE guid=?", -1, &binds) < 0 ? 1 : 0;
}

int CProbeRegistry::StoreProbeHealth(const char* guid, const char* healthJson, int64_t now) {
  if (!db_ || !guid) return 1;
  const std::string g = GuidText(guid);
  CDBUBindList binds;
  binds.AddText(healthJson ? healthJson : "{}", -1);
  binds.AddInt64(now);
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  return db_->UpdatePrepared("UPDATE nrvn_s_probe SET last_health=?, last_seen_at=? WHERE guid=?", -1, &binds) < 0
             ? 1
             : 0;
}

int CProbeRegistry::ReadProbeSessionState(const char* guid, int64_t* lastAckedSeq, int64_t* runningConfigVersion) {
  if (lastAckedSeq) *lastAckedSeq = 0;
  if (runningConfigVersion) *runningConfigVersion = 0;
  if (!db_ || !guid) return 1;
  const std::string g = GuidText(guid);
  CDBUBindList binds;
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  FirstRow r;
  if (CDBU::SelectBoundWithRetry(db_, "SELECT last_acked_seq, running_config_version FROM nrvn_s_probe WHERE guid=?",
                                 -1, &binds, ReadFirst, &r, ResetFirst) < 0)
    return 1;
  if (!r.found) return -1;
  if (lastAckedSeq) *lastAckedSeq = r.a;
  if (runningConfigVersion) *runningConfigVersion = r.b;
  return 0;
}

int CProbeRegistry::SetProbeVersion(const char* guid, const char* version) {
  if (!db_ || !guid) return 1;
  std::string v(version ? version : "");
  TruncateUtf8ToUnits(&v, kVersionUnits);
  const std::string g = GuidText(guid);
  CDBUBindList binds;
  binds.AddText(v.c_str(), static_cast<int32_t>(v.size()));
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  return db_->UpdatePrepared("UPDATE nrvn_s_probe SET version=? WHERE guid=?", -1, &binds) < 0 ? 1 : 0;
}

int CProbeRegistry::SetProbeCapabilities(const char* guid, const char* capabilitiesJson) {
  if (!db_ || !guid) return 1;
  const std::string g = GuidText(guid);
  CDBUBindList binds;
  binds.AddText(capabilitiesJson ? capabilitiesJson : "{}", -1);
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  return db_->UpdatePrepared("UPDATE nrvn_s_probe SET capabilities=? WHERE guid=?", -1, &binds) < 0 ? 1 : 0;
}

int CProbeRegistry::DeleteProbeRows(int64_t pbid) {
  if (!db_ || pbid < 2) return 1;
  const long long id = static_cast<long long>(pbid);
  CDBUTransaction tx(db_);
  if (tx.Begin() < 0) {
    LogPrintf("[probe] delete of probe %lld FAILED: %s\n", id, tx.FailureText().c_str());
    return -1;
  }
  static const struct {
    const char* sql;
    const char* step;
  } kSteps[] = {
      {"DELETE FROM nrvn_s_probe_scope WHERE pbid=?", "removing the probe's scopes"},
      {"DELETE FROM nrvn_s_device_reach WHERE pbid=?", "removing the probe's reach records"},
      {"DELETE FROM nrvn_s_probe_addr WHERE pbid=?", "removing the probe's addresses"},
      {"DELETE FROM nrvn_s_probe WHERE pbid=? AND is_local=0", "removing the probe"},
  };
  for (const auto& s : kSteps) {
    CDBUBindList binds;
    binds.AddInt64(pbid);
    if (tx.UpdatePrepared(s.sql, &binds, s.step) < 0) {
      tx.Rollback();
      LogPrintf("[probe] delete of probe %lld FAILED: %s\n", id, tx.FailureText().c_str());
      return -1;
    }
  }
  if (tx.Commit() < 0) {
    LogPrintf("[probe] delete of probe %lld FAILED, %s: %s\n", id,
              tx.OutcomeUnknown() ? "outcome unknown (the connection was lost during COMMIT)" : "nothing was deleted",
              tx.FailureText().c_str());
    return -1;
  }
  SyncProbeHealthDevices(db_, time(nullptr));
  return 0;
}
