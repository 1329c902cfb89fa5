// The OAuth 2.0 pieces the Azure and Google collectors share: the token
// answer reader, the client-credentials form body, the cache keys, the
// expiry rule and the cached-token look-ups of a CloudCollectorContext.
// Not the token requests (each collector makes its own).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct CloudCollectorContext;

// True when the answer's "access_token" is a non-empty string holding no
// control byte once its escapes are decoded (*token gets the decoded text)
// and "expires_in" is a number above 0, bare or quoted (*expiresIn gets its
// whole seconds).
bool OAuthTokenFromJson(const std::string& body, std::string* token, int64_t* expiresIn);
// "grant_type=client_credentials&client_id=...&client_secret=...&scope=...",
// each value percent-encoded (UriEncodeUpper without keeping "/").
std::string OAuthClientCredentialsBody(const std::string& clientId, const std::string& clientSecret,
                                       const std::string& scope);
// now + expiresIn, less 60 s when expiresIn is above margin.
int64_t CloudTokenExpiry(int64_t now, int64_t expiresIn, int64_t margin);
// The parts joined with "|", then the token host:port and the SHA-256 of the
// secret, so that another secret or token endpoint never shares an entry.
std::string CloudTokenCacheKey(std::initializer_list<std::string> parts, const std::string& tokenHost, int tokenPort,
                               const std::string& secret);

// A cached token of the key whose expiry is later than now; empty if none.
std::string CloudTokenLookup(CloudCollectorContext* c, const std::string& key, int64_t now);
// Stores {token, expiry} under the key, replacing (and wiping) what was there.
void CloudTokenStore(CloudCollectorContext* c, const std::string& key, const std::string& token, int64_t expiry);
// Removes (and wipes) the key's entry.
void CloudTokenDrop(CloudCollectorContext* c, const std::string& key);
