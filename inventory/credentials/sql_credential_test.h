// The SQL credential test: one log-in to a MySQL or MariaDB server with a
// credential, closed at once, and its outcome for the operator. It touches
// neither the product database nor the stored credentials. Not the SQL
// sensors.
#pragma once

#include <cstdint>
#include <string>

struct UserCredential;

// The outcome of a credential test (the WMI test fills the same record).
struct CredentialTestResult {
  bool ok = false;
  std::string status;   // "ok" or "no_response"
  std::string message;  // one sentence for the operator
};

// Logs in to host on port 3306 within a 3-second connection time-out. Does
// nothing without an output.
void SqlCredentialTest(const std::string& host, const UserCredential& cred, CredentialTestResult* out);
// The same on another port; for tests, whose servers do not listen on 3306.
void SqlCredentialTestAtPort(const std::string& host, int32_t port, const UserCredential& cred,
                             CredentialTestResult* out);
