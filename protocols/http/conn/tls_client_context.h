// TLS client contexts and sessions of the HTTP pieces: owning pointers, the
// TLS-1.2-and-up restriction, the optional chain and host-name check against
// the system roots, the contexts shared by the checks of one verification
// setting, and the SNI rule. Not the I/O (see tls_deadline_io.h).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// True when the text is an IPv4 dotted address; such hosts get no SNI.
bool IsIpLiteral(const std::string& host);

// Switches SSL 2.0, SSL 3.0, TLS 1.0 and TLS 1.1 off; always 1.
int SslCtxTls12Only(SSL_CTX* context, int minimumVersion);

// A client context of the general method, TLS 1.2 and up. With verify the
// peer's chain is checked against the system roots (SSL_CERT_FILE and
// SSL_CERT_DIR honoured); without, nothing about the certificate is judged.
SslCtxPtr NewTlsClientContext(bool verify);

// NewTlsClientContext's context of the setting, made once and shared by
// every session of it (a context is not changed after it is made, so
// sessions on any thread may use it at once). The verifying one is made
// anew when its trust store changed: SSL_CERT_FILE or SSL_CERT_DIR names
// another file or folder, or the file or a folder was replaced or changed.
// It keeps no sessions: every session makes a full handshake. Null when it
// cannot be made. A context that gets a client certificate is made with
// NewTlsClientContext, one for its session.
std::shared_ptr<SSL_CTX> SharedTlsClientContext(bool verify);

// A session on sock. sniName empty: no SNI. checkName not empty: the
// certificate must name it (an IP literal is matched as an address).
SslPtr NewTlsSession(SSL_CTX* context, int sock, const std::string& sniName, const std::string& checkName);

// The SNI name of a host: empty for an IPv4 literal, else the host.
std::string SniNameFor(const std::string& host);
