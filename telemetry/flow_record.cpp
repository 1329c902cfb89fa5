// The flow record's address texts and big-endian reader.
#include "telemetry/flow_record.h"

#include <cstdio>
#include <cstring>

namespace {

// The decimal text of each byte value, its length in the last byte.
struct ByteTexts {
  char text[256][4] = {};
  constexpr ByteTexts() {
    for (unsigned v = 0; v < 256; ++v) {
      char* out = text[v];
      if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
      if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
      *out++ = static_cast<char>('0' + v % 10);
      text[v][3] = static_cast<char>(out - text[v]);
    }
  }
};
constexpr ByteTexts kByteTexts;

}  // namespace

// Put together from the byte values' texts: the listeners format two
// addresses a record, and snprintf was a tenth of a NetFlow datagram's
// decoding.
std::string Ipv4Text(const uint8_t* b) {
  char buf[16];
  char* out = buf;
  for (int i = 0; i < 4; ++i) {
    const char* t = kByteTexts.text[b[i]];
    // four bytes copied, the length's worth kept
    memcpy(out, t, 4);
    out += t[3];
    *out++ = '.';
  }
  return std::string(buf, static_cast<size_t>(out - buf - 1));
}

std::string Ipv6Text(const uint8_t* b) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
  int bestStart = -1;
  int bestLength = 1;  // a run must be two groups or longer
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

uint64_t ReadUintBE(const uint8_t* bytes, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length && i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}
