// The client side of SCRAM-SHA-256 without channel binding, as the MongoDB
// login and the PostgreSQL client share it: the client nonce, the reading
// of a server-first message, the key derivation, the client proof and the
// server signature the client expects. Each caller builds its own
// client-first message, carries the messages in its own protocol and
// checks the server-final "v" against the expected signature. Stateless;
// any thread may call these.
#pragma once

#include <string>

// The highest iteration count a server may ask for: key derivation cannot
// be interrupted, so a larger count would hold a collector past its deadline.
constexpr int kScramMaxIterations = 1000000;

// 18 characters of A-Z, a-z and 0-9 from the kernel's random bytes; empty
// when none could be had (the login then fails closed).
std::string RandomAlnumNonce();

// The lenient base64 reader: stops at the first "=", skips characters
// outside the alphabet, drops the bits of an unfinished byte. Never fails.
std::string Base64Decode(const std::string& text);

// HMAC-SHA-256 of data under key, 32 bytes.
std::string ScramHmacSha256(const std::string& key, const std::string& data);

// The value of the first comma-separated field "letter=value" of message,
// or empty (an empty value reads as missing).
std::string ScramAttr(const std::string& message, char letter);

// After the client-first message (whose bare part, without "n,,", is
// clientFirstBare and whose nonce is clientNonce) and the server-first
// message: true with every given output filled — the client-final message
// without its proof, the proof as 44 base64 characters, the AuthMessage
// and the expected server signature as 44 base64 characters. False, the
// outputs untouched, when the server-first message lacks r, s or i, its
// nonce does not extend the client's, or its iteration count is not a
// number from 1 to kScramMaxIterations. The password is used as its bytes.
bool ScramSha256ClientFinal(const std::string& password, const std::string& clientNonce,
                            const std::string& serverFirst, const std::string& clientFirstBare,
                            std::string* withoutProof, std::string* proofBase64, std::string* authMessage,
                            std::string* serverSignatureBase64);
