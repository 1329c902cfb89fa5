// BER encoders, decoders and OID helpers of the SNMP engine.
#include "protocols/snmp/ber.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

void AppendLength(BerBytes& out, size_t len) {
  if (len < 128) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  uint8_t bytes[8];
  int n = 0;
  while (len > 0) {
    bytes[n++] = static_cast<uint8_t>(len & 0xFF);
    len >>= 8;
  }
  out.push_back(static_cast<uint8_t>(0x80 + n));
  while (n > 0) out.push_back(bytes[--n]);
}

}  // namespace

BerBytes BerAppendTlv(uint8_t tag, const uint8_t* content, size_t count) {
  BerBytes out;
  out.reserve(count + 6);
  out.push_back(tag);
  AppendLength(out, count);
  if (count > 0) out.insert(out.end(), content, content + count);
  return out;
}

BerBytes BerAppendTlv(uint8_t tag, const BerBytes& content) { return BerAppendTlv(tag, content.data(), content.size()); }

BerBytes BerAppendInteger(int64_t value) {
  uint8_t b[8];
  uint64_t u = static_cast<uint64_t>(value);
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(u & 0xFF);
    u >>= 8;
  }
  int start = 0;
  while (start < 7) {
    if (b[start] == 0x00 && (b[start + 1] & 0x80) == 0) {
      ++start;
    } else if (b[start] == 0xFF && (b[start + 1] & 0x80) != 0) {
      ++start;
    } else {
      break;
    }
  }
  return BerAppendTlv(kBerInteger, b + start, static_cast<size_t>(8 - start));
}

void BerAppendSubId(BerBytes& buffer, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value > 0);
  while (n > 1) buffer.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  buffer.push_back(groups[0]);
}

BerBytes BerAppendOid(const OidArcs& arcs) {
  BerBytes content;
  if (arcs.size() >= 2) {
    BerAppendSubId(content, 40u * arcs[0] + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) BerAppendSubId(content, arcs[i]);
  }
  return BerAppendTlv(kBerOid, content);
}

BerBytes BerAppendOctetString(const std::string& text) { return BerAppendOctetText(text); }

BerBytes BerAppendOctetText(const std::string& text) {
  return BerAppendTlv(kBerOctetString, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

BerBytes BerAppendOctetBytes(const uint8_t* bytes, size_t count) { return BerAppendTlv(kBerOctetString, bytes, count); }

void BerJoin(BerBytes& dst, const BerBytes& src) { dst.insert(dst.end(), src.begin(), src.end()); }

bool BerReadTlvV3(ber_reader_t& r, uint8_t* tag, int32_t* offset, int32_t* length) {
  if (r.data == nullptr || r.pos < 0 || r.pos > r.len || r.len - r.pos < 2) return false;
  int32_t p = r.pos;
  uint8_t t = r.data[p++];
  uint8_t l = r.data[p++];
  uint64_t len = l;
  if (l >= 0x80) {
    int n = l & 0x7F;
    if (n == 0 || n > 4 || r.len - p < n) return false;
    len = 0;
    for (int i = 0; i < n; ++i) len = (len << 8) | r.data[p++];
  }
  if (len > static_cast<uint64_t>(r.len - p)) return false;
  if (tag) *tag = t;
  if (offset) *offset = p;
  if (length) *length = static_cast<int32_t>(len);
  r.pos = p + static_cast<int32_t>(len);
  return true;
}

int64_t BerDecodeSigned(const uint8_t* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  uint64_t v = (bytes[0] & 0x80) ? ~uint64_t{0} : 0;
  for (int32_t i = 0; i < count; ++i) v = (v << 8) | bytes[i];
  return static_cast<int64_t>(v);
}

int64_t BerDecodeSigned64(const uint8_t* bytes, int32_t count) { return BerDecodeSigned(bytes, count); }

uint64_t BerDecodeUnsigned(const uint8_t* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  uint64_t v = 0;
  for (int32_t i = 0; i < count; ++i) v = (v << 8) | bytes[i];
  return v;
}

OidArcs BerDecodeOid(const uint8_t* bytes, int32_t count) {
  OidArcs arcs;
  if (bytes == nullptr || count <= 0) return arcs;
  // One allocation: the sub-identifiers are counted first (the first one
  // stands for two arcs).
  size_t subs = 0;
  for (int32_t i = 0; i < count; ++i) subs += (bytes[i] & 0x80) == 0 ? 1 : 0;
  if (subs == 0) return arcs;
  arcs.reserve(subs + 1);
  uint32_t acc = 0;
  bool first = true;
  for (int32_t i = 0; i < count; ++i) {
    acc = (acc << 7) | (bytes[i] & 0x7F);
    if ((bytes[i] & 0x80) != 0) continue;
    if (first) {
      first = false;
      const uint32_t top = acc >= 80 ? 2 : acc >= 40 ? 1 : 0;
      arcs.push_back(top);
      arcs.push_back(acc - 40 * top);
    } else {
      arcs.push_back(acc);
    }
    acc = 0;
  }
  return arcs;
}

OidArcs ParseOidText(const std::string& text) {
  OidArcs arcs;
  const char* p = text.c_str();
  while (*p != '\0') {
    while (*p == '.') ++p;
    if (*p == '\0') break;
    // strtoul: a negated non-zero number lies beyond 32 bits and saturates.
    const char* q = p;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f' || *q == '\v') ++q;
    bool negative = *q == '-';
    errno = 0;
    unsigned long long v = std::strtoull(negative ? q + 1 : q, nullptr, 10);
    if (errno == ERANGE || v > 0xFFFFFFFFull || (negative && v != 0)) v = 0xFFFFFFFFull;
    arcs.push_back(static_cast<uint32_t>(v));
    while (*p != '\0' && *p != '.') ++p;
  }
  return arcs;
}

std::string FormatOid(const OidArcs& arcs) {
  std::string out;
  out.reserve(arcs.size() * 4);
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(arcs[i]);
  }
  return out;
}

bool OidInSubtree(const OidArcs& name, const OidArcs& prefix) {
  return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

std::string OidSuffixAfterPrefix(const OidArcs& name, const OidArcs& prefix) {
  if (name.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), name.begin())) return {};
  return FormatOid(OidArcs(name.begin() + static_cast<long>(prefix.size()), name.end()));
}

int OidCompare(const OidArcs& a, const OidArcs& b) {
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) return -1;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) return 1;
  return 0;
}
