// The user-based security model's authentication (RFC 3414 6 and 7):
// HMAC-MD5-96 and HMAC-SHA-96 over a whole message whose 12 bytes of
// authentication parameters are zero, written into a message built and
// checked on one received. Not the keys (usm_keys.h) nor the time window
// (the exchanges', snmp_v3.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/snmp/ber.h"

// The first 12 bytes of the HMAC of the protocol's digest under key; false
// for another protocol or when the MAC cannot be made.
bool SnmpV3Hmac96(int protocol, const BerBytes& key, const uint8_t* data, size_t length, uint8_t out[12]);
// Where the message's authentication parameters lie: false when it does not
// read as a v3 message that far.
bool SnmpV3FindAuthParams(const uint8_t* message, int32_t length, int32_t* offset, int32_t* paramLength);
// Writes the MAC into a built message whose 12 parameter bytes are zero (a
// message without them, or an empty key, is left as it is).
void SnmpV3Sign(int protocol, const BerBytes& authKey, BerBytes* message);
// Whether a received message carries the MAC it should under the key,
// checked over a copy with the parameters zeroed.
bool SnmpV3MacMatches(int protocol, const BerBytes& authKey, const uint8_t* data, int32_t n);
