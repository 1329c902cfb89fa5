// Why one HTTP exchange gave no answer, as HttpExchange reports it, and the
// operator's sentence for it: a connection that failed (by its errno), a
// TLS handshake that failed or ran out of time, a reset, a close without an
// answer, a server too slow or an answer that is not HTTP. The one reader
// of an exchange's failure for the collectors built on HttpExchange. Not the
// judging of an answer that came.
#pragma once

#include <string>

struct nv_http_failure_t {
  enum Kind {
    kNone,
    kConnect,       // the TCP connection failed; err is its errno
    kTlsHandshake,  // the server broke the handshake off or spoke no TLS
    kTlsSlow,       // the handshake had not finished at the time-out
    kReset,         // the server reset the connection before answering
    kClosed,        // the server closed the connection without an answer
    kSlow,          // no status line came within the time-out
    kNotHttp,       // what came is no HTTP answer
    kStopped,       // the collection was stopped during the exchange
    kLocal,         // nothing was asked: no TLS context or session here
  };
  Kind kind = kNone;
  int err = 0;
  int timeoutMs = 0;
  bool verify = false;  // the server's certificate was to check out
};

// One sentence for the failure of the exchange with peer at port (peer as
// the operator knows it: the address dialled or the service's name).
std::string HttpFailureText(const nv_http_failure_t& failure, const std::string& peer, int port);
