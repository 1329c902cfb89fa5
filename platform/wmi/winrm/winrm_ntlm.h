// The NTLM (NTLMv2) login messages of the WS-Management backend: the
// negotiate message, and the authenticate message that answers a host's
// challenge with the password's NTLMv2 proof. WinRM takes these tokens
// under the Negotiate scheme (its HTTP server advertises Negotiate, not
// NTLM), which libcurl's own NTLM does not send; the backend carries them
// itself. No signing or sealing: the exchange runs inside TLS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NtlmAccount {
  std::string user;    // UTF-8
  std::string domain;  // UTF-8; empty for "user@domain"
};

// "DOMAIN\user" as user and domain; "user@domain" and a plain name as the
// user alone (the host resolves a user principal name itself).
NtlmAccount NtlmSplitUser(const std::string& text);

// The negotiate (type 1) message.
std::string NtlmNegotiateMessage();

// The authenticate (type 3) message for challenge (the host's type 2
// message, outside bytes): 0 with *out, or -1 with *why for bytes that are
// no usable challenge. clientNonce is 8 random bytes; nowFiletime the time
// as 100 ns units since 1601, used when the challenge carries none.
int NtlmAuthenticateMessage(const std::string& challenge, const NtlmAccount& account, const std::string& password,
                            const uint8_t clientNonce[8], uint64_t nowFiletime, std::string* out, std::string* why);

// MD4 of bytes (the NT hash of a UTF-16LE password), from OpenSSL's legacy
// provider in a library context of its own; empty when that provider could
// not be loaded (NtlmMd4Available false, and an NTLM login then fails with
// kNtlmNoMd4Text).
std::string NtlmMd4(const std::string& bytes);
bool NtlmMd4Available();
extern const char kNtlmNoMd4Text[];

// The token of the offer of scheme among an answer's WWW-Authenticate
// values ("Negotiate <token>"; the scheme's case ignored): the token, "-"
// for the bare scheme, empty when the scheme is not offered.
std::string WinRmOfferToken(const std::vector<std::string>& offers, const char* scheme);
// Base64 (with padding) of bytes, and back (OpenSSL's): false for text that
// is not padded base64 or is over 64 KiB.
std::string WinRmBase64(const std::string& bytes);
bool WinRmUnbase64(const std::string& text, std::string* out);
