// The registry of probes in nrvn_s_probe: the local row (pbid 1, this
// server), registration at enrolment, lookups by guid, contact, health,
// version and capabilities, and deletion with the probe's side rows. Not the
// presence sweep (probe_presence.h) or the probes page.
#pragma once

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

// The operations on the probe rows; holds nothing but the database, whose
// lock serialises the statements.
class CProbeRegistry {
 public:
  explicit CProbeRegistry(CDBU* db) : db_(db) {}
  CDBU* Database() const { return db_; }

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

 private:
  CDBU* db_ = nullptr;
};

// The statement that makes the local row in the dialect (one batch around
// IDENTITY_INSERT on MS SQL).
std::string LocalProbeRowSql(int32_t dialect, const char* name, int64_t now);
