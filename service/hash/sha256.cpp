// SHA-256 as published (FIPS 180-4), HMAC over it (RFC 2104) and one-block
// PBKDF2 with HMAC-SHA256 (RFC 8018). Contexts live on the caller's stack.
#include "service/hash/sha256.h"

#include <cstring>

namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr uint32_t kBlock = 64;
constexpr uint32_t kSaltMax = 252;

// Wipes key material from the stack once it is no longer needed.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

void Sha256Init(nv_sha256_ctx_t* ctx) {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(ctx->state, kInit, sizeof kInit);
  ctx->count = 0;
  ctx->fill = 0;
}

void Sha256Transform(nv_sha256_ctx_t* ctx, const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
           (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + kK[i] + w[i];
    uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
  ctx->state[5] += f;
  ctx->state[6] += g;
  ctx->state[7] += h;
}

void Sha256Update(nv_sha256_ctx_t* ctx, const void* data, uint32_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->count += len;
  if (ctx->fill > 0) {
    uint32_t take = kBlock - ctx->fill;
    if (take > len) take = len;
    memcpy(ctx->buffer + ctx->fill, p, take);
    ctx->fill += take;
    p += take;
    len -= take;
    if (ctx->fill < kBlock) return;
    Sha256Transform(ctx, ctx->buffer);
    ctx->fill = 0;
  }
  while (len >= kBlock) {  // whole blocks straight from the caller's bytes
    Sha256Transform(ctx, p);
    p += kBlock;
    len -= kBlock;
  }
  if (len > 0) {
    memcpy(ctx->buffer, p, len);
    ctx->fill = len;
  }
}

void Sha256Final(nv_sha256_ctx_t* ctx, uint8_t out[32]) {
  const uint64_t bits = ctx->count * 8;
  ctx->buffer[ctx->fill++] = 0x80;
  if (ctx->fill > 56) {
    memset(ctx->buffer + ctx->fill, 0, kBlock - ctx->fill);
    Sha256Transform(ctx, ctx->buffer);
    ctx->fill = 0;
  }
  memset(ctx->buffer + ctx->fill, 0, 56 - ctx->fill);
  for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha256Transform(ctx, ctx->buffer);
  ctx->fill = 0;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
  }
}

void Sha256(const void* data, uint32_t len, uint8_t out[32]) {
  nv_sha256_ctx_t ctx;
  Sha256Init(&ctx);
  Sha256Update(&ctx, data, len);
  Sha256Final(&ctx, out);
}

void HmacSha256(const void* key, uint32_t keyLen, const void* data, uint32_t len, uint8_t out[32]) {
  uint8_t k[kBlock] = {};
  if (keyLen > kBlock)
    Sha256(key, keyLen, k);
  else if (keyLen > 0)
    memcpy(k, key, keyLen);
  uint8_t pad[kBlock];
  uint8_t inner[32];
  nv_sha256_ctx_t ctx;

  for (uint32_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  Sha256Init(&ctx);
  Sha256Update(&ctx, pad, kBlock);
  Sha256Update(&ctx, data, len);
  Sha256Final(&ctx, inner);

  for (uint32_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  Sha256Init(&ctx);
  Sha256Update(&ctx, pad, kBlock);
  Sha256Update(&ctx, inner, sizeof inner);
  Sha256Final(&ctx, out);

  Wipe(k, sizeof k);
  Wipe(pad, sizeof pad);
  Wipe(inner, sizeof inner);
  Wipe(&ctx, sizeof ctx);
}

void Pbkdf2HmacSha256(const void* password, uint32_t passwordLen, const void* salt, uint32_t saltLen,
                      uint32_t iterations, uint8_t out[32]) {
  if (saltLen > kSaltMax) saltLen = kSaltMax;
  uint8_t first[kSaltMax + 4];
  if (saltLen > 0) memcpy(first, salt, saltLen);
  first[saltLen] = 0;  // block index 1, big-endian
  first[saltLen + 1] = 0;
  first[saltLen + 2] = 0;
  first[saltLen + 3] = 1;

  uint8_t u[32];
  HmacSha256(password, passwordLen, first, saltLen + 4, u);
  memcpy(out, u, sizeof u);
  for (uint32_t n = 1; n < iterations; ++n) {
    HmacSha256(password, passwordLen, u, sizeof u, u);
    for (int i = 0; i < 32; ++i) out[i] ^= u[i];
  }
  Wipe(u, sizeof u);
  Wipe(first, sizeof first);
}
