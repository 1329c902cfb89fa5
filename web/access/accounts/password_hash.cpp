// PBKDF2 password hashes: parsing, making and constant-time verification.
#include "web/access/accounts/password_hash.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/host/random_bytes.h"
#include "service/hash/sha256.h"
#include "service/text/hex_text.h"

namespace {

void WipeBytes(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

int VerifyPasswordHash(const std::string& password, const std::string& stored) {
  char scheme[16] = {}, salt[128] = {}, hash[128] = {};
  int iterations = 0;
  if (sscanf(stored.c_str(), "%15[^$]$%d$%127[^$]$%127s", scheme, &iterations, salt, hash) < 4) return -1;
  if (strcmp(scheme, "p2s256") != 0 || iterations <= 0) return -1;
  uint8_t saltBytes[64], want[64];
  const int saltLen = HexDecode(salt, saltBytes);
  if (saltLen < 1) return -1;
  if (HexDecode(hash, want) != 32) return -1;
  uint8_t got[32];
  Pbkdf2HmacSha256(password.data(), static_cast<uint32_t>(password.size()), saltBytes,
                   static_cast<uint32_t>(saltLen), static_cast<uint32_t>(iterations), got);
  uint8_t diff = 0;
  for (int i = 0; i < 32; ++i) diff = static_cast<uint8_t>(diff | (got[i] ^ want[i]));
  WipeBytes(got, sizeof got);
  return diff == 0 ? 1 : 0;
}

int MakePasswordHash(const std::string& password, int iterations, std::string* out, std::string* reason) {
  if (!out || iterations <= 0) {
    if (reason) *reason = "no result buffer or no iteration count";
    return -1;
  }
  uint8_t salt[16];
  if (RandomBytes(salt, sizeof salt) != 0) {
    if (reason) *reason = "the system's random source gave no bytes for the salt";
    return -1;
  }
  uint8_t hash[32];
  Pbkdf2HmacSha256(password.data(), static_cast<uint32_t>(password.size()), salt, sizeof salt,
                   static_cast<uint32_t>(iterations), hash);
  *out = "p2s256$" + std::to_string(iterations) + "$" + HexLower(salt, sizeof salt) + "$" +
         HexLower(hash, sizeof hash);
  WipeBytes(hash, sizeof hash);
  return 0;
}
