// How many different keys (the unknown flow senders of one minute, the
// senders dropped from the gate's full map) were seen, in bounded memory: exact up to kExactKeys keys, then an estimate
// from a HyperLogLog of 1024 registers (a standard error of about 3 %). Not
// thread-safe; the flow gate holds it under its lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

class CDistinctCount {
 public:
  static constexpr size_t kExactKeys = 1024;

  // True when the key was not seen before -- or, once the exact keys
  // overflowed, when that can no longer be told.
  bool Add(std::string_view key);
  // The keys seen: exact, or estimated once Estimated().
  int64_t Count() const;
  bool Estimated() const { return overflowed_; }
  // True when the key is one of the exact keys seen; false for one never
  // seen, and for every key once the exact keys overflowed.
  bool Holds(std::string_view key) const;
  void Clear();

 private:
  std::unordered_set<uint64_t> exact_;
  std::vector<uint8_t> registers_;
  bool overflowed_ = false;
};
