// The user-based security model's privacy: DES-CBC (RFC 3414 8) and
// AES-128-CFB (RFC 3826) over a scoped PDU, each with the IV its protocol
// builds from the key, the salt and the engine's boots and time. Not the
// message around it (v3_message.h) nor the keys (usm_keys.h).
#pragma once

#include "protocols/snmp/v3/v3_records.h"

// Whether the user's messages are encrypted: with authentication, a
// privacy protocol and its key.
bool SnmpV3UsesPrivacy(const SnmpUsmParams& user, const BerBytes& privKey);
// Encrypts the request's scoped PDU in place with the attempt's salt (DES
// pads it to whole blocks first); *privParams: the 8 salt bytes the message
// carries. false when the key is short, the protocol unknown or the cipher
// failed.
bool SnmpV3EncryptScopedPdu(const snmp_v3_request_t& request, const SnmpV3Attempt& attempt, BerBytes* scoped,
                            BerBytes* privParams);
// The plain bytes of a parsed message's encrypted PDU, with the boots, time
// and salt it carries; false when they cannot be had.
bool SnmpV3DecryptScopedPdu(const SnmpUsmParams& user, const BerBytes& privKey, const snmp_v3_ctx_t& message,
                            BerBytes* plain);
