// Whether a device answers SNMP with its effective credential, told in two
// sentences: which credential was tried and, when it failed, what went wrong
// (refused SNMPv3 user, or no answer). One quick probe; not the sensor
// diagnosis (snmp_diagnosis.h) nor the credential tests.
#pragma once

#include <string>

#include "inventory/credentials/credential_diagnosis.h"

struct SnmpCredential;

// The sentence naming the SNMP credential a check uses.
std::string SnmpCredentialSourceText(bool found, bool fromGlobal, bool globalScope);
// code "refused" or another; reason is the probe's own (may be empty).
std::string SnmpFailureSentence(const std::string& code, bool v3, const std::string& reason,
                                const std::string& source);
// Probes the address with the credential (or defaultCommunity when the
// credential names no community) within timeoutMs. The agent port is 161
// unless given.
void DiagnoseSnmpFailure(const SnmpCredential& credential, const std::string& address,
                         const std::string& defaultCommunity, int timeoutMs, CredentialDiagnosis* out, int port = 161);
