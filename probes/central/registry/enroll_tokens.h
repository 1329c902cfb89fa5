// The one-time enrolment secrets of remote probes: minting (only the SHA-256
// of a secret is stored), the in-memory list of live secrets the gateway
// claims from, giving a secret back after a failed enrolment, voiding one a
// download could not hand out, and the live-token listing of the probes
// page. Not the enrolment exchange (gateway/) or the page itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CDBU;

// One live or claimed secret of the list: its hash (64 hex digits), the
// time after which it is refused (0 never), and whether it was claimed.
struct EnrollTokenEntry {
  std::string hash;
  int64_t expiresAt = 0;
  bool used = false;
};

// One live token as the probes page lists it; kind 1 download, 2 token.
struct PendingEnrollToken {
  int64_t etid = 0;
  int64_t mintedAt = 0;
  int64_t expiresAt = 0;
  int64_t byUid = 0;
  std::string by;
  std::string from;
  int kind = 1;
};

// The hex SHA-256 of a secret text as received (64 lower-case digits).
std::string EnrollSecretHash(const void* secret, size_t length);

// The secrets of the product database, shared by the console and the
// gateway; one lock guards the list, never held across a statement.
class CEnrollTokenStore {
 public:
  explicit CEnrollTokenStore(CDBU* db) : db_(db) {}
  CEnrollTokenStore(const CEnrollTokenStore&) = delete;
  CEnrollTokenStore& operator=(const CEnrollTokenStore&) = delete;

  CDBU* Database() const { return db_; }

  // The live rows into the list: 0, or 1 without a database or when the
  // query fails.
  int LoadEnrollTokens(int64_t now);
  // A new secret valid 24 h: 0 with its 64 hex digits in *secret; 1 (secret
  // empty, nothing listed) when no row could be had, 2 when no random bytes.
  int MintEnrollToken(int64_t createdBy, int64_t now, std::string* secret);
  void AddEnrollToken(const char* hash, size_t length, int64_t expiresAt);
  // 0 when a live entry with this hash was claimed, else 1 (list only).
  int ClaimEnrollToken(const char* hash, size_t length, int64_t now);
  // 1 when it could not void; 0 with *voided 1; 0 with *voided 0 and the
  // database's text in *error when the row could not be marked.
  int VoidEnrollToken(const char* secret, size_t length, int64_t now, int* voided, std::string* error);
  // Undoes the consumption made at consumedAt: 0 re-armed, 1 not, -1 the
  // update failed.
  int RearmEnrollToken(const char* secret, size_t length, int64_t consumedAt);
  // The 50 newest live tokens and the number of further ones: 0, or 1
  // without a database or when the token query fails.
  int ListPendingEnrollTokens(int64_t now, std::vector<PendingEnrollToken>* rows, int64_t* more);

  // A copy of the list, for tests.
  std::vector<EnrollTokenEntry> Entries() const;

 private:
  CDBU* db_ = nullptr;
  mutable std::mutex lock_;
  std::vector<EnrollTokenEntry> list_;
};

// The "pending" array and "pending_more" count members, without braces.
std::string PendingEnrollTokensJson(const std::vector<PendingEnrollToken>& rows, int64_t more);
// The audit detail of a mint: kind 2 token, 1 download; origin appended.
std::string EnrollAuditDetail(int kind, const std::string& origin);
// 1 with *kind and *origin when detail is a mint detail, else 0.
int ParseEnrollAuditDetail(const std::string& detail, std::string* origin, int* kind);
