// Hex conversions and the SHA-256 digest text.
#include "service/text/hex_text.h"

#include "service/hash/sha256.h"

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexLower(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* b = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[b[i] >> 4]);
    out.push_back(kDigits[b[i] & 15]);
  }
  return out;
}

int HexDecode(const char* text, uint8_t out[64]) {
  if (!text || !out) return -1;
  int n = 0;
  for (size_t i = 0; text[i]; i += 2) {
    if (!text[i + 1]) return -1;
    const int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
    if (hi < 0 || lo < 0 || n >= 64) return -1;
    out[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return n;
}

std::string Sha256Hex(const std::string& text) {
  nv_sha256_ctx_t ctx;
  Sha256Init(&ctx);
  Sha256Update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  uint8_t digest[32];
  Sha256Final(&ctx, digest);
  return HexLower(digest, sizeof digest);
}
