// RemoteResultsStore: the central's in-memory store of the outcomes of
// sensors it does not collect itself: readings, sensor-level and instance
// failure states shipped by remote probes, and values posted to the push
// API (probe id 0). They wait here until the poll cycle takes them, oldest
// first, one step per cycle. Nothing is written to disk. Sharded by probe
// and sensor code (every operation on a sensor's values holds one shard's
// mutex, so that the pool's workers taking the sensors of one device do not
// wait for each other; a probe's batch flag is in a shard of its own id, and
// forgetting a probe visits every shard); sensor codes are interned per
// shard. Not the routing of collections to probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "poll/collect/nv_reading.h"

struct RemoteResultKey {
  int64_t pbid = 0;
  int64_t did = 0;
  std::string code;
  bool operator<(const RemoteResultKey& o) const {
    if (pbid != o.pbid) return pbid < o.pbid;
    if (did != o.did) return did < o.did;
    return code < o.code;
  }
};

struct RemoteReading {
  std::string instance;
  std::string label;
  double value = 0;
  int64_t time = 0;
  int32_t taken = 0;
  int32_t has_previous = 0;
  std::string previous_label;
  double previous_value = 0;
  int64_t previous_time = 0;
  int64_t keep_for = 0;
  int64_t elapsed = -1;
  int64_t previous_elapsed = -1;
};

struct RemoteSensorState {
  int64_t time = 0;
  int32_t result = 0;
  int32_t note = 0;
  std::string reason;
  int32_t taken = 0;
  int64_t keep_for = 0;
};

struct RemoteInstanceState {
  std::string subject;
  std::string label;
  int64_t time = 0;
  int32_t result = 0;
  int32_t note = 0;
  std::string reason;
  int32_t taken = 0;
  int64_t keep_for = 0;
};

class RemoteResultsStore {
 public:
  static constexpr int64_t kRetentionS = 900;
  static constexpr int64_t kPruneEveryS = 60;
  static constexpr size_t kReasonBytes = 240;

  RemoteResultsStore();
  ~RemoteResultsStore();
  RemoteResultsStore(const RemoteResultsStore&) = delete;
  RemoteResultsStore& operator=(const RemoteResultsStore&) = delete;

  void StoreReading(int64_t pbid, int64_t did, const std::string& code, const std::string& instance,
                    const std::string& label, int64_t time, int64_t elapsedMs, double value);
  void StoreInstanceState(int64_t pbid, int64_t did, const std::string& code, const std::string& subject,
                          int64_t time, int32_t result, int32_t note, const std::string& reason);
  void StoreSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t time, int32_t result,
                        int32_t note, const std::string& reason);
  void NoteBatchFlag(int64_t pbid, bool flag, int64_t now);
  int64_t BatchFlagSince(int64_t pbid);
  // 0 readings taken, 2 a sensor-level state taken, 1 nothing fresh (or no
  // readings list), -1 nothing held for the key. codeHash, when not 0, is
  // CodeHash(code) computed by the caller.
  int TakeNext(int64_t pbid, int64_t did, const std::string& code, int64_t now, std::vector<nv_reading_t>* readings,
               int64_t* lastTime, int64_t maxAge, RemoteSensorState* state, int64_t* elapsed,
               std::vector<RemoteInstanceState>* instanceStates, uint64_t codeHash = 0);
  // The hash of a sensor code the store keys by (never to be stored).
  static uint64_t CodeHash(const std::string& code);
  bool GetSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t now, int64_t maxAge,
                      RemoteSensorState* out);
  // 0 when at least one current reading was copied, else -1; nothing taken.
  int ReadReadings(int64_t pbid, int64_t did, const std::string& code, int64_t now, std::vector<nv_reading_t>* out);
  int ListInstanceStates(int64_t pbid, int64_t did, const std::string& code, int64_t now,
                         std::vector<RemoteInstanceState>* out);
  // Fetch hints for a caller that takes many sensors in a row (a poll
  // cycle's batch): FetchAhead fetches the key's index slot without a lock,
  // FetchEntryAhead, a few keys later, the entry that slot names (under the
  // shard's lock), so that TakeNext of the key finds both in the cache.
  // Neither changes anything.
  void FetchAhead(int64_t pbid, int64_t did, uint64_t codeHash) const;
  void FetchEntryAhead(int64_t pbid, int64_t did, uint64_t codeHash);
  // Forgets every value of the probe (a deleted probe).
  void ForgetProbe(int64_t pbid);
  // Keys held (tests and figures).
  size_t KeyCount();

  struct Entry;
  struct Shard;

 private:
  // The shard of one sensor's values, and the one of a probe's batch flag.
  Shard& ShardOf(int64_t pbid, uint64_t codeHash) const;
  Shard& FlagShard(int64_t pbid);
  // Each store also gives the next shard in turn its prune check, so that a
  // shard nothing is stored in any more is still pruned.
  void PruneNextShard(int64_t time);
  std::unique_ptr<Shard[]> shards_;
  std::atomic<size_t> pruneNext_{0};
};
