// The pinned SSH host keys of the data home's ssh_known_hosts: a server's
// key checked against the key recorded for "[host]:port", the first key of
// a server recorded once its login succeeded, and the reason a changed key
// gives. One lock for the file in the process. Not the exchange that shows
// the key (ssh_session.h).
#pragma once

#include <libssh2.h>

#include <string>

// The server's host key checked against ssh_known_hosts for "[host]:port":
// 0 known and equal, 1 not known yet, -1 a different key is recorded,
// -2 no host key or the file could not be read. *fingerprint is
// "SHA256:..." of the key the server showed.
int SshHostKeyCheck(LIBSSH2_SESSION* session, const std::string& host, int port, std::string* fingerprint);
// Records the server's key for "[host]:port" (file mode 0600) and logs it.
bool SshHostKeyRecord(LIBSSH2_SESSION* session, const std::string& host, int port);
// The reason of a changed host key.
std::string SshHostKeyChangedText(const std::string& host, int port, const std::string& fingerprint);
