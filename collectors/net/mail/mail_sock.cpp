// The mail checks' TCP-or-TLS line connection.
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "collectors/net/mail/mail_io.h"
#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

CMailSock::~CMailSock() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (ctx_) SSL_CTX_free(ctx_);
  if (sock_ >= 0) CloseSocket(sock_);
}

bool CMailSock::Connect(const std::string& host, int port, bool implicitTls, const std::string& serverName,
                        int timeoutMs) {
  if (sock_ >= 0) return false;
  std::string address;
  if (!ResolveDeviceAddress(host, std::max(timeoutMs, 2000), &address)) return false;
  resolved_ = true;
  sock_ = TcpConnectTimeout(address.c_str(), port, timeoutMs);
  if (sock_ < 0) {
    connectError_ = errno;
    return false;
  }
  SetRecvTimeout(sock_, timeoutMs > 0 ? timeoutMs : 0);
  SetSendTimeout(sock_, timeoutMs > 0 ? timeoutMs : 0);
  timeoutMs_ = timeoutMs;
  if (!implicitTls) return true;
  return StartTls(serverName);
}

bool CMailSock::StartTls(const std::string& serverName) {
  if (ssl_) return true;
  if (sock_ < 0 || ctx_) return false;
  // Nothing received in clear is read as an answer of the protected session.
  buffer_.Clear();
  SslCtxPtr c = NewTlsClientContext(checkServer_);
  if (!c) return false;
  ctx_ = c.release();
  SslPtr s = NewTlsSession(ctx_, sock_, SniNameFor(serverName), checkServer_ ? serverName : std::string());
  if (!s) return false;
  if (!SslConnectWithDeadline(s.get(), sock_, timeoutMs_)) return false;
  ssl_ = s.release();
  return true;
}

bool CMailSock::SendLine(const std::string& text) {
  const std::string line = text + "\r\n";
  if (ssl_) return SslWriteAll(ssl_, sock_, line.data(), static_cast<int>(line.size()), timeoutMs_);
  if (sock_ < 0 || ctx_) return false;
  const ssize_t n = send(sock_, line.data(), line.size(), MSG_NOSIGNAL);
  return n >= 0 && static_cast<size_t>(n) == line.size();
}

bool CMailSock::ReadBlock() {
  char block[kMailReadBlock];
  int n;
  if (ssl_) {
    n = SslReadBounded(ssl_, sock_, block, sizeof block, timeoutMs_, 0);
  } else {
    if (sock_ < 0 || ctx_) return false;
    int ready = 0;
    if (SocketWait(sock_, 1, timeoutMs_ > 0 ? timeoutMs_ : 0, 0, &ready) != 1) return false;
    n = static_cast<int>(recv(sock_, block, sizeof block, 0));
  }
  if (n <= 0) return false;
  return buffer_.Append(block, static_cast<size_t>(n));
}

bool CMailSock::ReadLine(std::string* line) {
  line->clear();
  while (!buffer_.TakeLine(line))
    if (!ReadBlock()) return false;
  return true;
}
