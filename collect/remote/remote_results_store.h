// RemoteResultsStore: the central's store of the outcomes of sensors it does
// not collect itself: readings, sensor-level and instance failure states
// shipped by remote probes, and values posted to the push API (probe id 0).
// Each reading and each failure keeps the probe's time; a sensor's outcomes
// wait here in order until the poll cycle takes them, all at once: the
// newest is judged, the earlier ones (a late one among them) go into the
// series at their own times, and none is handed out twice. A sensor keeps
// at most a day of its interval of each (the oldest beyond are dropped and
// counted per probe). What must survive a
// restart is journalled by the caller (remote_readings_journal.h); this
// store lists what it holds for that and takes it back. Sharded by probe
// and sensor code (every operation on a sensor's values holds one shard's
// mutex, so that the pool's workers taking the sensors of one device do not
// wait for each other; a probe's batch flag is in a shard of its own id);
// sensor codes are interned per shard. Not the routing of collections to probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "collect/nv_reading.h"

// code: the sensor's key (RemoteSensorKey, series_keys.h), its code unless
// another sensor of the device keeps the code's series.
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

// What a take gives beside the judged outcome: the interval the caller
// polls the sensor at (in), the earlier readings in time order and whether
// any value handed out came back from the journal after a restart (it may
// be in the series already).
struct RemoteTakeExtras {
  int64_t interval_s = 0;
  std::vector<nv_timed_readings_t> earlier;
  int32_t restored = 0;
};

// One value the store holds, as its journal lists it: a reading or a
// sensor-level state not yet known to be in the series, or (kHanded) the
// newest time handed out of the instance's readings.
struct RemoteHeldValue {
  enum Kind : uint8_t { kReading, kHanded, kState };
  Kind kind = kReading;
  int64_t pbid = 0;
  int64_t did = 0;
  const std::string* code = nullptr;
  const std::string* instance = nullptr;  // readings and marks
  const std::string* label = nullptr;     // readings
  const std::string* reason = nullptr;    // states
  int64_t time = 0;
  double value = 0;
  int32_t elapsed = -1;
  int32_t result = 0;  // states
  int32_t note = 0;    // states
};

class RemoteResultsStore {
 public:
  static constexpr int64_t kRetentionS = 900;
  static constexpr int64_t kPruneEveryS = 60;
  static constexpr size_t kReasonBytes = 240;
  // A day of a sensor's interval is kept; without a known interval, a day
  // of a 10-s sensor.
  static constexpr int64_t kQueueSpanS = 86400;
  static constexpr int64_t kQueueMaxValues = 8640;

  RemoteResultsStore();
  ~RemoteResultsStore();
  RemoteResultsStore(const RemoteResultsStore&) = delete;
  RemoteResultsStore& operator=(const RemoteResultsStore&) = delete;

  // A reading at the probe's time: queued behind the sensor's earlier ones
  // (a late one in its place, handed out as an earlier one), dropped when a
  // reading of that time was handed out already; a state of its time goes
  // (the sensor answered then). restored: it comes from the journal.
  void StoreReading(int64_t pbid, int64_t did, const std::string& code, const std::string& instance,
                    const std::string& label, int64_t time, int64_t elapsedMs, double value, bool restored = false);
  // From the journal: the newest time handed out of an instance's readings.
  void RestoreHanded(int64_t pbid, int64_t did, const std::string& code, const std::string& instance, int64_t time);
  void StoreInstanceState(int64_t pbid, int64_t did, const std::string& code, const std::string& subject,
                          int64_t time, int32_t result, int32_t note, const std::string& reason);
  // A sensor-level outcome without readings (a failure as a rule) at the
  // probe's time: queued in time order beside the readings, dropped when a
  // reading of that time exists or a state of that time was handed out.
  void StoreSensorState(int64_t pbid, int64_t did, const std::string& code, int64_t time, int32_t result,
                        int32_t note, const std::string& reason, bool restored = false);
  void NoteBatchFlag(int64_t pbid, bool flag, int64_t now);
  int64_t BatchFlagSince(int64_t pbid);
  // Takes everything the sensor holds: the newest outcome is judged (0
  // readings of that time in *readings, 2 a sensor-level state), 1 nothing
  // fresh to judge (or no readings list), -1 nothing held for the key; the
  // earlier readings and failures go to extras->earlier in every case, and
  // so does an outcome older than one handed out before (never judged).
  // *lastTime: the time of the readings taken, or the newest time held.
  // codeHash, when not 0, is CodeHash(code) computed by the caller.
  int TakeNext(int64_t pbid, int64_t did, const std::string& code, int64_t now, std::vector<nv_reading_t>* readings,
               int64_t* lastTime, int64_t maxAge, RemoteSensorState* state, int64_t* elapsed,
               std::vector<RemoteInstanceState>* instanceStates, uint64_t codeHash = 0,
               RemoteTakeExtras* extras = nullptr);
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
  // Keys held (tests and figures).
  size_t KeyCount();
  // Readings of the probe's sensors dropped because a sensor held more than
  // a day of its interval, since the start.
  uint64_t DroppedReadings(int64_t pbid);
  // The same for every probe that dropped any: pbid -> readings.
  void DroppedReadingsByProbe(std::unordered_map<int64_t, uint64_t>* out);
  // A poll pass begins; NotePassWritten: the pass has written its series
  // (what it took is in the series from then on).
  void AdvanceGeneration();
  void NotePassWritten();
  // Every value held that is not known to be in the series (readings and
  // states not taken, and taken ones of a pass not yet written), and each
  // instance's newest handed time, one shard at a time.
  void ForEachHeld(void (*fn)(void* context, const RemoteHeldValue& value), void* context);

  struct Entry;
  struct Shard;

 private:
  // The shard of one sensor's values, and the one of a probe's batch flag.
  Shard& ShardOf(int64_t pbid, uint64_t codeHash) const;
  // Drops a slot's oldest waiting values beyond the entry's bound (the
  // shard's lock held; slot: a slot of e), and the same for its states.
  static void Bound(Shard& s, const Entry& e, void* slot);
  static void BoundStates(Shard& s, Entry& e);
  Shard& FlagShard(int64_t pbid);
  // Each store also gives the next shard in turn its prune check, so that a
  // shard nothing is stored in any more is still pruned.
  void PruneNextShard(int64_t time);
  std::unique_ptr<Shard[]> shards_;
  std::atomic<size_t> pruneNext_{0};
  std::atomic<uint32_t> generation_{1};
  std::atomic<uint32_t> passWritten_{0};
};
