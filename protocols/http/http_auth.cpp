// Authentication lines and the token flows behind them.
#include "protocols/http/http_auth.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "collect/collect_job.h"
#include "collect/settings/flat_json.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "protocols/http/json_reader.h"
#include "service/hash/sha256.h"
#include "service/net/resolve_host.h"

namespace {

struct CachedToken {
  std::string token;
  int64_t expiry = 0;
};

std::mutex g_cacheLock;
std::map<std::string, CachedToken>& Cache() {
  static std::map<std::string, CachedToken> cache;
  return cache;
}

constexpr const char* kTokenHeaders = "User-Agent: Norvane/1.0\r\nAccept: application/json";

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A token goes into a header line: no control byte may be in it.
bool TokenIsClean(const std::string& token) {
  if (token.empty()) return false;
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The raw JSON string decoded; empty when malformed or unfit for a header.
std::string CleanToken(const std::string& raw) {
  std::string decoded;
  if (!JsonUnescapeString(raw, &decoded) || !TokenIsClean(decoded)) return std::string();
  return decoded;
}

std::string BodyAfterHeaders(const std::string& response) { return HttpBodyText(response); }

template <typename Fetch>
std::string CachedToken_(const std::string& key, Fetch fetch) {
  int64_t now = NowSeconds();
  {
    std::lock_guard<std::mutex> g(g_cacheLock);
    auto it = Cache().find(key);
    if (it != Cache().end() && now < it->second.expiry - 30) return it->second.token;
  }
  int lifetime = 0;
  std::string token = fetch(&lifetime);
  if (!token.empty()) {
    std::lock_guard<std::mutex> g(g_cacheLock);
    Cache()[key] = CachedToken{token, now + lifetime};
  }
  return token;
}

std::string HexDigest(const std::string& bytes) {
  uint8_t d[32];
  Sha256(bytes.data(), static_cast<uint32_t>(bytes.size()), d);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void FormAppendField(std::string* body, const char* name, const std::string& value) {
  if (value.empty()) return;
  if (!body->empty()) *body += '&';
  *body += name;
  *body += '=';
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      *body += static_cast<char>(c);
    } else {
      *body += '%';
      *body += kHex[c >> 4];
      *body += kHex[c & 15];
    }
  }
}

bool ParseHttpUrl(const std::string& url, std::string* host, int* port, bool* useTls, std::string* path) {
  size_t skip;
  if (url.compare(0, 8, "https://") == 0) {
    *useTls = true;
    skip = 8;
  } else if (url.compare(0, 7, "http://") == 0) {
    *useTls = false;
    skip = 7;
  } else {
    return false;
  }
  size_t slash = url.find('/', skip);
  std::string authority = url.substr(skip, slash == std::string::npos ? std::string::npos : slash - skip);
  *path = slash == std::string::npos ? "/" : url.substr(slash);
  size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    *host = authority.substr(0, colon);
    *port = std::atoi(authority.c_str() + colon + 1);
  } else {
    *host = authority;
    *port = *useTls ? 443 : 80;
  }
  return !host->empty();
}

std::string AuthTokenUrl(const std::string& meta) { return JsonFieldGet(meta, "token_url", ""); }

bool AuthTlsVerify(const std::string& meta) { return JsonFieldGet(meta, "tls_verify", "1") != "0"; }

std::string OAuth2TokenRequestBody(const std::string& meta, const std::string& clientSecret) {
  std::string grant = JsonFieldGet(meta, "grant", "client_credentials");
  std::string body;
  if (grant == "client_credentials") {
    FormAppendField(&body, "grant_type", "client_credentials");
    FormAppendField(&body, "client_id", JsonFieldGet(meta, "client_id", ""));
    FormAppendField(&body, "client_secret", clientSecret);
    FormAppendField(&body, "scope", JsonFieldGet(meta, "scope", ""));
    FormAppendField(&body, "resource", JsonFieldGet(meta, "resource", ""));
  } else if (grant == "password") {
    FormAppendField(&body, "grant_type", "password");
    FormAppendField(&body, "client_id", JsonFieldGet(meta, "client_id", ""));
    FormAppendField(&body, "client_secret", clientSecret);
    FormAppendField(&body, "username", JsonFieldGet(meta, "username", ""));
    FormAppendField(&body, "password", JsonFieldGet(meta, "password", ""));
    FormAppendField(&body, "scope", JsonFieldGet(meta, "scope", ""));
  }
  return body;
}

std::string FetchOAuth2Token(const std::string& meta, const std::string& clientSecret, int* expiresIn) {
  std::string url = AuthTokenUrl(meta), host, path;
  int port = 0;
  bool tls = false;
  if (url.empty() || !ParseHttpUrl(url, &host, &port, &tls, &path)) return std::string();
  std::string body = OAuth2TokenRequestBody(meta, clientSecret);
  if (body.empty()) return std::string();
  std::string address;
  if (!ResolveHostBounded(host, 2, 2000, &address)) return std::string();
  std::string request, response;
  BuildHttpRequestText("POST", host, path, body, kTokenHeaders, &request);
  if (HttpExchange(address, port, tls, host, request, 8000, 65536, &response, AuthTlsVerify(meta)) < 0)
    return std::string();
  std::string answer = BodyAfterHeaders(response);
  const char* t = answer.c_str();
  int n = static_cast<int>(answer.size());
  int pos = 0;
  std::string raw;
  if (!JsonSeekPath(t, n, "access_token", &pos)) return std::string();
  JsonSkipSpaces(t, n, &pos);
  if (!JsonReadString(t, n, &pos, &raw)) return std::string();
  std::string token = CleanToken(raw);
  if (token.empty()) return std::string();
  double e = 0;
  *expiresIn = JsonGetNumber(t, n, "expires_in", &e) && e > 0 && e < 2e9 ? static_cast<int>(e) : 3600;
  return token;
}

