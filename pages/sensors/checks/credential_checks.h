// The WMI credential diagnoses and the envelopes of the credential checks:
// the failure word of a WMI outcome code, the sentence telling the operator
// which account was tried and what went wrong, the account a WMI check uses,
// the role re-detection's check, and the two JSON helpers the device
// controller answers with ({"ok":false,...} from a diagnosis; the source
// added to an answer that succeeded). The SNMP half is
// collectors/mgmt/snmp/snmp_failure_diagnosis.h.
#pragma once

#include <cstdint>
#include <string>

#include "inventory/credentials/credential_diagnosis.h"

struct UserCredential;

// "refused", "not_asked", "unreachable" or "no_response".
std::string WmiOutcomeWord(uint32_t code);
std::string WmiFailureSentence(uint32_t code, const std::string& reason, const std::string& account);
// Does nothing without out.
void DiagnoseWmiFailure(uint32_t code, const std::string& reason, const std::string& account,
                        CredentialDiagnosis* out);
std::string WmiAccountDescription(const UserCredential& credential, const std::string& address, bool local);
// One WMI question with the credential on the calling thread, told as a
// diagnosis.
void DiagnoseWmiRoles(const std::string& address, const UserCredential& credential, CredentialDiagnosis* out);
// {"ok":false,"error":code,"source":...,"message":...}
std::string DiagnosisErrorJson(const CredentialDiagnosis& diagnosis);
// A text beginning {"ok":true, gets "source" right after that; any other
// text comes back unchanged.
std::string WithSourceField(const std::string& json, const std::string& source);
void CredentialDiagnosisMove(CredentialDiagnosis* target, CredentialDiagnosis* source);
