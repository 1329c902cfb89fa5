// One client connection of a network collector, plain TCP or TLS, owned for
// the length of one call: connect with a time-out, send, receive in 512-byte
// pieces, read an exact count. A TLS connection that carries a secret
// checks the server's chain and name; others do not judge the certificate.
// Not an HTTP client (see http_exchange.h).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

// What a TLS connection asks of the server's certificate.
struct ProbeConnTrust {
  // A secret (password, token, client key) goes out on this connection: the
  // chain to a trusted root and the host's name are checked...
  bool secret = false;
  // ...unless the credential turns the check off.
  bool allow_unverified = false;
};

class ProbeConn {
 public:
  ProbeConn() = default;
  ~ProbeConn() { Close(); }
  ProbeConn(const ProbeConn&) = delete;
  ProbeConn& operator=(const ProbeConn&) = delete;

  // Resolves host (IPv4, or IPv6 where it has only that), connects, and with
  // tls shakes hands at TLS 1.2 and up (SNI unless host is an address
  // literal), checking the server as trust asks (the host is the name
  // checked). What it opened stays on failure.
  bool Connect(const std::string& host, int port, bool tls, int timeoutMs, const ProbeConnTrust& trust = {});
  // Shakes hands over the plain connection already open (after a protocol's
  // own "start TLS" exchange), under the connection's time-out and as
  // Connect does. What it opened stays on failure.
  bool StartTls(const std::string& host, const ProbeConnTrust& trust);
  bool Send(const std::vector<uint8_t>& bytes);
  // 1..512 bytes, 0 on a clean TLS close, -1 on error or time-out.
  int Recv(char buffer[512]);
  bool ReadExact(uint8_t* buffer, int length);
  void Close();

  int socket = -1;
  SSL* ssl = nullptr;
  SSL_CTX* ctx = nullptr;
  int timeoutMs = 0;
  // After a failed Connect: whether the host resolved, and the errno of the
  // TCP connect that failed (0 when none was tried).
  bool resolved = false;
  int connectError = 0;

 private:
  int TlsRead(void* buffer, int size);
};
