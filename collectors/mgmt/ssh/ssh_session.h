// The SSH sensor's exchange over libssh2: the one-time library start, the
// pinned host keys of the data home's ssh_known_hosts, key files from its
// ssh_keys/ folder, and one command run on a non-blocking session under one
// deadline for the whole exchange, from the handshake to the last read of
// its output. Each call owns its socket and session.
#pragma once

#include <libssh2.h>

#include <cstdint>
#include <string>

// Starts libssh2 once per process, whichever thread comes first; false when
// it could not be started.
bool SshInitOnce();

// One exchange: session, socket, the deadline every step keeps (absolute
// MonotonicMs(); 0: none), and whether a step ran out of time (or was
// stopped).
struct SshStepContext {
  LIBSSH2_SESSION* session = nullptr;
  int sock = -1;
  int64_t deadline = 0;
  bool timedOut = false;
};

// The server's host key checked against ssh_known_hosts for "[host]:port":
// 0 known and equal, 1 not known yet, -1 a different key is recorded,
// -2 no host key or the file could not be read. *fingerprint is
// "SHA256:..." of the key the server showed.
int SshHostKeyCheck(LIBSSH2_SESSION* session, const std::string& host, int port, std::string* fingerprint);
// Records the server's key for "[host]:port" (file mode 0600) and logs it.
bool SshHostKeyRecord(LIBSSH2_SESSION* session, const std::string& host, int port);
// The reason of a changed host key.
std::string SshHostKeyChangedText(const std::string& host, int port, const std::string& fingerprint);

// Reads a private key named by a plain file name from the data home's
// ssh_keys/ folder (no '/', not starting with '.', no link, at most 64 KiB).
// Empty with *why on refusal.
std::string SshReadKeyFile(const std::string& name, std::string* why);

// The reason of a command that had not ended when the exchange's time
// (allowedMs) ran out, with the first lines of its output when it printed
// any; stillSending: output came until about the end.
std::string SshStillRunningText(const std::string& where, int64_t allowedMs, bool stillSending,
                                const std::string& output);

// The reason of a command whose output passed the 64 KiB kept, with the
// first line of it.
std::string SshTooMuchOutputText(const std::string& where, const std::string& output);

// Runs command on host:port: 0 with *output (at most 65,536 bytes) and
// *exitStatus once the command has ended and the server said its exit
// status; -1 with *why (never a secret). keyFile empty: a password login;
// else a key from ssh_keys/ with password as passphrase. The exchange ends
// timeoutMs after the connect began (sooner when the thread's wait budget
// ends first, leaving it time to close): a command still running then fails
// the run, saying what it had printed. Output past 64 KiB, a broken
// connection or a command ended by a signal fails it too.
int SshRunCommand(int port, const std::string& host, int timeoutMs, const std::string& user,
                  const std::string& password, const std::string& keyFile, const std::string& command,
                  std::string* output, int* exitStatus, std::string* why = nullptr);
