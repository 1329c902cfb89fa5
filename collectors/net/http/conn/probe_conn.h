// One client connection of a network collector, plain TCP or TLS, owned for
// the length of one call: connect with a time-out, send, receive in 512-byte
// pieces, read an exact count. The server certificate is not judged. Not
// an HTTP client (see http_exchange.h).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

class ProbeConn {
 public:
  ProbeConn() = default;
  ~ProbeConn() { Close(); }
  ProbeConn(const ProbeConn&) = delete;
  ProbeConn& operator=(const ProbeConn&) = delete;

  // Resolves host (IPv4), connects, and with tls shakes hands at TLS 1.2 and
  // up (SNI unless host is an IPv4 literal). What it opened stays on failure.
  bool Connect(const std::string& host, int port, bool tls, int timeoutMs);
  bool Send(const std::vector<uint8_t>& bytes);
  // 1..512 bytes, 0 on a clean TLS close, -1 on error or time-out.
  int Recv(char buffer[512]);
  bool ReadExact(uint8_t* buffer, int length);
  void Close();

  int socket = -1;
  SSL* ssl = nullptr;
  SSL_CTX* ctx = nullptr;
  int timeoutMs = 0;

 private:
  int TlsRead(void* buffer, int size);
};
