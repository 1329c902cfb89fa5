// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 of our own, for digests needed
// without the TLS library (password hashes, token digests, record ids).
// Not a general crypto layer: PBKDF2 gives exactly one 32-byte block, and
// nothing here allocates, fails or keeps state beyond the caller's context.
#pragma once

#include <cstdint>

struct nv_sha256_ctx_t {
  uint32_t state[8];
  uint64_t count;  // bytes fed so far
  uint8_t buffer[64];
  uint32_t fill;   // 0..63 between calls
};

void Sha256Init(nv_sha256_ctx_t* ctx);
void Sha256Update(nv_sha256_ctx_t* ctx, const void* data, uint32_t len);
void Sha256Final(nv_sha256_ctx_t* ctx, uint8_t out[32]);
void Sha256(const void* data, uint32_t len, uint8_t out[32]);
void Sha256Transform(nv_sha256_ctx_t* ctx, const uint8_t block[64]);

void HmacSha256(const void* key, uint32_t keyLen, const void* data, uint32_t len, uint8_t out[32]);

// Only the first 252 bytes of the salt are used; iterations 0 and 1 agree.
void Pbkdf2HmacSha256(const void* password, uint32_t passwordLen, const void* salt, uint32_t saltLen,
                      uint32_t iterations, uint8_t out[32]);
