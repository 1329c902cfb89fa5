// One HTTP/1.1 request on a fresh TCP (optionally TLS) connection: the raw
// response is collected until the server closes, a size cap is reached or a
// deadline passes. No pool, no redirects, no cookies. Also the readiness
// wait that honours the thread's collection deadline and stop flags, and
// how a read that gave no bytes ended.
#pragma once

#include <cstdint>
#include <string>

#include "protocols/http/http_exchange_failure.h"

// address: IPv4 or IPv6 text to connect to; host: the SNI name (none for an
// address literal). verify: the certificate chain and host name are checked
// (used whenever a secret goes out); without it nothing is judged. The
// status code of a response that came whole (HttpAnswerWhole), or -1 with
// *failure (when given) saying why, a reset or close inside the answer
// among them; *response holds the raw bytes (emptied first).
int HttpExchange(const std::string& address, int port, bool useTls, const std::string& host,
                 const std::string& request, int timeoutMs, unsigned maxBytes, std::string* response,
                 bool verify = false, nv_http_failure_t* failure = nullptr);

// How the reading of an answer ended at a read that gave no bytes: a stop
// (the thread's stop flags), the wait running out (waitedOut), the server's
// close (err 0), a reset (any other errno; EAGAIN is a receive time-out).
nv_http_failure_t::Kind HttpReadEnd(bool waitedOut, int err);

// True when the socket is readable (or in error), or at once outside a
// collection; false when the wait ran out or a stop was requested.
bool WaitReadableInCollect(int sock, int timeoutMs, int64_t deadline);
