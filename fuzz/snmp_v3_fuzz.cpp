// Fuzz target: a datagram as the SNMPv3 reader takes it: the message parser,
// the authentication-parameter locator, the decryption of an encrypted PDU
// (DES and AES under a fixed key), the scoped PDU decoder, and the check and
// judging of a datagram as the answer awaited by an authenticating user.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/snmp/snmp_v3.h"
#include "protocols/snmp/v3/usm_auth.h"

namespace {
BerBytes FuzzPrivKey() { return BerBytes(16, 0x5c); }
}  // namespace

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
  // As the answer awaited by a request of an authenticating user: the check
  // that drops what is not that answer, then the judging of what it took.
  static const BerBytes kAuthKey(20, 0x3a);
  for (int32_t priv : {0, SnmpUsmParams::kPrivDes, SnmpUsmParams::kPrivAes128}) {
    SnmpUsmParams user;
    user.user = "fuzz";
    user.authProtocol = SnmpUsmParams::kAuthSha1;
    user.privProtocol = priv;
    snmp_v3_keyed_engine_t target;
    target.engine.engineId = "engine";
    target.authKey = kAuthKey;
    target.privKey = priv ? FuzzPrivKey() : BerBytes();
    const std::vector<OidArcs> oids;
    const snmp_v3_request_t request{&user, &target, kPduGet, &oids};
    SnmpV3Attempt attempt;
    attempt.msgId = ctx.msgId;
    attempt.requestId = 1;
    SnmpV3Answer answer;
    SnmpV3ExpectAnswer(&answer, request, attempt);
    if (SnmpV3CheckAnswer(data, n, &answer) == SnmpReplyVerdict::kAnswer) {
      snmp_v3_ctx_t out;
      SnmpV3JudgeAnswer(request, attempt, false, data, n, &answer, &out);
    }
  }
  return 0;
}
