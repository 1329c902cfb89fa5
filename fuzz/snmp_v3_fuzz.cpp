// Fuzz target: a datagram as the SNMPv3 reader takes it: the message parser,
// the authentication-parameter locator, the decryption of an encrypted PDU
// (DES and AES under a fixed key) and the scoped PDU decoder.
#include <cstddef>
#include <cstdint>

#include "protocols/snmp/snmp_v3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  const int32_t n = static_cast<int32_t>(size);
  snmp_v3_ctx_t ctx;
  if (SnmpV3ParseMessage(data, n, &ctx) == 0 && ctx.privFlag) {
    static const BerBytes kKey(20, 0x5c);
    for (int32_t priv : {SnmpUsmParams::kPrivDes, SnmpUsmParams::kPrivAes128}) {
      SnmpUsmParams user;
      user.authProtocol = SnmpUsmParams::kAuthSha1;
      user.privProtocol = priv;
      snmp_v3_ctx_t copy = ctx;
      SnmpV3DecryptPdu(user, kKey, &copy);
    }
  }
  int32_t off = 0;
  int32_t len = 0;
  SnmpV3FindAuthParams(data, n, &off, &len);
  snmp_v3_ctx_t scoped;
  SnmpV3DecodeScopedPdu(data, n, &scoped);
  return 0;
}
