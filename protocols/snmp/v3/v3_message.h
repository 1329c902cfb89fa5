// The SNMPv3 message on the wire (RFC 3412 with the user-based security
// model's parameters of RFC 3414): the builder of a request, signed and
// encrypted as its user asks, the discovery probe, and the readers of a
// datagram, its encrypted PDU included. Not the keys (usm_keys.h), the MAC
// (usm_auth.h), the ciphers (usm_privacy.h) nor the exchanges (snmp_v3.h).
#pragma once

#include <cstdint>

#include "protocols/snmp/v3/v3_records.h"

// The request's message for the attempt into *out: 0, or 1 when its privacy
// cannot be applied (a key too short, an unknown protocol, a cipher that
// failed).
int SnmpV3BuildMessage(const snmp_v3_request_t& request, const SnmpV3Attempt& attempt, BerBytes* out);
// The unauthenticated GET without bindings that asks an agent for its
// engine ID, boots and time.
void SnmpV3BuildDiscoveryMessage(int32_t msgId, BerBytes* out);

// 0 or 1. An encrypted PDU is kept in ctx->encryptedPdu for
// SnmpV3DecryptPdu; a plain one is decoded.
int SnmpV3ParseMessage(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx);
// The scoped PDU (context engine ID, context name, PDU) into ctx: 0 or 1.
int SnmpV3DecodeScopedPdu(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx);
// Decrypts the encrypted PDU of a parsed message with its own boots, time and
// salt, and decodes it into ctx; false when it cannot be read.
bool SnmpV3DecryptPdu(const SnmpUsmParams& user, const BerBytes& privKey, snmp_v3_ctx_t* ctx);
