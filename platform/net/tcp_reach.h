// Why a TCP connection to a host and port cannot be made, in words, for a
// client library whose own error names no cause (a connect that reports
// "(115)"): one connect attempt with a time limit, its errno read from the
// socket. Not a port scanner: one address, one port, one try.
#pragma once

#include <string>

// "" when a connection completes within timeoutMs; else "connection
// refused (nothing listens on port 9)", "no answer within 2 s", "no route to
// the host", "the name db.example could not be resolved" or another errno's
// text. err (when given) receives the connect's errno: 0 connected,
// ECONNREFUSED nothing listens, ETIMEDOUT no answer in time, -1 a name that
// did not resolve or no port.
std::string TcpReachFailure(const std::string& host, int port, int timeoutMs, int* err = nullptr);
