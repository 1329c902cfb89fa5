// AWS Signature Version 4 of the CloudWatch requests: the percent-encoding
// rule, the canonical request, the string to sign, the signing key and the
// Authorization value. Pure functions over texts; not the request.
#pragma once

#include <string>
#include <utility>
#include <vector>

using SigV4HeaderList = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "-", "." , "_", "~" unchanged, every other byte as "%"
// and two upper-case hexadecimal digits.
std::string AwsUriEncode(const std::string& text);
// The same rule; "/" stays when keepSlash is set.
std::string UriEncodeUpper(const std::string& text, bool keepSlash);
// The value without leading and trailing spaces and tabs, each inner run of
// spaces as one space (inner tabs stay).
std::string SigV4CanonicalHeaderValue(const std::string& value);

// method "\n" path "\n" query "\n" headers "\n" signed names "\n" hex SHA-256
// of the payload; *signedHeaders gets the names joined with ";".
std::string SigV4CanonicalRequest(const std::string& method, const std::string& path, const std::string& query,
                                  const SigV4HeaderList& headers, const std::string& payload,
                                  std::string* signedHeaders);
std::string SigV4StringToSign(const std::string& requestTime, const std::string& dateStamp, const std::string& region,
                              const std::string& service, const std::string& canonicalRequest);
// The 32 bytes of the derived key; the caller wipes them.
std::string SigV4SigningKey(const std::string& secret, const std::string& dateStamp, const std::string& region,
                            const std::string& service);
std::string SigV4AuthorizationHeader(const std::string& accessKeyId, const std::string& secret,
                                     const std::string& requestTime, const std::string& region,
                                     const std::string& service, const std::string& method, const std::string& path,
                                     const std::string& query, const SigV4HeaderList& headers,
                                     const std::string& payload);

// Hex SHA-256 of a text, and HMAC-SHA-256 bytes (OpenSSL).
std::string Sha256HexOf(const std::string& data);
std::string HmacSha256Bytes(const std::string& key, const std::string& data);
