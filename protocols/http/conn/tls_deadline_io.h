// TLS handshake, read and write on a socket with every wait bounded by a
// time-out, an absolute deadline and the thread's stop check. Deadlines are
// MonotonicMs() instants, 0 or less = none. Not a connection object (see
// ProbeConn) and not a TLS context factory (see tls_client_context.h).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

// After a failed SSL_read/SSL_write/SSL_connect: waits for the direction the
// library wants, bounded by ownEnd and (through SocketWait) by deadline.
// True when the socket became ready and the call is to be repeated.
bool SslWaitRetry(SSL* ssl, int result, int sock, int64_t ownEnd, int64_t deadline);

// Client handshake; leaves the socket non-blocking. timeoutMs <= 0: no end.
// On failure *waitedOut (when given) tells a handshake still waiting for
// the server at its end (or stopped) from one the server broke off.
bool SslConnectWithDeadline(SSL* ssl, int sock, int timeoutMs, bool* waitedOut = nullptr);

// Up to size bytes: the count, 0 on the peer's clean close, -1 on error,
// time-out, deadline or stop (or a null session); *waitedOut as for the
// handshake.
int SslReadBounded(SSL* ssl, int sock, char* buffer, int size, int timeoutMs, int64_t deadline,
                   bool* waitedOut = nullptr);
// The 4096-byte and 2048-byte reads of the socket request and the exchange.
int SslReadWithDeadline(SSL* ssl, int sock, char* buffer4096, int timeoutMs, int64_t deadline);
int SslReadChunk(SSL* ssl, int sock, char* buffer2048, int timeoutMs, int64_t deadline, bool* waitedOut = nullptr);

// Writes the whole buffer in one SSL_write: true when every byte went out.
bool SslWriteAll(SSL* ssl, int sock, const void* data, int length, int timeoutMs);
