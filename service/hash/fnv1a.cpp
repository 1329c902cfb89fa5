// FNV-1a over bytes, 32 and 64 bits.
#include "service/hash/fnv1a.h"

uint32_t Fnv1a32(const void* bytes, size_t length, uint32_t value) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    value ^= p[i];
    value *= 16777619u;
  }
  return value;
}

uint64_t Fnv1a64(const void* bytes, size_t length, uint64_t value) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    value ^= p[i];
    value *= 0x100000001b3ull;
  }
  return value;
}
