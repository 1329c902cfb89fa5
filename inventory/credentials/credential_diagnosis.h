// The outcome of checking that a device answers with the credential the
// monitoring would use: whether it did, the failure word, the sentence naming
// the credential tried and the sentence explaining the failure. Filled by the
// SNMP and WMI credential diagnoses; not the credentials themselves.
#pragma once

#include <cstdint>
#include <string>

struct CredentialDiagnosis {
  bool ok = false;
  std::string code;     // "no_response", "refused", ...; empty when ok
  std::string source;   // which credential the check used
  std::string message;  // why it failed; empty when ok
  int64_t elapsedMs = 0;
};
