// The exact set of key hashes and the HyperLogLog behind it.
#include "flows/gate/distinct_count.h"

#include <cmath>

#include "service/hash/fnv1a.h"

namespace distinct_count {

constexpr int kRegisterBits = 10;
constexpr size_t kRegisters = size_t{1} << kRegisterBits;

// FNV-1a with a 64-bit finaliser, so that every bit of the hash is mixed
// (the estimate reads its leading and trailing bits).
uint64_t KeyHash(std::string_view key) {
  uint64_t h = Fnv1a64(key);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace distinct_count

using distinct_count::KeyHash;
using distinct_count::kRegisterBits;
using distinct_count::kRegisters;

bool CDistinctCount::Add(std::string_view key) {
  const uint64_t h = KeyHash(key);
  if (registers_.empty()) registers_.assign(kRegisters, 0);
  // The register of the hash's first bits keeps the longest run of zeros
  // (plus one) seen in its other bits.
  const size_t index = static_cast<size_t>(h >> (64 - kRegisterBits));
  const uint64_t rest = (h << kRegisterBits) | (uint64_t{1} << (kRegisterBits - 1));
  const uint8_t rank = static_cast<uint8_t>(__builtin_clzll(rest) + 1);
  if (rank > registers_[index]) registers_[index] = rank;
  if (overflowed_) return true;
  if (exact_.count(h) != 0) return false;
  if (exact_.size() >= kExactKeys) {
    overflowed_ = true;
    exact_.clear();
    return true;
  }
  exact_.insert(h);
  return true;
}

bool CDistinctCount::Holds(std::string_view key) const { return !overflowed_ && exact_.count(KeyHash(key)) != 0; }

int64_t CDistinctCount::Count() const {
  if (!overflowed_) return static_cast<int64_t>(exact_.size());
  double sum = 0;
  size_t zeros = 0;
  for (uint8_t r : registers_) {
    sum += std::ldexp(1.0, -static_cast<int>(r));
    if (r == 0) ++zeros;
  }
  const double m = static_cast<double>(kRegisters);
  double estimate = 0.7213 / (1.0 + 1.079 / m) * m * m / sum;
  // Few keys for the registers: linear counting of the empty ones.
  if (estimate <= 2.5 * m && zeros > 0) estimate = m * std::log(m / static_cast<double>(zeros));
  return static_cast<int64_t>(std::llround(estimate));
}

void CDistinctCount::Clear() {
  exact_.clear();
  registers_.clear();
  overflowed_ = false;
}
