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
#include "protocols/http/http_exchange_failure.h"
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

// Sets *why (when given) and answers no token.
std::string AuthNoToken(std::string* why, const std::string& text) {
  if (why) *why = text;
  return std::string();
}

// A setting's value as a sentence may quote it: printable bytes only, cut.
std::string AuthQuoted(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (out.size() >= 40) return "\"" + out + "...\"";
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return "\"" + out + "\"";
}

constexpr const char* kAuthUrlUnfit =
    "Not asked: the credential's token_url must be an http:// or https:// URL of a host, without a user name or "
    "password";

// The status of an answer for a sentence: "status 401".
std::string AuthStatusWords(const std::string& response) {
  const int code = HttpStatusCode(response.data(), static_cast<int>(response.size()));
  return code < 0 ? std::string("no status") : "status " + std::to_string(code);
}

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
  // A user name or password before '@' is not sent, and may not show in a
  // sentence about the endpoint.
  if (authority.find('@') != std::string::npos) return false;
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

std::string FetchOAuth2Token(const std::string& meta, const std::string& clientSecret, int* expiresIn,
                             std::string* why) {
  if (why) why->clear();
  std::string url = AuthTokenUrl(meta), host, path;
  int port = 0;
  bool tls = false;
  if (url.empty()) return AuthNoToken(why, "Not asked: the OAuth2 credential names no token_url");
  if (!ParseHttpUrl(url, &host, &port, &tls, &path)) return AuthNoToken(why, kAuthUrlUnfit);
  std::string body = OAuth2TokenRequestBody(meta, clientSecret);
  if (body.empty())
    return AuthNoToken(why, "Not asked: the credential's grant " + AuthQuoted(JsonFieldGet(meta, "grant", "")) +
                            " is neither client_credentials nor password");
  std::string address;
  if (!ResolveHostBounded(host, 2, 2000, &address))
    return AuthNoToken(why, "No token: the token endpoint's name " + host + " did not resolve to an address");
  std::string request, response;
  BuildHttpRequestText("POST", host, path, body, kTokenHeaders, &request);
  nv_http_failure_t failure;
  const std::string peer = "the token endpoint at " + host;
  if (HttpExchange(address, port, tls, host, request, 8000, 65536, &response, AuthTlsVerify(meta), &failure) < 0)
    return AuthNoToken(why, HttpFailureText(failure, peer, port));
  const std::string unusable =
      "No token: " + peer + " (TCP port " + std::to_string(port) + ") answered with " + AuthStatusWords(response) +
      " and no usable access_token";
  std::string answer = BodyAfterHeaders(response);
  const char* t = answer.c_str();
  int n = static_cast<int>(answer.size());
  int pos = 0;
  std::string raw;
  if (!JsonSeekPath(t, n, "access_token", &pos)) return AuthNoToken(why, unusable);
  JsonSkipSpaces(t, n, &pos);
  if (!JsonReadString(t, n, &pos, &raw)) return AuthNoToken(why, unusable);
  std::string token = CleanToken(raw);
  if (token.empty()) return AuthNoToken(why, unusable);
  double e = 0;
  *expiresIn = JsonGetNumber(t, n, "expires_in", &e) && e > 0 && e < 2e9 ? static_cast<int>(e) : 3600;
  return token;
}

