// The one-request HTTP exchange and the collection-aware readiness wait.
#include "collectors/net/http/http_exchange.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>

#include "collectors/net/http/http_response_parse.h"
#include "collectors/net/http/conn/tls_client_context.h"
#include "collectors/net/http/conn/tls_deadline_io.h"
#include "platform/host/monotonic_clock.h"
#include "poll/collect/collect_context.h"
#include "poll/collect/collect_stop.h"
#include "platform/files/owned_fd.h"
#include "service/net/socket_helpers.h"

namespace {

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

int StatusOf(const std::string& r) {
  return r.empty() ? -1 : HttpStatusCode(r.data(), static_cast<int>(r.size()));
}

}  // namespace

bool WaitReadableInCollect(int sock, int timeoutMs, int64_t deadline) {
  if (CollectSerial() == 0) return true;
  int64_t end = Now() + std::max(timeoutMs, 1);
  if (deadline > 0 && deadline < end) end = deadline;
  for (;;) {
    if (CollectStopRequested()) return false;
    int64_t left = end - Now();
    if (left <= 0) return false;
    fd_set rd;
    FD_ZERO(&rd);
    if (sock < 0 || sock >= FD_SETSIZE) return true;  // the receive reports the fault
    FD_SET(sock, &rd);
    timeval tv{};
    int64_t slice = std::min<int64_t>(left, 250);
    tv.tv_sec = static_cast<time_t>(slice / 1000);
    tv.tv_usec = static_cast<suseconds_t>((slice % 1000) * 1000);
    if (select(sock + 1, &rd, nullptr, nullptr, &tv) != 0) return true;
  }
}

int HttpExchange(const std::string& address, int port, bool useTls, const std::string& host,
                 const std::string& request, int timeoutMs, unsigned maxBytes, std::string* response,
                 bool verify) {
  if (!response) return -1;
  response->clear();
  int s = TcpConnectTimeout(address.c_str(), port, timeoutMs);
  if (s < 0) return -1;
  COwnedFd closer(s);
  SetRecvTimeout(s, timeoutMs);
  SetSendTimeout(s, timeoutMs);
  int64_t deadline = ClampDeadlineToCollect(Now() + TimeoutAllowanceMs(timeoutMs));
  char buffer[2048];
  if (useTls) {
    SslCtxPtr ctx = NewTlsClientContext(verify);
    if (!ctx) return -1;
    SslPtr ssl = NewTlsSession(ctx.get(), s, SniNameFor(host), verify ? host : std::string());
    if (!ssl) return -1;
    if (!SslConnectWithDeadline(ssl.get(), s, timeoutMs)) return -1;
    SslWriteAll(ssl.get(), s, request.data(), static_cast<int>(request.size()), timeoutMs);
    while (response->size() < maxBytes) {
      int n = SslReadChunk(ssl.get(), s, buffer, timeoutMs, deadline);
      if (n <= 0) break;
      response->append(buffer, static_cast<size_t>(n));
      if (DeadlinePassed(Now(), deadline)) break;
    }
    SSL_shutdown(ssl.get());
    return StatusOf(*response);
  }
  send(s, request.data(), request.size(), MSG_NOSIGNAL);
  while (response->size() < maxBytes) {
    if (!WaitReadableInCollect(s, timeoutMs, deadline)) break;
    ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    response->append(buffer, static_cast<size_t>(n));
    if (DeadlinePassed(Now(), deadline)) break;
  }
  return StatusOf(*response);
}
