// The SSH credential test: resolve the host, connect to its SSH port, run the
// handshake and a password log-in with the credential, then disconnect. It
// answers the operator's question "does this credential log in?" and runs no
// command. Not the SSH sensors.
#pragma once

#include <string>

struct CredentialTestResult;
struct UserCredential;

// The SSH test's answer: ok, status word and detail.
using SshTestResult = CredentialTestResult;

// "ok" ("authenticated"), "auth_failed" ("server refused the login") or
// "no_response" with the step that failed: "no host address", "unresolvable
// host", "port <n> unreachable", "session init failed", "SSH handshake
// failed", or "host_key_changed" when the server shows another key than the
// one ssh_known_hosts in the data home holds for it (the password is then
// not sent). Each step waits at most 3000 ms. Does nothing without an output.
void TestSshConnection(const std::string& host, const UserCredential& cred, CredentialTestResult* out);
// The same on another port; port 22 is the one operators' devices use.
void TestSshConnectionAtPort(const std::string& host, int port, const UserCredential& cred, CredentialTestResult* out);
