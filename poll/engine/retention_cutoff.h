// The oldest time a retention of some days keeps: now - days * 86400, or 0
// (keep everything) when days is 0 or less or the result would not be
// positive.
#pragma once

#include <cstdint>

inline int64_t RetentionCutoff(int64_t days, int64_t now) {
  if (days <= 0) return 0;
  const int64_t cutoff = now - days * 86400;
  return cutoff > 0 ? cutoff : 0;
}
