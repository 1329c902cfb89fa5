// Address texts: the strict IPv4 and IPv6 parsers of the country lookups and
// the classes (private, loopback, link-local, multicast, reserved, public)
// given before any lookup. Not a general address parser: zones and short
// IPv4 forms are refused on purpose.
#include <cstring>

#include "flows/country/mmdb_image.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool InPrefix(const uint8_t* a, uint8_t b0, uint8_t b1, int bits) {
  const uint32_t value = (static_cast<uint32_t>(a[0]) << 8) | a[1];
  const uint32_t want = (static_cast<uint32_t>(b0) << 8) | b1;
  const uint32_t mask = bits == 0 ? 0 : (0xFFFFu << (16 - bits)) & 0xFFFFu;
  return (value & mask) == (want & mask);
}

}  // namespace

bool ParseIpv4Strict(std::string_view text, uint8_t* out) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t digits = 0;
    unsigned value = 0;
    while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(text[pos + digits - 1] - '0');
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[pos] == '0')) return false;
    out[part] = static_cast<uint8_t>(value);
    pos += digits;
  }
  return pos == text.size();
}

bool ParseIpv6Groups(std::string_view text, bool allowDotted, uint16_t* groups, int* count) {
  *count = 0;
  if (text.empty()) return true;
  size_t pos = 0;
  while (true) {
    const size_t colon = text.find(':', pos);
    const std::string_view group = text.substr(pos, colon == std::string_view::npos ? text.size() - pos : colon - pos);
    if (colon == std::string_view::npos && allowDotted && group.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (*count > 6 || !ParseIpv4Strict(group, v4)) return false;
      groups[(*count)++] = static_cast<uint16_t>((v4[0] << 8) | v4[1]);
      groups[(*count)++] = static_cast<uint16_t>((v4[2] << 8) | v4[3]);
      return true;
    }
    if (group.empty() || group.size() > 4 || *count >= 8) return false;
    unsigned value = 0;
    for (char c : group) {
      const int digit = HexDigit(c);
      if (digit < 0) return false;
      value = (value << 4) | static_cast<unsigned>(digit);
    }
    groups[(*count)++] = static_cast<uint16_t>(value);
    if (colon == std::string_view::npos) return true;
    pos = colon + 1;
  }
}

bool ParseIpv6Address(std::string_view text, uint8_t* out) {
  if (text.size() >= 3 && text.substr(text.size() - 3) == ":::" && (text.size() == 3 || text[text.size() - 4] != ':'))
    text.remove_suffix(1);
  uint16_t groups[8] = {0};
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    int count = 0;
    if (!ParseIpv6Groups(text, true, groups, &count) || count != 8) return false;
  } else {
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    uint16_t before[8], after[8];
    int nBefore = 0, nAfter = 0;
    if (!ParseIpv6Groups(text.substr(0, gap), false, before, &nBefore)) return false;
    if (!ParseIpv6Groups(text.substr(gap + 2), true, after, &nAfter)) return false;
    if (nBefore + nAfter > 7) return false;
    for (int i = 0; i < nBefore; ++i) groups[i] = before[i];
    for (int i = 0; i < nAfter; ++i) groups[8 - nAfter + i] = after[i];
  }
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
  }
  return true;
}

int Ipv4AddressClass(const uint8_t* a) {
  if (a[0] == 10 || (a[0] == 100 && (a[1] & 0xC0) == 64) || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
      (a[0] == 192 && a[1] == 168))
    return kAddressPrivate;
  if (a[0] == 127) return kAddressLoopback;
  if (a[0] == 169 && a[1] == 254) return kAddressLinkLocal;
  if (a[0] == 0 || (a[0] == 192 && a[1] == 0 && a[2] == 2) || (a[0] == 198 && (a[1] & 0xFE) == 18) ||
      (a[0] == 198 && a[1] == 51 && a[2] == 100) || (a[0] == 203 && a[1] == 0 && a[2] == 113))
    return kAddressReserved;
  if ((a[0] & 0xF0) == 224) return kAddressMulticast;
  if ((a[0] & 0xF0) == 240) return kAddressReserved;
  return kAddressPublic;
}

int MmdbLookupAddress(std::string_view text, uint8_t* out, size_t* length) {
  *length = 0;
  if (text.empty()) return kAddressUnknown;
  if (text.find(':') == std::string_view::npos) {
    uint8_t v4[4];
    if (!ParseIpv4Strict(text, v4)) return kAddressUnknown;
    const int cls = Ipv4AddressClass(v4);
    if (cls == kAddressPublic) {
      std::memcpy(out, v4, 4);
      *length = 4;
    }
    return cls;
  }
  uint8_t a[16];
  if (!ParseIpv6Address(text, a)) return kAddressUnknown;
  static const uint8_t kZero[16] = {0};
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, kZero, 16) == 0) return kAddressReserved;
  if (std::memcmp(a, kZero, 15) == 0 && a[15] == 1) return kAddressLoopback;
  const uint8_t* embedded = nullptr;
  if (std::memcmp(a, kMapped, 12) == 0) embedded = a + 12;
  else if (a[0] == 0x20 && a[1] == 0x02) embedded = a + 2;
  else if (std::memcmp(a, kNat64, 12) == 0) embedded = a + 12;
  if (embedded) {
    const int cls = Ipv4AddressClass(embedded);
    if (cls == kAddressPublic) {
      std::memcpy(out, embedded, 4);
      *length = 4;
    }
    return cls;
  }
  int cls = kAddressPublic;
  if (InPrefix(a, 0xFC, 0x00, 7)) cls = kAddressPrivate;
  else if (InPrefix(a, 0xFE, 0x80, 10)) cls = kAddressLinkLocal;
  else if (InPrefix(a, 0xFE, 0xC0, 10)) cls = kAddressReserved;
  else if (a[0] == 0xFF) cls = kAddressMulticast;
  else if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) cls = kAddressReserved;
  else if (!InPrefix(a, 0x20, 0x00, 3)) cls = kAddressReserved;
  if (cls == kAddressPublic) {
    std::memcpy(out, a, 16);
    *length = 16;
  }
  return cls;
}
