// The v3 message's builder and readers.
#include "protocols/snmp/v3/v3_message.h"

#include <string>
#include <utility>
#include <vector>

#include "protocols/snmp/v3/usm_auth.h"
#include "protocols/snmp/v3/usm_privacy.h"

namespace {

BerBytes Pdu(uint8_t tag, int32_t requestId, const std::vector<OidArcs>* oids) {
  BerBytes list;
  if (oids != nullptr) {
    for (const OidArcs& o : *oids) {
      BerBytes vb = BerAppendOid(o);
      BerJoin(vb, BerBytes{kBerNull, 0x00});
      BerJoin(list, BerAppendTlv(kBerSequence, vb));
    }
  }
  BerBytes pdu = BerAppendInteger(requestId);
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendTlv(kBerSequence, list));
  return BerAppendTlv(tag, pdu);
}

}  // namespace

int SnmpV3BuildMessage(const snmp_v3_request_t& request, const SnmpV3Attempt& attempt, BerBytes* out) {
  const SnmpUsmParams& user = *request.user;
  const snmp_v3_keyed_engine_t& target = *request.target;
  const snmp_v3_engine_t& engine = target.engine;
  BerBytes scoped = BerAppendOctetText(engine.engineId);
  BerJoin(scoped, BerAppendOctetText(""));
  BerJoin(scoped, Pdu(request.pduTag, attempt.requestId, request.oids));
  scoped = BerAppendTlv(kBerSequence, scoped);

  const bool priv = SnmpV3UsesPrivacy(user, target.privKey);
  BerBytes privParams;
  BerBytes scopedField;
  if (priv) {
    if (!SnmpV3EncryptScopedPdu(request, attempt, &scoped, &privParams)) return 1;
    scopedField = BerAppendOctetBytes(scoped.data(), scoped.size());
  } else {
    scopedField = std::move(scoped);
  }

  uint8_t flags = 0x04;
  if (user.authProtocol != 0) flags |= 0x01;
  if (priv) flags |= 0x02;
  BerBytes global = BerAppendInteger(attempt.msgId);
  BerJoin(global, BerAppendInteger(65507));
  BerJoin(global, BerAppendOctetBytes(&flags, 1));
  BerJoin(global, BerAppendInteger(3));

  BerBytes usm = BerAppendOctetText(engine.engineId);
  BerJoin(usm, BerAppendInteger(engine.boots));
  BerJoin(usm, BerAppendInteger(engine.time));
  BerJoin(usm, BerAppendOctetText(user.user));
  const uint8_t zeros[12] = {0};
  BerJoin(usm, user.authProtocol != 0 ? BerAppendOctetBytes(zeros, 12) : BerAppendOctetBytes(nullptr, 0));
  BerJoin(usm, BerAppendOctetBytes(privParams.data(), privParams.size()));
  BerBytes usmSeq = BerAppendTlv(kBerSequence, usm);

  BerBytes msg = BerAppendInteger(3);
  BerJoin(msg, BerAppendTlv(kBerSequence, global));
  BerJoin(msg, BerAppendOctetBytes(usmSeq.data(), usmSeq.size()));
  BerJoin(msg, scopedField);
  *out = BerAppendTlv(kBerSequence, msg);

  if (user.authProtocol != 0) SnmpV3Sign(user.authProtocol, target.authKey, out);
  return 0;
}

void SnmpV3BuildDiscoveryMessage(int32_t msgId, BerBytes* out) {
  const SnmpUsmParams nobody;
  snmp_v3_keyed_engine_t unknown;
  const snmp_v3_request_t request{&nobody, &unknown, kPduGet, nullptr};
  SnmpV3BuildMessage(request, SnmpV3Attempt{.requestId = 1, .msgId = msgId}, out);
}

