// The user-based security model's keys (RFC 3414 A.2): a pass phrase
// stretched over 1 MiB and localised to one engine ID, and the process's
// cache of localised keys, so that the derivation runs once per engine and
// pass phrase instead of at every exchange. Not their use (usm_auth.h,
// usm_privacy.h).
#pragma once

#include <string>

#include "protocols/snmp/v3/v3_records.h"

// The key of the pass phrase localised to the engine ID with the
// authentication protocol's digest: 0, or 1 for another protocol or an
// empty pass phrase (key untouched).
int SnmpV3PasswordToKey(int protocol, const std::string& passphrase, const std::string& engineId, BerBytes* key);
// As SnmpV3PasswordToKey, from the cache when derived before.
int SnmpV3CachedKey(int protocol, const std::string& passphrase, const std::string& engineId, BerBytes* key);
// The user's keys for the target's engine from the cache: none without
// authentication, no privacy key without privacy.
void SnmpV3LocaliseKeys(const SnmpUsmParams& user, snmp_v3_keyed_engine_t* target);