std::string CachedOAuth2Token(const std::string& cacheKey, const std::string& meta, const std::string& clientSecret,
                              std::string* why) {
  if (why) why->clear();
  return CachedToken_(cacheKey, [&](int* lifetime) { return FetchOAuth2Token(meta, clientSecret, lifetime, why); });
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

std::string FetchSessionToken(const std::string& meta, const std::string& user, const std::string& secret, int* ttl,
                              std::string* why) {
  if (why) why->clear();
  std::string url = AuthTokenUrl(meta), host, path;
  int port = 0;
  bool tls = false;
  if (url.empty()) return AuthNoToken(why, "Not asked: the session credential names no token_url to log in at");
  if (!ParseHttpUrl(url, &host, &port, &tls, &path)) return AuthNoToken(why, kAuthUrlUnfit);
  std::string login = JsonFieldGet(meta, "login", "json");
  std::string extra = kTokenHeaders, body;
  if (login == "json") {
    body = LoginJsonBody(meta, user, secret);
    extra += "\r\nContent-Type: application/json";
  } else if (login == "header") {
    std::string name = JsonFieldGet(meta, "login_header", "");
    if (name.empty())
      return AuthNoToken(why, "Not asked: the session credential logs in by header but names no login_header");
    if (!TokenIsClean(name) || !TokenIsClean(secret))
      return AuthNoToken(why, "Not asked: the credential's login_header or its secret holds a control character");
    extra += "\r\n" + name + ": " + secret;
  } else {
    return AuthNoToken(why, "Not asked: the credential's login " + AuthQuoted(login) + " is neither json nor header");
  }
  std::string address;
  if (!ResolveHostBounded(host, 2, 2000, &address))
    return AuthNoToken(why, "No session token: the login endpoint's name " + host + " did not resolve to an address");
  std::string request, response;
  BuildHttpRequestText("POST", host, path, body, extra, &request);
  nv_http_failure_t failure;
  const std::string peer = "the login endpoint at " + host;
  const std::string where = peer + " (TCP port " + std::to_string(port) + ")";
  if (HttpExchange(address, port, tls, host, request, 8000, 65536, &response, AuthTlsVerify(meta), &failure) < 0)
    return AuthNoToken(why, HttpFailureText(failure, peer, port));
  if (response.compare(0, 9, "HTTP/1.1 ") == 0 || response.compare(0, 9, "HTTP/1.0 ") == 0) {
    int code = std::atoi(response.c_str() + 9);
    if (code < 200 || code > 299)
      return AuthNoToken(why, "No session token: " + where + " answered the login with status " + std::to_string(code));
  }
  std::string source = JsonFieldGet(meta, "token_from", "json:key");
  const std::string missing =
      "No session token: " + where + " answered with " + AuthStatusWords(response) + " but without the token at " +
      AuthQuoted(source);
  std::string token;
  if (source.compare(0, 5, "json:") == 0) {
    std::string answer = BodyAfterHeaders(response), raw;
    if (!JsonGetString(answer.c_str(), static_cast<int>(answer.size()), source.substr(5), &raw))
      return AuthNoToken(why, missing);
    token = CleanToken(raw);
  } else if (source.compare(0, 7, "header:") == 0) {
    if (!ResponseHeaderValue(response, source.substr(7), &token) || !TokenIsClean(token))
      return AuthNoToken(why, missing);
  }
  if (token.empty()) return AuthNoToken(why, missing);
  *ttl = 600;
  std::string t = JsonFieldGet(meta, "ttl", "");
  if (!t.empty()) {
    double v = std::atof(t.c_str());
    if (v > 0) *ttl = v < 2e9 ? static_cast<int>(v) : 2000000000;
  }
  return token;
}

std::string CachedSessionToken(const std::string& cacheKey, const std::string& meta, const std::string& user,
                               const std::string& secret, std::string* headerName, std::string* why) {
  if (why) why->clear();
  *headerName = JsonFieldGet(meta, "inject_header", "");
  if (headerName->empty())
    return AuthNoToken(why, "Not asked: the session credential names no inject_header to send its token in");
  return CachedToken_(cacheKey,
                      [&](int* lifetime) { return FetchSessionToken(meta, user, secret, lifetime, why); });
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

std::string ApplyHttpAuth(const CollectJob& job, std::string* why) {
  if (why) why->clear();
  if (job.cloud_secret.empty()) return std::string();
  std::string kind = JsonFieldGet(job.cloud_meta, "kind", "bearer");
  if (kind == "cert") return std::string();
  std::string line;
  if (kind == "basic") {
    line = "Authorization: Basic " + Base64Encode(job.cloud_key + ":" + job.cloud_secret);
  } else if (kind == "session") {
    std::string name;
    std::string token =
        CachedSessionToken(AuthTokenCacheKey(job), job.cloud_meta, job.cloud_key, job.cloud_secret, &name, why);
    if (token.empty() || name.empty()) return std::string();
    line = name + ": " + token;
    if (!TokenIsClean(line))
      return AuthNoToken(why, "Not asked: the session credential's inject_header holds a control character");
  } else if (kind == "oauth2") {
    std::string token = CachedOAuth2Token(AuthTokenCacheKey(job), job.cloud_meta, job.cloud_secret, why);
    if (token.empty()) return std::string();
    line = "Authorization: Bearer " + token;
  } else {
    line = "Authorization: Bearer " + job.cloud_secret;
  }
  // The line goes into a request as it stands: a stray CR or LF from the
  // stored credential would split it.
  return TokenIsClean(line) ? line : std::string();
}
