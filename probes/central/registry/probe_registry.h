// The registry of probes in nrvn_s_probe: the local row (pbid 1, this
// server), registration at enrolment, lookups by guid, contact, health,
// version and capabilities, and deletion with the probe's side rows. Not the
// presence sweep (probe_presence.h) or the probes page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// A remote probe as the start-up reads it.
struct ProbeRegistryEntry {
  std::string guid;
  std::string name;
  int64_t enrolledAt = 0;
};

// One discovery scope of a probe (nrvn_s_probe_scope).
struct ProbeScopeRow {
  int64_t scid = 0;
  std::string scope_value;
  int enabled = 0;
};
// One address a probe reported for itself (nrvn_s_probe_addr).
struct ProbeAddressRow {
  std::string addr;
  std::string kind;
  int64_t updated_at = 0;
};
// A probe's flow settings, with the defaults of unset columns.
struct ProbeFlowSettings {
  int32_t enable = 0;
  int32_t netflowPort = 2055;
  int32_t sflowPort = 6343;
  int32_t periodS = 60;
  int32_t topN = 10;
  int32_t shipRaw = 0;
};

// The operations on the probe rows; holds nothing but the database, whose
// lock serialises the statements.
class CProbeRegistry {
 public:
  explicit CProbeRegistry(CDBU* db) : db_(db) {}
  CDBU* Database() const { return db_; }
  // Counts the enrolments tried (each when its rows are written or it
  // failed): a list read before one is not answered after it.
  uint64_t Changes() const { return changes_.load(); }

  // 0 when row 1 exists or was made, else 1.
  int EnsureLocalProbeRow(const char* name, int64_t now);
  // The remote probes into *out (may be null): 0, or 1 when unreadable.
  int LoadProbeRegistry(std::vector<ProbeRegistryEntry>* out = nullptr);
  // 0 with *pbid, 1 on failure (logged when the row cannot be read or made).
  int RegisterEnrolledProbe(const char* guid, const uint8_t* fingerprint, size_t fingerprintLength, const char* name,
                            int64_t now, int64_t* pbid);
  // pbid, or 0 when none or unreadable.
  int64_t FindProbeId(const char* guid);
  // 1 found, 0 not found, -1 the query failed (after its one retry).
  int LookupProbeId(const char* guid, int64_t* pbid);
  int TouchProbeLastSeen(const char* guid, int64_t now);
  int StoreProbeHealth(const char* guid, const char* healthJson, int64_t now);
  // 0 read, -1 no such row, 1 the query failed.
  int ReadProbeSessionState(const char* guid, int64_t* lastAckedSeq, int64_t* runningConfigVersion);
  int SetProbeVersion(const char* guid, const char* version);
  int SetProbeCapabilities(const char* guid, const char* capabilitiesJson);
  // 0 deleted, -1 failed (nothing deleted, or the outcome is unknown), 1
  // refused (pbid below 2 or no database).
  int DeleteProbeRows(int64_t pbid);

  // Plan versions (plans/plan_versions.cpp). One probe's bump: 0, or 1
  // refused (pbid not positive) or failed.
  int BumpProbePlan(int64_t pbid);
  // The desired plan version; 0 for no row, NULL or a failed read.
  int64_t ReadDesiredConfigVersion(const char* guid);

  // Settings of one probe (plans/probe_settings.cpp). Scopes in scid order:
  // 0, or 1 when unreadable.
  int ReadProbeScopes(int64_t pbid, std::vector<ProbeScopeRow>* rows);
  // Stores the scope once and bumps the probe's plan in one transaction
  // (also when it was there already): 0, -1 failed (nothing stored), 1
  // refused (pbid below 2, above 128 UTF-16 units, or not an IPv4 address
  // or range by the rule of the local discovery scopes). It is stored
  // normalised ("a.b.c.d/p"), as the probe's discovery expands it.
  int InsertProbeScope(int64_t pbid, const std::string& scope);
  // 0 removed with its bump, or nothing to remove; -1 failed; 1 refused.
  int RemoveProbeScope(int64_t scid);
  // Replaces the probe's addresses with the non-empty ones given; a list
  // without any keeps the stored rows. 0, or 1 when the probe is unknown.
  int ReplaceProbeAddresses(const char* guid, const std::vector<std::string>& addresses, int64_t now);
  // Addresses in addr order: 0, or 1 when unreadable.
  int ReadProbeAddresses(int64_t pbid, std::vector<ProbeAddressRow>* rows);
  // 0 read, -1 no such probe, 1 the query failed (*out the defaults).
  int ReadProbeFlowSettings(int64_t pbid, ProbeFlowSettings* out);
  // True only when the row exists and auto_update is not 0 (NULL is on).
  bool ProbeAutoUpdateEnabled(const char* guid);

 private:
  CDBU* db_ = nullptr;
  std::atomic<uint64_t> changes_{0};
};

// The statement that makes the local row in the dialect (one batch around
// IDENTITY_INSERT on MS SQL).
std::string LocalProbeRowSql(int32_t dialect, const char* name, int64_t now);
