// Whether a Windows host answers WMI with a credential: a fixed one-off
// sensor (FreePhysicalMemory of Win32_OperatingSystem) run through the "wmi"
// collector on the calling console thread, under a collection deadline of
// 8000 ms. The thread's WMI outcome keeps the failure's HRESULT and whether
// the connection was local (a local connection carries no stored
// credential). Not the WMI sensors' own runs.
#pragma once

#include <string>

struct UserCredential;
struct CredentialTestResult;

// ok with "ok" and "Win32_OperatingSystem answered" (or the local-machine
// sentence when the credential's user was not sent), else "no_response"
// with the run's explanation.
void TestWmiCredential(const std::string& host, const UserCredential& credential, CredentialTestResult* result);
