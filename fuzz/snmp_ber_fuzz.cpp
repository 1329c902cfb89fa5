// Fuzz target: the BER reader of v1/v2c messages and the SNMPv3 reader, over
// nested elements of arbitrary bytes, with the OID and integer decoders on
// every content read.
#include <cstddef>
#include <cstdint>

#include "protocols/snmp/ber.h"

namespace {

void Walk(const uint8_t* data, int32_t size, int depth) {
  ber_reader_t r = BerReader(data, size);
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  int32_t len = 0;
  while (BerReadTlv(r, &tag, &content, &len)) {
    BerDecodeOid(content, len);
    BerDecodeSigned(content, len);
    BerDecodeUnsigned(content, len);
    if (depth < 8 && (tag & 0x20)) Walk(content, len, depth + 1);
  }
  ber_reader_t r3 = BerReader(data, size);
  int32_t off = 0;
  while (BerReadTlvV3(r3, &tag, &off, &len)) {
    if (depth < 8 && (tag & 0x20)) Walk(data + off, len, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  Walk(data, static_cast<int32_t>(size), 0);
  return 0;
}
