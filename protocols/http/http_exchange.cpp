// The one-request HTTP exchange and the collection-aware readiness wait.
#include "protocols/http/http_exchange.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_response_parse.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "platform/host/monotonic_clock.h"
#include "collect/collect_context.h"
#include "collect/collect_stop.h"
#include "platform/files/owned_fd.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

int StatusOf(const std::string& r) {
  return r.empty() ? -1 : HttpStatusCode(r.data(), static_cast<int>(r.size()));
}

}  // namespace

nv_http_failure_t::Kind HttpReadEnd(bool waitedOut, int err) {
  if (CollectStopRequested() || WaitWasStopped()) return nv_http_failure_t::kStopped;
  if (waitedOut || err == EAGAIN || err == EWOULDBLOCK) return nv_http_failure_t::kSlow;
  return err == 0 ? nv_http_failure_t::kClosed : nv_http_failure_t::kReset;
}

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
                 bool verify, nv_http_failure_t* failure) {
  nv_http_failure_t ignored;
  nv_http_failure_t& f = failure ? *failure : ignored;
  f = nv_http_failure_t();
  f.timeoutMs = timeoutMs;
  f.verify = verify;
  auto fail = [&](nv_http_failure_t::Kind kind, int err = 0) {
    f.kind = kind;
    f.err = err;
    return -1;
  };
  if (!response) return fail(nv_http_failure_t::kLocal);
  response->clear();
  int s = TcpConnectTimeout(address.c_str(), port, timeoutMs);
  if (s < 0) return fail(nv_http_failure_t::kConnect, errno);
  COwnedFd closer(s);
  SetRecvTimeout(s, timeoutMs);
  SetSendTimeout(s, timeoutMs);
  int64_t deadline = ClampDeadlineToCollect(Now() + TimeoutAllowanceMs(timeoutMs));
  char buffer[2048];
  // How the reading ended: kNone at the size cap, else the server's close,
  // a reset, the time-out (or the overall deadline) or a stop.
  nv_http_failure_t::Kind ended = nv_http_failure_t::kNone;
  if (useTls) {
    const std::shared_ptr<SSL_CTX> ctx = SharedTlsClientContext(verify);
    if (!ctx) return fail(nv_http_failure_t::kLocal);
    SslPtr ssl = NewTlsSession(ctx.get(), s, SniNameFor(host), verify ? host : std::string());
    if (!ssl) return fail(nv_http_failure_t::kLocal);
    bool waitedOut = false;
    if (!SslConnectWithDeadline(ssl.get(), s, timeoutMs, &waitedOut)) {
      if (CollectStopRequested() || WaitWasStopped()) return fail(nv_http_failure_t::kStopped);
      // A handshake still waiting for the server ran out of time; any other
      // end is the server's refusal of it.
      return fail(waitedOut ? nv_http_failure_t::kTlsSlow : nv_http_failure_t::kTlsHandshake);
    }
    SslWriteAll(ssl.get(), s, request.data(), static_cast<int>(request.size()), timeoutMs);
    while (response->size() < maxBytes) {
      errno = 0;
      int n = SslReadChunk(ssl.get(), s, buffer, timeoutMs, deadline, &waitedOut);
      if (n <= 0) {
        // A clean close of the TLS session is the server's close.
        ended = HttpReadEnd(n < 0 && waitedOut, n == 0 ? 0 : (errno == ECONNRESET ? ECONNRESET : 0));
        break;
      }
      response->append(buffer, static_cast<size_t>(n));
      if (DeadlinePassed(Now(), deadline)) {
        ended = nv_http_failure_t::kSlow;
        break;
      }
    }
    SSL_shutdown(ssl.get());
  } else {
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    while (response->size() < maxBytes) {
      if (!WaitReadableInCollect(s, timeoutMs, deadline)) {
        ended = HttpReadEnd(true, 0);
        break;
      }
      errno = 0;
      ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // Outside a collection the socket's receive time-out ends the wait.
        ended = HttpReadEnd(false, n < 0 ? errno : 0);
        break;
      }
      response->append(buffer, static_cast<size_t>(n));
      if (DeadlinePassed(Now(), deadline)) {
        ended = nv_http_failure_t::kSlow;
        break;
      }
    }
  }
  // Only an answer that came whole counts: its headers, and its body up to
  // its Content-Length or last chunk, uncut by a reset.
  if (!HttpAnswerWhole(*response, ended, true, &f)) return -1;
  return StatusOf(*response);
}
