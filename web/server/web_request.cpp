// Request facts, query and header lookup, and the response writers of
// CWebRequest. The form parser is in web_request_form.cpp.
#include "web/server/web_request.h"

#include <civetweb.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>

#include "service/buffer/string_buffer.h"
#include "web/server/body_budget.h"
#include "web/server/gzip_answer.h"
#include "web/server/tls_policy.h"

namespace {

bool SameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// True when the comma-separated header value lists the token (any case).
bool HeaderHasToken(const char* value, const char* token) {
  const size_t n = strlen(token);
  for (const char* p = value; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - p) == n && strncasecmp(p, token, n) == 0) return true;
    p = end;
  }
  return false;
}

// True when an If-None-Match value ("*" or a list of tags, weak or strong)
// names the tag.
bool EtagListed(const char* wanted, const char* etag) {
  if (!wanted) return false;
  const size_t n = strlen(etag);
  for (const char* p = wanted; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (*p == '*') return true;
    if (p[0] == 'W' && p[1] == '/') p += 2;
    const char* end = p;
    while (*end && *end != ',' && *end != ' ' && *end != '\t') ++end;
    if (static_cast<size_t>(end - p) == n && strncmp(p, etag, n) == 0) return true;
    p = end;
  }
  return false;
}

const char* const kNoStore = "Cache-Control: no-cache, no-store, must-revalidate\r\n";

// Answers whose head and body together stay below this go out in one write
// (one TLS record, one packet); larger bodies follow the head separately.
constexpr size_t kOneWriteMax = 256 * 1024;

}  // namespace

void AppendHead(std::string* head, const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof line) {
    head->append(line, static_cast<size_t>(n));
    return;
  }
  std::string longer(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  vsnprintf(longer.data(), longer.size(), format, ap);
  va_end(ap);
  head->append(longer.data(), static_cast<size_t>(n));
}

const char* HttpStatusText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: break;
  }
  if (s >= 102 && s <= 199) return "Informational";
  if (s >= 207 && s <= 299) return "Success";
  if (s >= 306 && s <= 399) return "Redirection";
  if (s >= 418 && s <= 499) return "Client Error";
  if (s >= 509 && s <= 599) return "Server Error";
  return "Unknown";
}

void AppendDateHeader(std::string* head) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!head) return;
  // The line changes once a second: each thread keeps the last one it made
  // (the conversion takes the C library's time-zone lock).
  thread_local time_t madeFor = -1;
  thread_local char line[64];
  thread_local size_t length = 0;
  const time_t now = time(nullptr);
  if (now != madeFor) {
    struct tm tmv;
    length = 0;
    if (gmtime_r(&now, &tmv) && tmv.tm_wday >= 0 && tmv.tm_wday <= 6 && tmv.tm_mon >= 0 && tmv.tm_mon <= 11) {
      const int n = snprintf(line, sizeof line, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", kDays[tmv.tm_wday],
                             tmv.tm_mday, kMonths[tmv.tm_mon], tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
      if (n > 0 && static_cast<size_t>(n) < sizeof line) length = static_cast<size_t>(n);
    }
    madeFor = now;
  }
  head->append(line, length);
}

void WriteDateHeader(mg_connection* conn) {
  std::string line;
  AppendDateHeader(&line);
  if (conn && !line.empty()) mg_write(conn, line.data(), line.size());
}

void CWebRequest::SetLine(const char* uri, const char* method, long long contentLength,
                          int headerCount, mg_connection* conn) {
  uri_[0] = 0;
  if (uri && strlen(uri) < sizeof(uri_)) memcpy(uri_, uri, strlen(uri) + 1);
  method_ = 0;
  head_ = method && SameNoCase(method, "HEAD");
  if (method && (SameNoCase(method, "GET") || head_)) method_ = 1;
  else if (method && SameNoCase(method, "POST")) method_ = 2;
  contentLength_ = contentLength > 0 ? contentLength : 0;
  bodyLeft_ = contentLength_ > 0;
  headerCount_ = headerCount;
  conn_ = conn;
}

