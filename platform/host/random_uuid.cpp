// UUID texts (version 4) from the kernel's random source.
#include "platform/host/random_uuid.h"

#include <cstdint>

#include "platform/host/random_bytes.h"

int RandomUuidText(char* out, size_t size) {
  if (!out || size < 37) return -1;
  uint8_t b[16];
  if (RandomBytes(b, sizeof b) != 0) return -1;
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  size_t o = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    out[o++] = kHex[b[i] >> 4];
    out[o++] = kHex[b[i] & 15];
  }
  out[o] = '\0';
  return 0;
}
