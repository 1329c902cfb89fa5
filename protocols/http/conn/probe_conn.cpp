// The plain-or-TLS connection of the network collectors.
#include "protocols/http/conn/probe_conn.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/monotonic_clock.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

bool ProbeConn::Connect(const std::string& host, int port, bool tls, int ms, const ProbeConnTrust& trust) {
  std::string address;
  if (!ResolveDeviceAddress(host, std::max(ms, 2000), &address)) return false;
  resolved = true;
  socket = TcpConnectTimeout(address.c_str(), port, ms);
  if (socket < 0) {
    connectError = errno;
    return false;
  }
  SetRecvTimeout(socket, ms > 0 ? ms : 0);
  SetSendTimeout(socket, ms > 0 ? ms : 0);
  timeoutMs = ms;
  if (!tls) return true;
  return StartTls(host, trust);
}

bool ProbeConn::StartTls(const std::string& host, const ProbeConnTrust& trust) {
  if (socket < 0 || ssl) return false;
  const bool verify = trust.secret && !trust.allow_unverified;
  const std::shared_ptr<SSL_CTX> c = SharedTlsClientContext(verify);
  if (!c || SSL_CTX_up_ref(c.get()) != 1) return false;
  ctx = c.get();
  SslPtr s = NewTlsSession(ctx, socket, SniNameFor(host), verify ? host : std::string());
  if (!s) return false;
  ssl = s.release();
  return SslConnectWithDeadline(ssl, socket, timeoutMs);
}

bool ProbeConn::Send(const std::vector<uint8_t>& bytes) {
  if (ssl) return SslWriteAll(ssl, socket, bytes.data(), static_cast<int>(bytes.size()), timeoutMs);
  if (socket < 0) return false;
  ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return n >= 0 && static_cast<size_t>(n) == bytes.size();
}

int ProbeConn::TlsRead(void* buffer, int size) {
  int64_t end = timeoutMs > 0 ? static_cast<int64_t>(MonotonicMs()) + timeoutMs : 0;
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(ssl, buffer, size);
    if (n > 0) return n;
    if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!SslWaitRetry(ssl, n, socket, end, 0)) return -1;
  }
}

int ProbeConn::Recv(char buffer[512]) {
  if (socket < 0) return -1;
  if (ssl) return TlsRead(buffer, 512);
  int ready = 0;
  if (SocketWait(socket, 1, timeoutMs, 0, &ready) != 1) return -1;
  return static_cast<int>(recv(socket, buffer, 512, 0));
}

bool ProbeConn::ReadExact(uint8_t* buffer, int length) {
  if (socket < 0) return false;
  int have = 0;
  while (have < length) {
    int n;
    if (ssl) {
      n = TlsRead(buffer + have, length - have);
    } else {
      int ready = 0;
      if (SocketWait(socket, 1, timeoutMs, 0, &ready) != 1) return false;
      n = static_cast<int>(recv(socket, buffer + have, static_cast<size_t>(length - have), 0));
    }
    if (n <= 0) return false;
    have += n;
  }
  return true;
}

void ProbeConn::Close() {
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ssl = nullptr;
  }
  if (ctx) {
    SSL_CTX_free(ctx);
    ctx = nullptr;
  }
  if (socket >= 0) {
    CloseSocket(socket);
    socket = -1;
  }
}
