// RemoteResultStore: the central's in-memory store of the latest results,
// shared by remote-probe results and push sensors. One object for the whole
// service; every operation runs under its one mutex. Keys are (probe id,
// device id, sensor type code); below a key, one slot per instance with its
// newest value and the one before. Nothing is written to disk. Not the
// routing of collections to probes (probe_central.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "poll/collect/nv_reading.h"

class RemoteResultStore {
 public:
  // A value is current for this long after it was received.
  static constexpr int64_t kMaxAgeS = 900;
  // A slot not refreshed for this long is dropped at the next pruning.
  static constexpr int64_t kKeepS = 3 * kMaxAgeS;
  static constexpr int64_t kPruneEveryS = 60;

  RemoteResultStore() = default;
  RemoteResultStore(const RemoteResultStore&) = delete;
  RemoteResultStore& operator=(const RemoteResultStore&) = delete;

  // Empties out and appends {instance, label, value} of every slot of the key
  // received at most kMaxAgeS before now, in slot order. 0 when something
  // was appended, -1 when the key is absent or nothing is current.
  int Latest(int64_t probeId, int64_t deviceId, const std::string& code, int64_t now,
             std::vector<nv_reading_t>* out);
  // Files one value received at time; a and b are the writer's own words.
  // A new instance may prune the store (at most once a minute).
  void Put(int64_t probeId, int64_t deviceId, const std::string& code, const std::string& instance,
           const std::string& label, int64_t time, int a, int b, double value);
  // Keys held (tests and figures).
  size_t KeyCount();
  // Test seam: the Unix-seconds clock of the pruning and of the far-ahead
  // check (default: the system clock).
  using ClockFn = int64_t (*)();
  void SetClockForTest(ClockFn clock) { clock_ = clock; }

 private:
  struct Value {
    std::string label;
    double value = 0;
    int64_t time = 0;
    int a = -1;
    int b = -1;
  };
  struct Slot {
    std::string instance;
    Value current;
    bool hasPrevious = false;
    Value previous;
  };
  using Key = std::tuple<int64_t, int64_t, std::string>;

  void PruneLocked(int64_t now);
  int64_t Now() const;

  std::mutex mu_;
  std::map<Key, std::vector<Slot>> entries_;
  int64_t lastPrune_ = 0;
  ClockFn clock_ = nullptr;
};
