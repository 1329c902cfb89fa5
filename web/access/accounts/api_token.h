// Bearer API tokens ("nvtk_" + 40 hex digits) for tools that call the JSON
// API: creation (the text is shown once; the table keeps a 13-character
// prefix and the SHA-256), the check of an "Authorization" header, the
// owner's list and revocation.
// Not here: what a read-only token may do (request_gate.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

struct ApiTokenRow {
  int64_t atid = 0;
  int64_t uid = 0;
  int64_t createdAt = 0;
  int64_t expiresAt = 0;
  int64_t lastUsedAt = 0;
  int32_t canWrite = 0;
  int32_t enabled = 0;
  std::string tname;
  std::string tokenPrefix;
};

// 0 created (token and atid set), -1 not created (no database, owner or
// name, or a name too long), -2 the product database did not store it, -3 no
// random secret could be drawn.
int CreateApiToken(CDBU* db, const std::string& name, int64_t uid, bool canWrite, int64_t expiresAt,
                   int64_t createdAt, std::string* token, int64_t* atid);
// 1 valid (outs set), -1 the token could not be read from the database, 0
// not valid for any other reason.
int CheckApiToken(CDBU* db, const char* authorization, int64_t now, int64_t* uid, std::string* tier,
                  int* canWrite);
// 0 read, -1 no database or list, -2 the read failed (the list is empty).
int ListApiTokens(CDBU* db, std::vector<ApiTokenRow>* rows, int64_t uid);
// 0 deleted, -1 bad arguments or no such token of that owner, -2 delete failed.
int RevokeApiToken(CDBU* db, int64_t uid, int64_t atid);
