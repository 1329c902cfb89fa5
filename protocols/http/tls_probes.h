// The TLS judgements of the HTTP collector: the lowest TLS version a server
// accepts, whether it accepts weak cipher suites, the loading of a client
// certificate, and the days left on a certificate. The probes only shake
// hands (no request), one connection per handshake.
#pragma once

#include <openssl/ssl.h>

#include <string>

// 10, 11 or 12; 0 when no step succeeded or the probe could not run.
int TlsLowestVersion(const std::string& address, int port, const std::string& sniName, int timeoutMs);

// 1 when a handshake with a weak suite completed, 0 when the server refused
// it in TLS, -1 when the probe could not tell (no connection, no TLS answer,
// a stop).
int WeakCipherProbe(const std::string& address, int port, const std::string& sniName, int timeoutMs);

// The first PEM certificate and the unencrypted PEM key, checked to match.
bool SslCtxUseClientCert(SSL_CTX* context, const std::string& certificatePem, const std::string& privateKeyPem);

// Days (fractional, negative once past) from now to the time.
bool CertDaysLeft(const ASN1_TIME* time, double* days);
