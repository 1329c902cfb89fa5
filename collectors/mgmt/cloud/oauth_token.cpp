// OAuth token answers and the cloud token cache.
#include "collectors/mgmt/cloud/oauth_token.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "collectors/mgmt/cloud/aws_signature.h"
#include "collectors/mgmt/cloud/cloud_contexts.h"
#include "protocols/http/json_reader.h"
#include "service/config/sealed_value.h"

CachedCloudToken::~CachedCloudToken() { WipeString(&token); }

CloudCollectorContext::~CloudCollectorContext() { CloudCollectorContextDestroy(this); }

void CloudCollectorContextInit(CloudCollectorContext* c) {
  CloudCollectorContextDestroy(c);
  std::lock_guard<std::mutex> lock(c->mutex);
  c->timeoutMs = 6000;
  c->verify = true;
}

void CloudCollectorContextDestroy(CloudCollectorContext* c) {
  std::lock_guard<std::mutex> lock(c->mutex);
  for (auto& entry : c->tokens) WipeString(&entry.second.token);
  c->tokens.clear();
}

namespace {

// The whole seconds of a bare or quoted JSON number above 0 at pos.
bool ReadPositiveSeconds(const char* text, int length, int pos, int64_t* out) {
  JsonSkipSpaces(text, length, &pos);
  if (pos >= length) return false;
  std::string digits;
  if (text[pos] == '"') {
    int p = pos;
    if (!JsonReadString(text, length, &p, &digits)) return false;
  } else {
    int p = pos;
    if (!JsonSkipValue(text, length, &p)) return false;
    digits.assign(text + pos, static_cast<size_t>(p - pos));
  }
  if (digits.empty() || digits.size() > 40) return false;
  const char c = digits[0];
  if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != '.') return false;
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (end == digits.c_str() || *end != '\0' || !std::isfinite(v) || v < 1 || v > 9.0e15) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

bool OAuthTokenFromJson(const std::string& body, std::string* token, int64_t* expiresIn) {
  if (!token || !expiresIn) return false;
  const char* text = body.c_str();
  const int length = static_cast<int>(body.size());
  std::string raw;
  if (!JsonGetString(text, length, "access_token", &raw) || raw.empty()) return false;
  int pos = 0;
  int64_t seconds = 0;
  if (!JsonSeekPath(text, length, "expires_in", &pos) || !ReadPositiveSeconds(text, length, pos, &seconds)) {
    WipeString(&raw);
    return false;
  }
  std::string decoded;
  const bool ok = JsonUnescapeString(raw, &decoded);
  WipeString(&raw);
  if (!ok || decoded.empty()) {
    WipeString(&decoded);
    return false;
  }
  for (unsigned char b : decoded) {
    if (b < 0x20 || b == 0x7f) {
      WipeString(&decoded);
      return false;
    }
  }
  WipeString(token);
  *token = std::move(decoded);
  *expiresIn = seconds;
  return true;
}

std::string OAuthClientCredentialsBody(const std::string& clientId, const std::string& clientSecret,
                                       const std::string& scope) {
  return "grant_type=client_credentials&client_id=" + UriEncodeUpper(clientId, false) +
         "&client_secret=" + UriEncodeUpper(clientSecret, false) + "&scope=" + UriEncodeUpper(scope, false);
}

int64_t CloudTokenExpiry(int64_t now, int64_t expiresIn, int64_t margin) {
  return now + expiresIn - (expiresIn > margin ? 60 : 0);
}

std::string CloudTokenCacheKey(std::initializer_list<std::string> parts, const std::string& tokenHost, int tokenPort,
                               const std::string& secret) {
  std::string key;
  for (const std::string& p : parts) key += p + "|";
  return key + tokenHost + ":" + std::to_string(tokenPort) + "|" + Sha256HexOf(secret);
}

std::string CloudTokenLookup(CloudCollectorContext* c, const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(c->mutex);
  auto it = c->tokens.find(key);
  if (it == c->tokens.end() || it->second.token.empty() || it->second.expiry <= now) return std::string();
  return it->second.token;
}

void CloudTokenStore(CloudCollectorContext* c, const std::string& key, const std::string& token, int64_t expiry) {
  std::lock_guard<std::mutex> lock(c->mutex);
  CachedCloudToken& entry = c->tokens[key];
  WipeString(&entry.token);
  entry.token = token;
  entry.expiry = expiry;
}

void CloudTokenDrop(CloudCollectorContext* c, const std::string& key) {
  std::lock_guard<std::mutex> lock(c->mutex);
  auto it = c->tokens.find(key);
  if (it != c->tokens.end()) c->tokens.erase(it);  // the entry wipes its token
}
