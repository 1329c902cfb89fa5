// UTF-8 validation and U+FFFD repair used before text reaches a database.
#include "storage/utf8_repair.h"

#include <cstring>

#include "service/buffer/string_buffer.h"

int utf8_check_sequence(const unsigned char* p, int32_t len, int32_t* consumed) {
  if (len <= 0) {
    *consumed = 1;
    return 0;
  }
  const unsigned char b = p[0];
  int32_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b < 0x80) {
    *consumed = 1;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b == 0xE0) {
    need = 3;
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 3;
  } else if (b == 0xED) {
    need = 3;
    hi = 0x9F;
  } else if (b == 0xF0) {
    need = 4;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 4;
  } else if (b == 0xF4) {
    need = 4;
    hi = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  for (int32_t i = 1; i < need; ++i) {
    if (i >= len) {
      *consumed = i;
      return 0;
    }
    const unsigned char c = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      *consumed = i;
      return 0;
    }
  }
  *consumed = need;
  return 1;
}

namespace {

int32_t AsciiPrefix(const char* p, int32_t len) {
  int32_t i = 0;
  while (i < len && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace

int32_t utf8_count_invalid(const char* p, int32_t len, int32_t* repairedLen) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  int32_t i = AsciiPrefix(p, len);
  int32_t bad = 0;
  int64_t outLen = i;
  while (i < len) {
    int32_t n = 0;
    if (utf8_check_sequence(u + i, len - i, &n)) {
      outLen += n;
    } else {
      ++bad;
      outLen += 3;
    }
    i += n;
  }
  if (repairedLen) *repairedLen = outLen > 2147483646 ? -1 : static_cast<int32_t>(outLen);
  return bad;
}

int32_t utf8_repair(const char* p, int32_t len, CStringBuffer* out) {
  if (AsciiPrefix(p, len) == len) return 0;
  int32_t repairedLen = 0;
  const int32_t bad = utf8_count_invalid(p, len, &repairedLen);
  if (bad == 0) return 0;
  if (repairedLen < 0) return -1;
  char* dst = out->AssignZeros(repairedLen);
  if (!dst || out->Failed()) return -1;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  int32_t i = 0, o = 0;
  while (i < len) {
    int32_t n = 0;
    if (utf8_check_sequence(u + i, len - i, &n)) {
      memcpy(dst + o, p + i, static_cast<size_t>(n));
      o += n;
    } else {
      dst[o++] = static_cast<char>(0xEF);
      dst[o++] = static_cast<char>(0xBF);
      dst[o++] = static_cast<char>(0xBD);
    }
    i += n;
  }
  dst[o] = 0;
  return bad;
}

void utf8_trim_partial_tail(char* text) {
  const int32_t len = static_cast<int32_t>(strlen(text));
  int32_t i = len;
  int32_t cont = 0;
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  if (i == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  int32_t need = 0;
  if (lead >= 0xC2 && lead <= 0xDF) need = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) need = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) need = 4;
  if (need && cont + 1 < need) text[i - 1] = 0;
}

void utf8_copy_cut(char* dst, const char* src, int32_t cap) {
  if (!src) src = "";
  const size_t n = strlen(src);
  if (n <= static_cast<size_t>(cap)) {
    memcpy(dst, src, n + 1);
    return;
  }
  memcpy(dst, src, static_cast<size_t>(cap));
  dst[cap] = 0;
  utf8_trim_partial_tail(dst);
}
