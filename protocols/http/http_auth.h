// The authentication line of an HTTP request from the device's credential:
// Basic, a fixed bearer token, an OAuth2 token from a token endpoint, or a
// session token from a login endpoint, with one process-wide cache of the
// fetched tokens. Client certificates are presented by the TLS set-up, not
// here. Nothing is logged; a token that could not be had is said in one
// sentence the collector publishes.
#pragma once

#include <string>

struct CollectJob;

// One header line without CR LF, or empty. *why (when given) is emptied,
// and set to one sentence when the credential asks for a token that could
// not be had (a token or login endpoint that refused, reset, closed, sent
// no whole answer in time or answered without a token, or settings that
// name none): the caller's request would go out unauthenticated, so the
// collection fails with it instead.
std::string ApplyHttpAuth(const CollectJob& job, std::string* why = nullptr);

std::string Base64Encode(const std::string& bytes);
void FormAppendField(std::string* body, const char* name, const std::string& value);
// False also for a url with a user name or password before '@'.
bool ParseHttpUrl(const std::string& url, std::string* host, int* port, bool* useTls, std::string* path);
std::string AuthTokenUrl(const std::string& meta);
// False only when the credential's "tls_verify" is "0": token and login
// endpoints and requests carrying a secret are verified otherwise.
bool AuthTlsVerify(const std::string& meta);
std::string OAuth2TokenRequestBody(const std::string& meta, const std::string& clientSecret);
// The fetches and their cache: the token, or empty with *why (may be null)
// saying why there is none; no secret is in the sentence.
std::string FetchOAuth2Token(const std::string& meta, const std::string& clientSecret, int* expiresIn,
                             std::string* why = nullptr);
std::string CachedOAuth2Token(const std::string& cacheKey, const std::string& meta, const std::string& clientSecret,
                              std::string* why = nullptr);
void JsonEscapeBasic(const std::string& text, std::string* out);
std::string LoginJsonBody(const std::string& meta, const std::string& user, const std::string& password);
std::string FetchSessionToken(const std::string& meta, const std::string& user, const std::string& secret, int* ttl,
                              std::string* why = nullptr);
std::string CachedSessionToken(const std::string& cacheKey, const std::string& meta, const std::string& user,
                               const std::string& secret, std::string* headerName, std::string* why = nullptr);

// The cache key of a credential's fetched token: kind, token URL, client id,
// scope, resource, grant, user names and a digest of the secrets.
std::string AuthTokenCacheKey(const CollectJob& job);

// Empties the token cache (tests).
void AuthTokenCacheClear();
