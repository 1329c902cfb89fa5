// The RADIUS packets of the "radius" collector: the Access-Request with its
// hidden User-Password (RFC 2865) and Message-Authenticator (RFC 3579), and
// the check that an answer was signed with the shared secret. MD5 and
// HMAC-MD5 come from OpenSSL's default provider. Pure functions over bytes;
// not the collector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRadiusAccessAccept = 2;
constexpr int kRadiusAccessReject = 3;
constexpr int kRadiusAccessChallenge = 11;
// The longest attribute value; a hidden password is padded to 16-byte
// blocks, so the longest password that fits is 240 bytes.
constexpr int kRadiusMaxValue = 253;
constexpr int kRadiusMaxPassword = 240;

// Appends type, length + 2 and the value; nothing when length is below 0
// or above kRadiusMaxValue.
void RadiusAppendAttribute(const uint8_t* value, int length, std::vector<uint8_t>* out, uint8_t type);

// Access-Request with User-Name, User-Password, NAS-Identifier "norvane" and
// Message-Authenticator; empty when the user is empty or over
// kRadiusMaxValue bytes, the password over kRadiusMaxPassword bytes, or a
// digest failed.
std::vector<uint8_t> RadiusBuildAccessRequest(uint8_t identifier, const uint8_t requestAuthenticator[16],
                                              const std::string& secret, const std::string& user,
                                              const std::string& password);

// Why an answer was not taken.
enum class RadiusRefusal {
  kNone,
  kMalformed,         // shorter than 20 bytes, bad Length or attribute list
  kAuthenticator,     // Response Authenticator does not match the secret
  kMessageAuthenticator,  // a Message-Authenticator that does not match
};

// true when the answer is at least 20 bytes, its Length lies between 20 and
// the bytes received, its attributes fill it exactly, its Response
// Authenticator is MD5(code, identifier, length, the request's
// authenticator, attributes, secret) and a Message-Authenticator it carries
// is HMAC-MD5 of it with the request's authenticator in place. code
// receives byte 0 on success; why (when given) what failed.
bool RadiusCheckResponse(const std::vector<uint8_t>& answer, const uint8_t requestAuthenticator[16],
                         const std::string& secret, int* code, RadiusRefusal* why = nullptr);