void CWebRequest::SplitQuery(char* queryCopy) {
  queryCount_ = 0;
  if (!queryCopy || !*queryCopy) return;
  mg_header pairs[kQueryPairsMax];
  int n = mg_split_form_urlencoded(queryCopy, pairs, kQueryPairsMax);
  if (n < 0) return;
  for (int i = 0; i < n; ++i) query_[i] = {pairs[i].name, pairs[i].value};
  queryCount_ = n;
}

const char* CWebRequest::QueryVar(const char* name) const {
  if (!name) return nullptr;
  for (int i = 0; i < queryCount_; ++i) {
    if (query_[i].name && strcmp(query_[i].name, name) == 0) return query_[i].value;
  }
  return nullptr;
}

bool CWebRequest::IsTls() const {
  const mg_request_info* info = conn_ ? mg_get_request_info(conn_) : nullptr;
  return info && info->is_ssl;
}

const char* CWebRequest::RemoteAddress() const {
  const mg_request_info* info = conn_ ? mg_get_request_info(conn_) : nullptr;
  return info ? info->remote_addr : "";
}

const char* CWebRequest::Header(const char* name) const {
  if (!conn_ || !name) return nullptr;
  return mg_get_header(conn_, name);
}

CWebRequest::~CWebRequest() {
  FormFieldListFree(&form_);
  WebBodyRelease(reserved_);
}

bool CWebRequest::ReserveBody(long long bytes) {
  if (!WebBodyReserve(bytes)) return false;
  reserved_ += bytes;
  return true;
}

int CWebRequest::Finish(std::string* head, const char* body, int length) {
  head->append("\r\n");
  const size_t bodyBytes = (!body || length <= 0 || head_) ? 0 : static_cast<size_t>(length);
  const size_t headBytes = head->size();
  if (bodyBytes > 0 && headBytes + bodyBytes <= kOneWriteMax) {
    head->append(body, bodyBytes);
  }
  const int wrote = mg_write(conn_, head->data(), head->size());
  if (bodyBytes == 0) return 0;
  if (head->size() > headBytes) {
    // Head and body went together: the body's share of the write.
    if (wrote < 0) return wrote;
    return static_cast<size_t>(wrote) > headBytes ? static_cast<int>(static_cast<size_t>(wrote) - headBytes) : 0;
  }
  if (wrote < static_cast<int>(headBytes)) return wrote < 0 ? wrote : 0;
  return mg_write(conn_, body, bodyBytes);
}

bool CWebRequest::KeepsAlive() const {
  if (bodyLeft_ || !conn_) return false;
  // The client's wish decides, else its protocol's default.
  if (const char* wish = mg_get_header(conn_, "Connection")) return HeaderHasToken(wish, "keep-alive");
  const mg_request_info* info = mg_get_request_info(conn_);
  return info && info->http_version && strcmp(info->http_version, "1.1") == 0;
}

void CWebRequest::AppendCommonHeaders(std::string* head, bool nosniff) {
  AppendHead(head, "Connection: %s\r\n%sX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
             "Referrer-Policy: same-origin\r\n", KeepsAlive() ? "keep-alive" : "close",
             nosniff ? "X-Content-Type-Options: nosniff\r\n" : "");
  if (IsTls()) AppendHead(head, "Strict-Transport-Security: max-age=%d\r\n", kConsoleHstsMaxAge);
}

void CWebRequest::Compress(const char* type, const char** body, int* length, std::string* holder,
                           const char** encoding) {
  *encoding = "";
  if (!GzipWorthType(type)) return;
  // Whether the answer may be compressed depends on the request.
  *encoding = "Vary: Accept-Encoding\r\n";
  if (head_ || *length <= 0 || static_cast<size_t>(*length) <= kGzipMinBytes || !WebAcceptsGzip(this)) return;
  const size_t size = static_cast<size_t>(*length);
  if (!GzipCompress(*body, size, holder, GzipAnswerLevel(size)) || holder->size() >= size) {
    return;
  }
  *body = holder->data();
  *length = static_cast<int>(holder->size());
  *encoding = "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n";
}