int SnmpV3DecodeScopedPdu(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx) {
  ber_reader_t r = BerReader(bytes, length);
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || !BerReadTlvV3(r, &tag, &off, &len)) return 1;
  int32_t pduStart = r.pos;
  if (!BerReadTlvV3(r, &tag, &off, &len)) return 1;
  BerBytes wrapped = BerAppendInteger(1);
  BerJoin(wrapped, BerAppendOctetText(""));
  wrapped.insert(wrapped.end(), bytes + pduStart, bytes + off + len);
  wrapped = BerAppendTlv(kBerSequence, wrapped);
  if (SnmpDecodeMessage(wrapped.data(), static_cast<int32_t>(wrapped.size()), &ctx->requestId, &ctx->errorStatus,
                        &ctx->varbinds, &ctx->pduTag) != 0) {
    return 1;
  }
  ctx->report = ctx->pduTag == kPduReport ? 1 : 0;
  return 0;
}

int SnmpV3ParseMessage(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx) {
  if (bytes == nullptr || ctx == nullptr) return 1;
  ber_reader_t r = BerReader(bytes, length);
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || tag != kBerSequence) return 1;
  ber_reader_t m{bytes, off + len, off};
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerInteger) return 1;
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerSequence) return 1;
  ber_reader_t g{bytes, off + len, off};
  if (!BerReadTlvV3(g, &tag, &off, &len) || tag != kBerInteger) return 1;
  ctx->msgId = static_cast<int32_t>(BerDecodeSigned64(bytes + off, len));
  if (!BerReadTlvV3(g, &tag, &off, &len)) return 1;
  if (!BerReadTlvV3(g, &tag, &off, &len) || tag != kBerOctetString) return 1;
  uint8_t flags = len > 0 ? bytes[off] : 0;
  ctx->authFlag = (flags & 0x01) ? 1 : 0;
  ctx->privFlag = (flags & 0x02) ? 1 : 0;
  if (!BerReadTlvV3(g, &tag, &off, &len)) return 1;
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerOctetString) return 1;
  ber_reader_t sp{bytes, off + len, off};
  if (!BerReadTlvV3(sp, &tag, &off, &len) || tag != kBerSequence) return 1;
  ber_reader_t s{bytes, off + len, off};
  int32_t offs[6];
  int32_t lens[6];
  for (int i = 0; i < 6; ++i) {
    if (!BerReadTlvV3(s, &tag, &offs[i], &lens[i])) return 1;
  }
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(bytes + offs[i]), static_cast<size_t>(lens[i])); };
  ctx->engineId = text(0);
  ctx->engineBoots = static_cast<int32_t>(BerDecodeSigned64(bytes + offs[1], lens[1]));
  ctx->engineTime = static_cast<int32_t>(BerDecodeSigned64(bytes + offs[2], lens[2]));
  ctx->userName = text(3);
  ctx->authParams.assign(bytes + offs[4], bytes + offs[4] + lens[4]);
  ctx->privParams.assign(bytes + offs[5], bytes + offs[5] + lens[5]);
  if (!BerReadTlvV3(m, &tag, &off, &len)) return 1;
  if (ctx->privFlag) {
    if (tag != kBerOctetString) return 1;
    ctx->encryptedPdu.assign(bytes + off, bytes + off + len);
    return 0;
  }
  if (tag != kBerSequence) return 1;
  return SnmpV3DecodeScopedPdu(bytes + off, len, ctx);
}

bool SnmpV3DecryptPdu(const SnmpUsmParams& user, const BerBytes& privKey, snmp_v3_ctx_t* ctx) {
  BerBytes plain;
  if (!SnmpV3DecryptScopedPdu(user, privKey, *ctx, &plain)) return false;
  ber_reader_t r = BerReader(plain.data(), static_cast<int32_t>(plain.size()));
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || tag != kBerSequence) return false;
  ctx->encryptedPdu.clear();
  return SnmpV3DecodeScopedPdu(plain.data() + off, len, ctx) == 0;
}
