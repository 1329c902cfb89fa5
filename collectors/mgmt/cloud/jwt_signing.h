// The RS256 signature of the Google service-account assertion: URL-safe
// base64 without padding and the SHA-256 RSA signature over OpenSSL's EVP
// digest-sign calls, the key read from memory. Not the claims or the token
// request (see gcp_collector.cpp).
#pragma once

#include <cstddef>
#include <string>

// Base64 with "-" and "_" for "+" and "/", no "=" at the end.
std::string Base64UrlEncode(const void* bytes, size_t length);
// Signs data with the PEM private key (no pass phrase; PKCS #1 v1.5 for an
// RSA key) and gives the signature in Base64UrlEncode. False with a reason
// (naming no key material) for an encrypted, unreadable or non-RSA key, or a
// signature of 0 or more than 1024 bytes. Every copy of the key is wiped.
bool RsaSha256SignBase64Url(const std::string& privateKeyPem, const std::string& data, std::string* signature,
                            std::string* reason);