int CWebRequest::SendOk(const char* type, const char* body, int length, bool gzipped) {
  if (length < 0) length = 0;
  status_ = 200;
  std::string packed;
  const char* encoding = "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n";
  if (!gzipped) Compress(type, &body, &length, &packed, &encoding);
  // civetweb's plain success answer, with the console's own headers.
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head,
             "HTTP/1.1 200 OK\r\nCache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"
             "Expires: 0\r\nPragma: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s",
             type, length, encoding);
  AppendCommonHeaders(&head, true);
  return Finish(&head, body, length);
}

int CWebRequest::SendHtml(const char* body, int length) { return SendOk("text/html", body, length); }
int CWebRequest::SendHtmlGzip(const std::string& packed) {
  return SendOk("text/html", packed.data(), static_cast<int>(packed.size()), true);
}
int CWebRequest::SendJavaScript(const char* body, int length) {
  return SendOk("text/javascript", body, length);
}
int CWebRequest::SendJson(const char* body, int length) {
  return SendOk("application/json", body, length);
}
int CWebRequest::SendJsonGzip(const std::string& packed) {
  return SendOk("application/json", packed.data(), static_cast<int>(packed.size()), true);
}

int CWebRequest::SendJsonStatus(const char* body, int length, int status, const char* extraHeader) {
  if (length < 0) length = 0;
  status_ = status;
  std::string packed;
  const char* encoding = "";
  Compress("application/json", &body, &length, &packed, &encoding);
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n%s%s",
             status, HttpStatusText(status), length, encoding, kNoStore);
  if (extraHeader && *extraHeader) AppendHead(&head, "%s\r\n", extraHeader);
  AppendCommonHeaders(&head, true);
  return Finish(&head, body, length);
}

int CWebRequest::SendHtmlStatus(const char* body, int length, int status) {
  if (length < 0) length = 0;
  status_ = status;
  std::string packed;
  const char* encoding = "";
  Compress("text/html", &body, &length, &packed, &encoding);
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 %d %s\r\nContent-Type: text/html\r\nContent-Length: %d\r\n%s%s", status,
             HttpStatusText(status), length, encoding, kNoStore);
  AppendCommonHeaders(&head, true);
  return Finish(&head, body, length);
}

int CWebRequest::SendNotFound(const char* uri) {
  if (strncasecmp(uri ? uri : uri_, "/api/", 5) == 0) {
    static const char kBody[] = "{\"ok\":false,\"error\":\"not_found\"}";
    return SendJsonStatus(kBody, static_cast<int>(sizeof kBody - 1), 404, nullptr);
  }
  static const char kBody[] = "Not found\n";
  return SendHtmlStatus(kBody, static_cast<int>(sizeof kBody - 1), 404);
}

int CWebRequest::SendPlainStatus(const char* body, int length, int status) {
  if (length < 0) length = 0;
  status_ = status;
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %d\r\n%s", status,
             HttpStatusText(status), length, kNoStore);
  AppendCommonHeaders(&head, true);
  return Finish(&head, body, length);
}

int CWebRequest::SendFile(const char* body, int length, const char* contentType,
                          const char* extraHeader) {
  if (length < 0) length = 0;
  status_ = 200;
  const char* type = contentType ? contentType : "application/octet-stream";
  std::string packed;
  const char* encoding = "";
  Compress(type, &body, &length, &packed, &encoding);
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s%s", 200,
             HttpStatusText(200), type, length, encoding, kNoStore);
  if (extraHeader && *extraHeader) AppendHead(&head, "%s\r\n", extraHeader);
  AppendCommonHeaders(&head, true);
  return Finish(&head, body, length);
}

