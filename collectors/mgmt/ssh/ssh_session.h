// The SSH sensor's exchange over libssh2: one command run on a non-blocking
// session under one deadline for the whole exchange, from the handshake to
// the last read of its output, logged in with a password or a key of
// ssh_keys/ and held to the host key pinned in ssh_known_hosts. Each call
// owns its socket and session. Also the one-time library start. Not the
// host-key store (ssh_known_hosts.h), the key files (ssh_key_file.h) nor the
// sensor's settings and reading (ssh_collector.h).
#pragma once

#include <string>

// Starts libssh2 once per process, whichever thread comes first; false when
// it could not be started.
bool SshInitOnce();

// One command to run: where, as whom, what, and the time the whole
// exchange may take.
struct ssh_command_request_t {
  std::string host;
  int port = 22;
  std::string user;
  std::string password;  // the login's; with a key file, the key's passphrase
  std::string keyFile;   // empty: a password login; else a file of ssh_keys/
  std::string command;
  int timeoutMs = 8000;
};

// What came of a command: its output (at most 65,536 bytes) and the exit
// status the server said (-1: none).
struct ssh_command_result_t {
  std::string output;
  int exitStatus = -1;
};

// Runs the request's command: 0 with *result once the command has ended and
// the server said its exit status; -1 with *why (never a secret) and no
// exit status, the output holding what was read before it failed. The
// exchange ends timeoutMs after the connect began (sooner when the thread's
// wait budget ends first, leaving it time to close): a command still
// running then fails the run, saying what it had printed. Output past
// 64 KiB, a broken connection or a command ended by a signal fails it too.
int SshRunCommand(const ssh_command_request_t& request, ssh_command_result_t* result, std::string* why);
