// The console's one TLS policy, for both ways HTTPS starts (civetweb's own
// PEM reader and the in-memory certificate): TLS 1.2 with ECDHE key exchange
// and AEAD suites only, and TLS 1.3 (whose suites are all AEAD with forward
// secrecy). Not here: certificates.
#pragma once

inline constexpr char kConsoleTls12Ciphers[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
// civetweb's "ssl_protocol_version" for TLS 1.2 and later.
inline constexpr char kConsoleTlsProtocolOption[] = "4";
// max-age of the Strict-Transport-Security header on TLS answers.
inline constexpr int kConsoleHstsMaxAge = 31536000;
