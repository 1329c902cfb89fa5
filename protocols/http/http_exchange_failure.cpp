// The sentences of a failed HTTP exchange, and whether an answer came whole.
#include "protocols/http/http_exchange_failure.h"

#include <cstring>

#include "protocols/http/http_response_parse.h"
#include "service/net/net_failure_text.h"

namespace {

// Where the answer was cut, after "N bytes of the answer".
std::string CutWhere(const nv_http_failure_t& f) {
  switch (f.part) {
    case nv_http_failure_t::kInStatusLine:
      return ", inside its status line";
    case nv_http_failure_t::kInHeaders:
      return ", inside its headers";
    case nv_http_failure_t::kInBody:
      if (f.bodyWant >= 0)
        return ", before the end of its body (" + std::to_string(f.bodyHave) + " of the " +
               std::to_string(f.bodyWant) + " bytes its Content-Length announced)";
      return ", inside its body";
    case nv_http_failure_t::kInChunkedBody:
      return ", before the last chunk of its body";
    case nv_http_failure_t::kNothing:
      break;
  }
  return std::string();
}

std::string Bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// A Content-Length of digits alone; -1 when there is none or it is not one.
int64_t ContentLength(const std::string& headers) {
  std::string text;
  if (!ResponseHeaderValue(headers, "content-length", &text)) return -1;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty() || text.size() > 15) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool Chunked(const std::string& headers) {
  std::string coding;
  if (!ResponseHeaderValue(headers, "transfer-encoding", &coding)) return false;
  for (char& c : coding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return coding.find("chunked") != std::string::npos;
}

}  // namespace

std::string HttpFailureText(const nv_http_failure_t& f, const std::string& peer, int port) {
  const std::string where = peer + " (TCP port " + std::to_string(port) + ")";
  const std::string within = " within the time-out of " + std::to_string(f.timeoutMs) + " ms";
  const bool some = f.received > 0;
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
      if (some)
        return "Reset: the connection to " + where + " was reset after " + Bytes(f.received) + " of the answer" +
               CutWhere(f);
      return "Reset: " + where + " reset the connection before it answered";
    case nv_http_failure_t::kClosed:
      if (some)
        return "Cut short: the connection to " + where + " was closed after " + Bytes(f.received) +
               " of the answer" + CutWhere(f);
      return "No HTTP answer: " + where + " closed the connection without answering";
    case nv_http_failure_t::kSlow:
      if (some)
        return "Too slow: " + where + " sent " + Bytes(f.received) + " of the answer but not " +
               (f.part == nv_http_failure_t::kInBody || f.part == nv_http_failure_t::kInChunkedBody
                    ? "all of its body"
                    : "the end of its headers") +
               within;
      return "No HTTP answer: " + where + " sent no status line" + within;
    case nv_http_failure_t::kNotHttp:
      return "Unreadable answer: " + where + " answered with something that is not HTTP";
    case nv_http_failure_t::kOversized:
      return "Unreadable answer: " + where + " sent " + Bytes(f.received) + " without ending its headers";
    case nv_http_failure_t::kStopped:
      return "Not finished: the exchange with " + where + " was stopped";
    case nv_http_failure_t::kLocal:
      return "Not asked: no TLS session could be made here for " + where;
    case nv_http_failure_t::kNone:
      break;
  }
  return "No HTTP answer from " + where;
}

bool HttpAnswerWhole(const std::string& r, nv_http_failure_t::Kind ended, bool bodyRead, nv_http_failure_t* f) {
  f->received = static_cast<int64_t>(r.size());
  f->part = nv_http_failure_t::kNothing;
  auto cut = [&](nv_http_failure_t::Part part) {
    f->part = part;
    f->kind = ended == nv_http_failure_t::kNone ? nv_http_failure_t::kOversized : ended;
    return false;
  };
  if (r.empty()) {
    f->kind = ended == nv_http_failure_t::kNone ? nv_http_failure_t::kClosed : ended;
    return false;
  }
  const int size = static_cast<int>(r.size());
  const int headerEnd = HttpHeaderEnd(r.data(), size);
  const int status = HttpStatusCode(r.data(), size);
  const size_t lineEnd = r.find("\r\n");
  if (lineEnd != std::string::npos || headerEnd >= 0) {
    if (status < 0) {
      f->kind = nv_http_failure_t::kNotHttp;
      return false;
    }
  } else {
    // An unfinished status line still has to begin as one.
    const size_t n = r.size() < 5 ? r.size() : 5;
    if (std::memcmp(r.data(), "HTTP/", n) != 0) {
      f->kind = nv_http_failure_t::kNotHttp;
      return false;
    }
    return cut(nv_http_failure_t::kInStatusLine);
  }
  if (headerEnd < 0) return cut(nv_http_failure_t::kInHeaders);
  if (!bodyRead || ended == nv_http_failure_t::kNone) return true;
  if ((status >= 100 && status <= 199) || status == 204 || status == 304) return true;
  const std::string headers = r.substr(0, static_cast<size_t>(headerEnd));
  const int64_t have = static_cast<int64_t>(r.size()) - headerEnd;
  if (Chunked(headers)) {
    std::string body;
    if (DecodeChunkedBody(r.data() + headerEnd, r.size() - static_cast<size_t>(headerEnd), &body)) return true;
    return cut(nv_http_failure_t::kInChunkedBody);
  }
  const int64_t want = ContentLength(headers);
  if (want >= 0) {
    if (have >= want) return true;
    f->bodyHave = have;
    f->bodyWant = want;
    return cut(nv_http_failure_t::kInBody);
  }
  // Without a length the server's close ends the body; a reset cuts it.
  if (ended == nv_http_failure_t::kReset) return cut(nv_http_failure_t::kInBody);
  return true;
}