bool CWebRequest::BeginChunked(const char* contentType, const char* extraHeader) {
  const mg_request_info* info = conn_ ? mg_get_request_info(conn_) : nullptr;
  if (!info || !info->http_version || strcmp(info->http_version, "1.1") != 0) return false;
  status_ = 200;
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 200 %s\r\nContent-Type: %s\r\n%s%s", HttpStatusText(200),
             contentType ? contentType : "application/octet-stream", head_ ? "" : "Transfer-Encoding: chunked\r\n",
             kNoStore);
  if (extraHeader && *extraHeader) AppendHead(&head, "%s\r\n", extraHeader);
  AppendCommonHeaders(&head, true);
  head.append("\r\n");
  mg_write(conn_, head.data(), head.size());
  return true;
}

int CWebRequest::SendChunk(const char* data, size_t length) {
  if (head_ || !data || length == 0) return 0;
  char size[24];
  const int n = snprintf(size, sizeof size, "%zx\r\n", length);
  std::string piece;
  piece.reserve(static_cast<size_t>(n) + length + 2);
  piece.append(size, static_cast<size_t>(n));
  piece.append(data, length);
  piece.append("\r\n");
  return mg_write(conn_, piece.data(), piece.size());
}

int CWebRequest::EndChunks() { return head_ ? 0 : mg_write(conn_, "0\r\n\r\n", 5); }

int CWebRequest::BeginSized(const char* contentType, const char* extraHeader, int64_t length) {
  status_ = 200;
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 200 %s\r\nContent-Type: %s\r\nContent-Length: %lld\r\n%s", HttpStatusText(200),
             contentType ? contentType : "application/octet-stream", static_cast<long long>(length < 0 ? 0 : length),
             kNoStore);
  if (extraHeader && *extraHeader) AppendHead(&head, "%s\r\n", extraHeader);
  AppendCommonHeaders(&head, true);
  head.append("\r\n");
  return mg_write(conn_, head.data(), head.size());
}

int CWebRequest::SendPiece(const char* data, size_t length) {
  if (head_ || !data || length == 0) return 0;
  return mg_write(conn_, data, length);
}

int CWebRequest::SendAsset(const char* body, int length, const char* contentType, const char* etag,
                           const char* encoding) {
  const bool varies = GzipWorthType(contentType);
  if (length < 0) length = 0;
  std::string head;
  head.reserve(kHeadReserve);
  if (etag && *etag && EtagListed(Header("If-None-Match"), etag)) {
    // The browser's copy is current: headers only, no body.
    status_ = 304;
    AppendHead(&head, "HTTP/1.1 304 %s\r\nETag: %s\r\n", HttpStatusText(304), etag);
    AppendDateHeader(&head);
    AppendHead(&head, "Cache-Control: public, max-age=%d, immutable\r\n", 31536000);
    if (varies) head.append("Vary: Accept-Encoding\r\n");
    AppendCommonHeaders(&head, false);
    return Finish(&head, nullptr, 0);
  }
  status_ = 200;
  AppendHead(&head,
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
             "X-Content-Type-Options: nosniff\r\n",
             200, HttpStatusText(200), contentType ? contentType : "application/octet-stream", length);
  AppendDateHeader(&head);
  AppendHead(&head, "Cache-Control: public, max-age=%d, immutable\r\n", 31536000);
  if (etag && *etag) AppendHead(&head, "ETag: %s\r\n", etag);
  if (encoding && *encoding) AppendHead(&head, "Content-Encoding: %s\r\n", encoding);
  if (varies) head.append("Vary: Accept-Encoding\r\n");
  AppendCommonHeaders(&head, false);
  return Finish(&head, body, length);
}

int CWebRequest::Redirect(const char* location, const char* extraHeader) {
  status_ = 302;
  std::string head;
  head.reserve(kHeadReserve);
  AppendHead(&head, "HTTP/1.1 %d %s\r\nLocation: %s\r\nContent-Length: 0\r\nCache-Control: no-cache\r\n",
             302, HttpStatusText(302), location ? location : "/");
  if (extraHeader && *extraHeader) AppendHead(&head, "%s\r\n", extraHeader);
  AppendCommonHeaders(&head, true);
  Finish(&head, nullptr, 0);
  return 0;
}
