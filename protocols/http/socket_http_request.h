// The HTTPS request of the cloud and VMware collectors: one request per
// connection, HTTP/1.1 over TLS, every wait bounded by the time-out and the
// thread's collection deadline. Not the plain-or-TLS exchange of the token
// flows (see http_exchange.h).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct HttpsRequestDetail {
  bool cut = false;
  bool certificateRefused = false;
};

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The Host header's value: the host, with ":port" unless the port is 443.
std::string HttpsHostHeader(const std::string& host, int port);

// Sends method path with the headers, a Content-Length and the body to
// host:port (host is the SNI name; the Host header is HttpsHostHeader).
// verify: the chain against the system roots and the host name are checked.
// True with *status and *body (chunked coding removed) when a status line
// and a header block arrived; *status is -1 and *body empty otherwise. An
// answer is read up to capBytes; *detail (when given) tells whether it
// reached the cap, so that a caller can refuse a list that may be
// incomplete, and whether the handshake failed on the peer's certificate.
bool SocketHttpRequest(const std::string& host, int port, bool verify, int timeoutMs, const std::string& method,
                       const std::string& path, const HttpHeaderList& headers, const std::string& body,
                       int* status, std::string* outBody, size_t capBytes = 262144,
                       HttpsRequestDetail* detail = nullptr);
