// The console's sessions kept in memory beside their rows: requests are
// checked against the table without a statement, while every change
// (created, slid, cookie re-sent, expired, signed out, purged) is written
// through to nrvn_s_session, which stays the record. The table follows the
// accounts it needs (active, tier, directory flag) and, at most once a
// second, reads the account rows and the session rows again, so that what
// the control panel or an operator writes to the database directly is seen
// within that second: a disabled or deleted account, a changed tier, a
// session row deleted. A changed password ends the account's sessions.
// A session ended here is refused by every request from that moment.
// One table per process is installed for the product database; the
// sign-in code and the request gate find it with For().
// Not here: the session rules and the statements of the record
// (session.h), the routes (login_controller.h), the gate (request_gate.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class CDBU;

class SessionTable {
 public:
  // Installs the table for record (the product database); one at a time.
  explicit SessionTable(CDBU* record);
  ~SessionTable();
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // The table installed for db, or null (the callers then use the record).
  static SessionTable* For(const CDBU* db);

  // The results of ValidateSession, RenewSession, CreateSession,
  // DeleteSession and PurgeExpiredSessions (session.h), with the same rules.
  int Validate(const char* token, int64_t now, int64_t* uid, std::string* tier);
  int Renew(const char* token, int64_t now, int64_t* maxAge);
  int Create(int64_t uid, int64_t now, const std::string& tier, char token[65]);
  int Delete(const char* token);
  int Purge(int64_t now);

  // Reads the account and session rows now and brings the table in line
  // with them (also the load at start). 0 done, 1 a read failed (the table
  // is left as it was).
  int Sync();
  // Writes the last use of every session used since its last write.
  void Flush();
  size_t Size() const;
  // The name the console shows for the account (its display name, else its
  // user name) as the table last read it; false when the table holds no
  // such account. Kept while the database cannot be read.
  bool AccountName(int64_t uid, std::string* name) const;

 private:
  struct Entry {
    int64_t uid = 0;
    int64_t createdAt = 0;
    std::string tier;
    std::atomic<int64_t> expiresAt{0};
    std::atomic<int64_t> seenWritten{0};  // last_seen_at as stored
    std::atomic<int64_t> lastSeen{0};
    std::atomic<int64_t> cookieIssuedAt{0};
    uint64_t syncTick = 0;  // the sync count when the entry was added
  };
  struct Account {
    int64_t active = 0;
    std::string tier;
    bool directory = false;
    std::string passwordHash;
    bool hashKnown = false;
    std::string name;  // display name, else user name
  };

  void SyncWhenDue();
  // The account's row read into the table: 1, 0 none, -1 failed.
  int ReadAccount(int64_t uid);
  // Validation of a row the table holds (lock held shared): 1 valid, 0 not,
  // 2 its account is not held, 3 expired (the session must end).
  int Judge(const Entry& e, int64_t now, int64_t* uid, std::string* tier) const;
  // Ends the session in memory and keeps it refused while its row may remain.
  void Forget(const std::string& digest);
  // The account's sessions end (its password changed).
  void EndAccountSessions(int64_t uid);
  // The session's row and account read into the table: 1, 0 none, -1 failed.
  int ReadIntoTable(const std::string& digest);

  CDBU* record_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> sessions_;  // by the token's digest
  std::unordered_map<int64_t, Account> accounts_;
  std::unordered_set<std::string> ended_;  // digests of ended sessions whose rows may remain
  uint64_t syncCount_ = 0;
  std::atomic<int64_t> nextSyncMs_{0};
  std::atomic<bool> syncing_{false};
};
