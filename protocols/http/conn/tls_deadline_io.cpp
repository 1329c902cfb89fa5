// TLS I/O bounded by time-outs, deadlines and the thread's stop check.
#include "protocols/http/conn/tls_deadline_io.h"

#include <fcntl.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>

#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"

namespace {

int64_t EndAfter(int timeoutMs) {
  return timeoutMs > 0 ? static_cast<int64_t>(MonotonicMs()) + timeoutMs : 0;
}

// The failed call only waited for the socket: its wait ran out or stopped.
bool WantsToWait(SSL* ssl, int result) {
  const int err = SSL_get_error(ssl, result);
  return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
}

}  // namespace

bool SslWaitRetry(SSL* ssl, int result, int sock, int64_t ownEnd, int64_t deadline) {
  int err = SSL_get_error(ssl, result);
  int wanted;
  if (err == SSL_ERROR_WANT_READ)
    wanted = 1;
  else if (err == SSL_ERROR_WANT_WRITE)
    wanted = 2;
  else
    return false;
  int ms = 0;
  if (ownEnd > 0) {
    int64_t left = ownEnd - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) return false;
    ms = static_cast<int>(std::min<int64_t>(left, INT_MAX));
  }
  if (deadline > 0 && deadline <= static_cast<int64_t>(MonotonicMs())) return false;
  int ready = 0;
  return SocketWait(sock, wanted, ms, deadline, &ready) == 1;
}

bool SslConnectWithDeadline(SSL* ssl, int sock, int timeoutMs, bool* waitedOut) {
  if (waitedOut) *waitedOut = false;
  if (!ssl || sock < 0) return false;
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int64_t end = EndAfter(timeoutMs);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) return true;
    if (!SslWaitRetry(ssl, rc, sock, end, 0)) {
      if (waitedOut) *waitedOut = WantsToWait(ssl, rc);
      return false;
    }
  }
}

int SslReadBounded(SSL* ssl, int sock, char* buffer, int size, int timeoutMs, int64_t deadline, bool* waitedOut) {
  if (waitedOut) *waitedOut = false;
  if (!ssl || !buffer || size <= 0) return -1;
  int64_t end = EndAfter(timeoutMs);
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(ssl, buffer, size);
    if (n > 0) return n;
    if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!SslWaitRetry(ssl, n, sock, end, deadline)) {
      if (waitedOut) *waitedOut = WantsToWait(ssl, n);
      return -1;
    }
  }
}

int SslReadWithDeadline(SSL* ssl, int sock, char* buffer4096, int timeoutMs, int64_t deadline) {
  return SslReadBounded(ssl, sock, buffer4096, 4096, timeoutMs, deadline);
}

int SslReadChunk(SSL* ssl, int sock, char* buffer2048, int timeoutMs, int64_t deadline, bool* waitedOut) {
  return SslReadBounded(ssl, sock, buffer2048, 2048, timeoutMs, deadline, waitedOut);
}

bool SslWriteAll(SSL* ssl, int sock, const void* data, int length, int timeoutMs) {
  if (!ssl) return false;
  if (length <= 0) return true;
  int64_t end = EndAfter(timeoutMs);
  for (;;) {
    ERR_clear_error();
    int n = SSL_write(ssl, data, length);
    if (n == length) return true;
    if (n > 0) return false;
    if (!SslWaitRetry(ssl, n, sock, end, 0)) return false;
  }
}
