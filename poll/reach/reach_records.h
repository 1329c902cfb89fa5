// The reach rows of nrvn_s_device_reach: per device and vantage (this server
// is pbid 1, a remote probe its own pbid) when it was last tried, last
// reached, how, and why the latest try failed. The throttled write every
// reporter goes through and the reading of a device's rows. Not the poll
// cycle's folding of results into evidence, nor the checks that try.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One stored row; NULLs read as 0 or empty.
struct DeviceReachRow {
  int64_t rid = 0;
  int64_t pbid = 0;
  int64_t last_try_at = 0;
  int64_t last_ok_at = 0;
  std::string how;
  std::string detail;
};

inline constexpr int32_t kReachWriteForce = 1;  // flags bit: past the throttle

// Writes the try of (did, pbid) at the time at (Unix seconds): 1 written, 0
// skipped by the throttle, -1 refused (no db, did <= 0) or failed. pbid below
// 2 is stored as 1. An unchanged outcome is written at most every 300 s per
// pair; a failure never overrides a success recorded at the same or a later
// time. Safe from any thread, also one holding the database's sequence and
// connection locks: those are taken first, then the writers' own mutex.
int RecordDeviceReach(CDBU* db, bool reached, int64_t did, int64_t pbid, int64_t at, const std::string& how,
                      const std::string& detail, int32_t flags);

// One report of a cycle's batch.
struct DeviceReachReport {
  int64_t did = 0;
  bool reached = false;
  std::string how;
  std::string detail;
};

// The reports of one cycle for one vantage at one time, each as
// RecordDeviceReach writes it, inside one transaction (when one can be
// begun) so that thousands of rows cost one commit. The rows written, or -1
// when the commit failed: then nothing of the batch is stored and the
// writers forget what they remembered, so the next reports read the rows.
int RecordDeviceReachBatch(CDBU* db, const std::vector<DeviceReachReport>& reports, int64_t pbid, int64_t at,
                           int32_t flags);

// One row per vantage (the latest try wins), by pbid: 1 rows, 0 none or did
// <= 0, -1 without db or when the query failed (rows empty).
int ReadReachRows(CDBU* db, std::vector<DeviceReachRow>* out, int64_t did);

// The row after a try: a newer try moves last_try_at and the texts (success:
// how, detail emptied; failure: detail only); any success raises last_ok_at.
DeviceReachRow ReachRowMerge(const DeviceReachRow& old, int64_t at, bool reached, const std::string& how,
                             const std::string& detail);

// Forgets what the writers remember of earlier writes, as after a restart
// (the next report of each pair reads the stored row first). For a database
// that was replaced underneath, and between tests.
void ReachWriteCacheClear();