std::string CachedOAuth2Token(const std::string& cacheKey, const std::string& meta, const std::string& clientSecret) {
  return CachedToken_(cacheKey, [&](int* lifetime) { return FetchOAuth2Token(meta, clientSecret, lifetime); });
}

void JsonEscapeBasic(const std::string& text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      default: *out += c;
    }
  }
}

std::string LoginJsonBody(const std::string& meta, const std::string& user, const std::string& password) {
  std::string body = "{\"" + JsonFieldGet(meta, "user_field", "user") + "\":\"";
  JsonEscapeBasic(user, &body);
  body += "\",\"" + JsonFieldGet(meta, "pass_field", "password") + "\":\"";
  JsonEscapeBasic(password, &body);
  body += "\"}";
  return body;
}

std::string FetchSessionToken(const std::string& meta, const std::string& user, const std::string& secret, int* ttl) {
  std::string url = AuthTokenUrl(meta), host, path;
  int port = 0;
  bool tls = false;
  if (url.empty() || !ParseHttpUrl(url, &host, &port, &tls, &path)) return std::string();
  std::string login = JsonFieldGet(meta, "login", "json");
  std::string extra = kTokenHeaders, body;
  if (login == "json") {
    body = LoginJsonBody(meta, user, secret);
    extra += "\r\nContent-Type: application/json";
  } else if (login == "header") {
    std::string name = JsonFieldGet(meta, "login_header", "");
    if (name.empty() || !TokenIsClean(name) || !TokenIsClean(secret)) return std::string();
    extra += "\r\n" + name + ": " + secret;
  } else {
    return std::string();
  }
  std::string address;
  if (!ResolveHostBounded(host, 2, 2000, &address)) return std::string();
  std::string request, response;
  BuildHttpRequestText("POST", host, path, body, extra, &request);
  if (HttpExchange(address, port, tls, host, request, 8000, 65536, &response, AuthTlsVerify(meta)) < 0)
    return std::string();
  if (response.compare(0, 9, "HTTP/1.1 ") == 0 || response.compare(0, 9, "HTTP/1.0 ") == 0) {
    int code = std::atoi(response.c_str() + 9);
    if (code < 200 || code > 299) return std::string();
  }
  std::string source = JsonFieldGet(meta, "token_from", "json:key");
  std::string token;
  if (source.compare(0, 5, "json:") == 0) {
    std::string answer = BodyAfterHeaders(response), raw;
    if (!JsonGetString(answer.c_str(), static_cast<int>(answer.size()), source.substr(5), &raw)) return std::string();
    token = CleanToken(raw);
  } else if (source.compare(0, 7, "header:") == 0) {
    if (!ResponseHeaderValue(response, source.substr(7), &token) || !TokenIsClean(token)) return std::string();
  }
  if (token.empty()) return std::string();
  *ttl = 600;
  std::string t = JsonFieldGet(meta, "ttl", "");
  if (!t.empty()) {
    double v = std::atof(t.c_str());
    if (v > 0) *ttl = v < 2e9 ? static_cast<int>(v) : 2000000000;
  }
  return token;
}

std::string CachedSessionToken(const std::string& cacheKey, const std::string& meta, const std::string& user,
                               const std::string& secret, std::string* headerName) {
  *headerName = JsonFieldGet(meta, "inject_header", "");
  if (headerName->empty()) return std::string();
  return CachedToken_(cacheKey, [&](int* lifetime) { return FetchSessionToken(meta, user, secret, lifetime); });
}

std::string AuthTokenCacheKey(const CollectJob& job) {
  const std::string& m = job.cloud_meta;
  std::string key = JsonFieldGet(m, "kind", "bearer");
  for (const char* f : {"token_url", "client_id", "scope", "resource", "grant", "username"})
    key += "|" + JsonFieldGet(m, f, "");
  key += "|" + job.cloud_key;
  key += "|" + HexDigest(job.cloud_secret + std::string(1, '\0') + JsonFieldGet(m, "password", ""));
  return key;
}

void AuthTokenCacheClear() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  Cache().clear();
}

std::string ApplyHttpAuth(const CollectJob& job) {
  if (job.cloud_secret.empty()) return std::string();
  std::string kind = JsonFieldGet(job.cloud_meta, "kind", "bearer");
  if (kind == "cert") return std::string();
  std::string line;
  if (kind == "basic") {
    line = "Authorization: Basic " + Base64Encode(job.cloud_key + ":" + job.cloud_secret);
  } else if (kind == "session") {
    std::string name;
    std::string token = CachedSessionToken(AuthTokenCacheKey(job), job.cloud_meta, job.cloud_key, job.cloud_secret, &name);
    if (token.empty() || name.empty()) return std::string();
    line = name + ": " + token;
  } else if (kind == "oauth2") {
    std::string token = CachedOAuth2Token(AuthTokenCacheKey(job), job.cloud_meta, job.cloud_secret);
    if (token.empty()) return std::string();
    line = "Authorization: Bearer " + token;
  } else {
    line = "Authorization: Bearer " + job.cloud_secret;
  }
  // The line goes into a request as it stands: a stray CR or LF from the
  // stored credential would split it.
  return TokenIsClean(line) ? line : std::string();
}
