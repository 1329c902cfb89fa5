// FNV-1a hashing over bytes, 32 and 64 bits, from a starting value the caller
// gives (the usual offset bases, or a fixed other start some formats use).
// Not a cryptographic hash: for keys, tags and fingerprints only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint32_t kFnv1a32Offset = 2166136261u;
constexpr uint64_t kFnv1a64Offset = 0xcbf29ce484222325ull;

// Each byte is XORed into the value, which is then multiplied by the prime
// (16777619 for 32 bits, 0x100000001b3 for 64), modulo 2^32 or 2^64.
uint32_t Fnv1a32(const void* bytes, size_t length, uint32_t value = kFnv1a32Offset);
uint64_t Fnv1a64(const void* bytes, size_t length, uint64_t value = kFnv1a64Offset);

inline uint32_t Fnv1a32(std::string_view text, uint32_t value = kFnv1a32Offset) {
  return Fnv1a32(text.data(), text.size(), value);
}
inline uint64_t Fnv1a64(std::string_view text, uint64_t value = kFnv1a64Offset) {
  return Fnv1a64(text.data(), text.size(), value);
}
