// Why one HTTP exchange gave no answer, as HttpExchange and the "http"
// collector report it, and the operator's sentence for it: a connection that
// failed (by its errno), a TLS handshake that failed or ran out of time, a
// reset, a close, a server too slow, an answer that is not HTTP, or one that
// came only in part (cut inside its status line, its headers or its body).
// Also the judging of a raw answer once its reading ended: it counts only
// when it came whole. The one reader of an exchange's failure for the
// collectors built on HTTP; not the readings taken from an answer.
#pragma once

#include <cstdint>
#include <string>

struct nv_http_failure_t {
  enum Kind {
    kNone,
    kConnect,       // the TCP connection failed; err is its errno
    kTlsHandshake,  // the server broke the handshake off or spoke no TLS
    kTlsSlow,       // the handshake had not finished at the time-out
    kReset,         // the server reset the connection (before the answer was whole)
    kClosed,        // the server closed the connection (before the answer was whole)
    kSlow,          // the answer was not whole within the time-out
    kNotHttp,       // what came is no HTTP answer
    kStopped,       // the collection was stopped during the exchange
    kLocal,         // nothing was asked: no TLS context or session here
    kOversized,     // the header block did not end within the bytes read
  };
  // Where an answer that came in part was cut.
  enum Part { kNothing, kInStatusLine, kInHeaders, kInBody, kInChunkedBody };
  Kind kind = kNone;
  int err = 0;
  int timeoutMs = 0;
  bool verify = false;  // the server's certificate was to check out
  int64_t received = 0;  // bytes of the answer that came
  Part part = kNothing;
  int64_t bodyHave = 0;   // kInBody: the body bytes that came ...
  int64_t bodyWant = -1;  // ... of those its Content-Length announced (-1: none)
};

// One sentence for the failure of the exchange with peer at port (peer as
// the operator knows it: the address dialled or the service's name).
std::string HttpFailureText(const nv_http_failure_t& failure, const std::string& peer, int port);

// Judges a raw answer once its reading ended (ended: HttpReadEnd's kind, see
// http_exchange.h, or
// kNone when the reading stopped at its size cap): true when it counts -- an
// HTTP status line and the whole header block, and, when bodyRead, a body
// that no reset cut and that has the bytes its Content-Length announced or
// its last chunk (a body stopped at the cap counts) -- else false with
// *failure's kind, received and part saying what came. Answers without a
// body (1xx, 204, 304) count once their headers are whole.
bool HttpAnswerWhole(const std::string& response, nv_http_failure_t::Kind ended, bool bodyRead,
                     nv_http_failure_t* failure);
