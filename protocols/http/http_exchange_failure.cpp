// The sentences of a failed HTTP exchange.
#include "protocols/http/http_exchange_failure.h"

#include "service/net/net_failure_text.h"

std::string HttpFailureText(const nv_http_failure_t& f, const std::string& peer, int port) {
  const std::string where = peer + " (TCP port " + std::to_string(port) + ")";
  const std::string within = " within the time-out of " + std::to_string(f.timeoutMs) + " ms";
  switch (f.kind) {
    case nv_http_failure_t::kConnect:
      return ConnectFailureText(peer, port, f.timeoutMs, f.err);
    case nv_http_failure_t::kTlsHandshake:
      return "TLS handshake failed with " + where +
             (f.verify ? ": the server's certificate chain or name did not check out, or it speaks no TLS"
                       : ": the server speaks no TLS or no version this probe offers");
    case nv_http_failure_t::kTlsSlow:
      return "No answer: " + where + " accepted the connection but did not finish the TLS handshake" + within;
    case nv_http_failure_t::kReset:
      return "Reset: " + where + " reset the connection before it answered";
    case nv_http_failure_t::kClosed:
      return "No HTTP answer: " + where + " closed the connection without answering";
    case nv_http_failure_t::kSlow:
      return "No HTTP answer: " + where + " sent no status line" + within;
    case nv_http_failure_t::kNotHttp:
      return "Unreadable answer: " + where + " answered with something that is not HTTP";
    case nv_http_failure_t::kStopped:
      return "Not finished: the exchange with " + where + " was stopped";
    case nv_http_failure_t::kLocal:
      return "Not asked: no TLS session could be made here for " + where;
    case nv_http_failure_t::kNone:
      break;
  }
  return "No HTTP answer from " + where;
}
