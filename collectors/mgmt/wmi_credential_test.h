// Whether a Windows host answers WMI with a credential: one small query
// (Win32_OperatingSystem) over the installed WMI client on the calling
// thread. The thread's WMI outcome keeps the failure code and whether the
// connection was local (a local connection carries no stored credential).
// Not the WMI collector.
#pragma once

#include <string>

struct UserCredential;

struct WmiCredentialTestResult {
  bool ok = false;
  std::string code;     // "ok" or "no_response"
  std::string message;  // "Win32_OperatingSystem answered" or the failure reason
};

void TestWmiCredential(const std::string& address, const UserCredential& credential, WmiCredentialTestResult* out);
