// The one-request HTTPS client of the cloud and VMware collectors.
#include "protocols/http/socket_http_request.h"

#include <algorithm>

#include "protocols/http/http_response_parse.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "platform/host/monotonic_clock.h"
#include "collect/collect_context.h"
#include "service/net/resolve_host.h"
#include "platform/files/owned_fd.h"
#include "service/net/socket_helpers.h"

std::string HttpsHostHeader(const std::string& host, int port) {
  return port == 443 ? host : host + ":" + std::to_string(port);
}

bool SocketHttpRequest(const std::string& host, int port, bool verify, int timeoutMs, const std::string& method,
                       const std::string& path, const HttpHeaderList& headers, const std::string& body,
                       int* status, std::string* outBody, size_t capBytes, HttpsRequestDetail* detail) {
  if (status) *status = -1;
  if (detail) *detail = HttpsRequestDetail();
  if (outBody) outBody->clear();
  if (!status || !outBody) return false;
  std::string address;
  if (!ResolveHostBounded(host, 2, std::max(timeoutMs, 2000), &address)) return false;
  int s = TcpConnectTimeout(address.c_str(), port, timeoutMs);
  if (s < 0) return false;
  COwnedFd closer(s);
  SetRecvTimeout(s, timeoutMs);
  SetSendTimeout(s, timeoutMs);
  const std::shared_ptr<SSL_CTX> ctx = SharedTlsClientContext(verify);
  if (!ctx) return false;
  SslPtr ssl = NewTlsSession(ctx.get(), s, host, verify ? host : std::string());
  if (!ssl) return false;
  if (!SslConnectWithDeadline(ssl.get(), s, timeoutMs)) {
    if (detail && verify) detail->certificateRefused = SSL_get_verify_result(ssl.get()) != X509_V_OK;
    return false;
  }

  std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + HttpsHostHeader(host, port) + "\r\n";
  for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  SslWriteAll(ssl.get(), s, request.data(), static_cast<int>(request.size()), timeoutMs);

  int64_t deadline =
      ClampDeadlineToCollect(static_cast<int64_t>(MonotonicMs()) + TimeoutAllowanceMs(timeoutMs));
  std::string response;
  char buffer[4096];
  for (;;) {
    int n = SslReadWithDeadline(ssl.get(), s, buffer, timeoutMs, deadline);
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
    if (DeadlinePassed(static_cast<int64_t>(MonotonicMs()), deadline) || response.size() >= capBytes) break;
  }
  SSL_shutdown(ssl.get());
  if (detail) detail->cut = response.size() >= capBytes;
  int code = HttpStatusCode(response.data(), static_cast<int>(response.size()));
  int start = HttpHeaderEnd(response.data(), static_cast<int>(response.size()));
  if (code <= 0 || start < 0) return false;
  *status = code;
  *outBody = HttpBodyText(response);
  return true;
}
