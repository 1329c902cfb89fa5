// One HTTP/1.1 request on a fresh TCP (optionally TLS) connection: the raw
// response is collected until the server closes, a size cap is reached or a
// deadline passes. No pool, no redirects, no cookies. Also the readiness
// wait that honours the thread's collection deadline and stop flags.
#pragma once

#include <cstdint>
#include <string>

struct nv_http_failure_t;

// address: IPv4 or IPv6 text to connect to; host: the SNI name (none for an
// address literal). verify: the certificate chain and host name are checked
// (used whenever a secret goes out); without it nothing is judged. The
// status code of the response, or -1 with *failure (when given) saying why;
// *response holds the raw bytes (emptied first).
int HttpExchange(const std::string& address, int port, bool useTls, const std::string& host,
                 const std::string& request, int timeoutMs, unsigned maxBytes, std::string* response,
                 bool verify = false, nv_http_failure_t* failure = nullptr);

// True when the socket is readable (or in error), or at once outside a
// collection; false when the wait ran out or a stop was requested.
bool WaitReadableInCollect(int sock, int timeoutMs, int64_t deadline);
