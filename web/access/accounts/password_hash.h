// The console's password hash text "p2s256$<iterations>$<salt hex>$<hash hex>"
// (PBKDF2-HMAC-SHA256, 32 bytes): making one as the control panel does and
// checking a typed password against one in constant time.
// Not here: where hashes are stored (account.h).
#pragma once

#include <string>

constexpr int kPasswordHashIterations = 100000;

// 1 matches, 0 does not match, -1 the stored text is not a usable hash.
int VerifyPasswordHash(const std::string& password, const std::string& stored);
// A new hash with a 16-byte random salt and the given iteration count: 0 and
// the text in out, or -1 (with a reason) when the random source failed.
int MakePasswordHash(const std::string& password, int iterations, std::string* out, std::string* reason);
