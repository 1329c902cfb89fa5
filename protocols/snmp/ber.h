// The BER layer of the SNMP engine: encoders and decoders for the definite-
// length, one-byte-tag subset of ASN.1 BER that SNMP messages use, and the
// OID text and comparison helpers. Not SNMP messages (see snmp_message.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using BerBytes = std::vector<uint8_t>;
using OidArcs = std::vector<uint32_t>;

constexpr uint8_t kBerInteger = 0x02;
constexpr uint8_t kBerOctetString = 0x04;
constexpr uint8_t kBerNull = 0x05;
constexpr uint8_t kBerOid = 0x06;
constexpr uint8_t kBerSequence = 0x30;

// A reader over bytes it does not own; reading an element moves pos past it.
struct ber_reader_t {
  const uint8_t* data = nullptr;
  int32_t len = 0;
  int32_t pos = 0;
};

inline ber_reader_t BerReader(const uint8_t* data, int32_t len) { return ber_reader_t{data, len, 0}; }

BerBytes BerAppendTlv(uint8_t tag, const BerBytes& content);
BerBytes BerAppendTlv(uint8_t tag, const uint8_t* content, size_t count);
BerBytes BerAppendInteger(int64_t value);
void BerAppendSubId(BerBytes& buffer, uint32_t value);
BerBytes BerAppendOid(const OidArcs& arcs);
BerBytes BerAppendOctetString(const std::string& text);
BerBytes BerAppendOctetText(const std::string& text);
BerBytes BerAppendOctetBytes(const uint8_t* bytes, size_t count);
// Appends src to dst.
void BerJoin(BerBytes& dst, const BerBytes& src);

// v1/v2c reader: the length byte 0x80 reads as an empty element. Inline:
// every decoder of a message calls it for each element.
inline bool BerReadTlv(ber_reader_t& r, uint8_t* tag, const uint8_t** content, int32_t* length) {
  if (r.data == nullptr || r.pos < 0 || r.pos >= r.len) return false;
  int32_t p = r.pos;
  const uint8_t t = r.data[p++];
  if (p >= r.len) return false;
  const uint8_t l = r.data[p++];
  uint64_t len = l;
  if (l >= 0x80) {
    const int n = l & 0x7F;
    if (n > 4 || r.len - p < n) return false;
    len = 0;
    for (int i = 0; i < n; ++i) len = (len << 8) | r.data[p++];
  }
  if (len > static_cast<uint64_t>(r.len - p)) return false;
  if (tag) *tag = t;
  if (content) *content = r.data + p;
  if (length) *length = static_cast<int32_t>(len);
  r.pos = p + static_cast<int32_t>(len);
  return true;
}
// v3 reader: the content's offset from the start of the reader's bytes; 0x80
// is rejected.
bool BerReadTlvV3(ber_reader_t& reader, uint8_t* tag, int32_t* offset, int32_t* length);

int64_t BerDecodeSigned(const uint8_t* bytes, int32_t count);
int64_t BerDecodeSigned64(const uint8_t* bytes, int32_t count);
uint64_t BerDecodeUnsigned(const uint8_t* bytes, int32_t count);
OidArcs BerDecodeOid(const uint8_t* bytes, int32_t count);

OidArcs ParseOidText(const std::string& text);
std::string FormatOid(const OidArcs& arcs);
bool OidInSubtree(const OidArcs& name, const OidArcs& prefix);
std::string OidSuffixAfterPrefix(const OidArcs& name, const OidArcs& prefix);
// Lexicographic order of arcs: -1, 0 or 1.
int OidCompare(const OidArcs& a, const OidArcs& b);
