// The in-memory session table and its write-through to nrvn_s_session.
#include "web/access/session_table.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "service/text/hex_text.h"
#include "storage/dbu/dbu_bind.h"
#include "web/access/access_db.h"
#include "web/access/accounts/tiers.h"
#include "web/access/session.h"

namespace {

std::atomic<SessionTable*> gInstalled{nullptr};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often the table reads the rows again for what other programs wrote.
constexpr int64_t kSyncIntervalMs = 1000;

int WriteLastSeen(CDBU* db, const std::string& digest, int64_t seen, int64_t expires) {
  CDBUBindList slide;
  slide.AddInt64(seen);
  slide.AddInt64(expires);
  slide.AddText(digest.data(), static_cast<int32_t>(digest.size()));
  return UpdateRowsRetry(db, "UPDATE nrvn_s_session SET last_seen_at=?, expires_at=? WHERE token=?", &slide);
}

}  // namespace

SessionTable::SessionTable(CDBU* record) : record_(record) { gInstalled.store(this); }

SessionTable::~SessionTable() {
  SessionTable* self = this;
  gInstalled.compare_exchange_strong(self, nullptr);
}

SessionTable* SessionTable::For(const CDBU* db) {
  SessionTable* t = gInstalled.load(std::memory_order_acquire);
  return t && db && t->record_ == db ? t : nullptr;
}

bool SessionTable::AccountName(int64_t uid, std::string* name) const {
  std::shared_lock lock(mu_);
  const auto a = accounts_.find(uid);
  if (a == accounts_.end()) return false;
  if (name) *name = a->second.name;
  return true;
}

size_t SessionTable::Size() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

void SessionTable::SyncWhenDue() {
  const int64_t ms = SteadyMs();
  if (ms < nextSyncMs_.load(std::memory_order_relaxed)) return;
  bool idle = false;
  if (!syncing_.compare_exchange_strong(idle, true)) return;  // another request is reading
  Sync();
  syncing_.store(false);
}

int SessionTable::Sync() {
  if (!record_) return 1;
  nextSyncMs_.store(SteadyMs() + kSyncIntervalMs);
  std::vector<AccessRow> accounts, rows;
  if (SelectRows(record_,
                 "SELECT uid, is_active, COALESCE(tier,''), COALESCE(is_ldap,0), COALESCE(password_hash,''), "
                 "COALESCE(NULLIF(display_name,''), username, '') FROM nrvn_s_user",
                 nullptr, &accounts) < 0) {
    return 1;
  }
  uint64_t tick = 0;
  {
    std::unique_lock lock(mu_);
    tick = ++syncCount_;
  }
  // Entries added from here on are newer than this read and are kept.
  if (SelectRows(record_,
                 "SELECT token, uid, COALESCE(expires_at,0), COALESCE(created_at,0), "
                 "COALESCE(cookie_issued_at, created_at, 0), COALESCE(last_seen_at,0), COALESCE(tier,'') "
                 "FROM nrvn_s_session",
                 nullptr, &rows) < 0) {
    return 1;
  }
  std::vector<int64_t> newPassword;
  {
    std::unique_lock lock(mu_);
    std::unordered_map<int64_t, Account> read;
    for (const AccessRow& r : accounts) {
      if (r.size() < 6) continue;
      const int64_t uid = RowInt64(r, 0);
      Account& a = read[uid];
      a.active = RowInt64(r, 1);
      a.tier = r[2];
      a.directory = RowInt64(r, 3) != 0;
      a.passwordHash = r[4];
      a.hashKnown = true;
      a.name = r[5];
      const auto was = accounts_.find(uid);
      if (was != accounts_.end() && was->second.hashKnown && was->second.passwordHash != a.passwordHash) {
        newPassword.push_back(uid);
      }
    }
    accounts_ = std::move(read);
    std::unordered_set<std::string> stored;
    stored.reserve(rows.size());
    for (const AccessRow& r : rows) {
      if (r.size() < 7 || RowInt64(r, 1) <= 0) continue;
      stored.insert(r[0]);
      if (sessions_.count(r[0]) || ended_.count(r[0])) continue;
      auto e = std::make_unique<Entry>();
      e->uid = RowInt64(r, 1);
      e->expiresAt = RowInt64(r, 2);
      e->createdAt = RowInt64(r, 3);
      e->cookieIssuedAt = RowInt64(r, 4);
      e->seenWritten = RowInt64(r, 5);
      e->lastSeen = RowInt64(r, 5);
      e->tier = r[6];
      e->syncTick = tick;
      sessions_.emplace(r[0], std::move(e));
    }
    // A row deleted by another program ends its session here too.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second->syncTick < tick && !stored.count(it->first)) it = sessions_.erase(it);
      else ++it;
    }
    // A tombstone is needed only while its row may still be read.
    for (auto it = ended_.begin(); it != ended_.end();) {
      if (!stored.count(*it)) it = ended_.erase(it);
      else ++it;
    }
  }
  for (int64_t uid : newPassword) EndAccountSessions(uid);
  return 0;
}

void SessionTable::EndAccountSessions(int64_t uid) {
  {
    std::unique_lock lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second->uid == uid) {
        ended_.insert(it->first);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  CDBUBindList values;
  values.AddInt64(uid);
  UpdateRowsRetry(record_, "DELETE FROM nrvn_s_session WHERE uid=?", &values);
}

int SessionTable::ReadAccount(int64_t uid) {
  CDBUBindList values;
  values.AddInt64(uid);
  std::vector<AccessRow> rows;
  if (SelectRows(record_,
                 "SELECT is_active, COALESCE(tier,''), COALESCE(is_ldap,0), COALESCE(password_hash,''), "
                 "COALESCE(NULLIF(display_name,''), username, '') FROM nrvn_s_user WHERE uid=?",
                 &values, &rows) < 0) {
    return -1;
  }
  bool newPassword = false;
  {
    std::unique_lock lock(mu_);
    if (rows.empty() || rows[0].size() < 5) {
      accounts_.erase(uid);
      return 0;
    }
    const AccessRow& r = rows[0];
    Account& a = accounts_[uid];
    newPassword = a.hashKnown && a.passwordHash != r[3];
    a.active = RowInt64(r, 0);
    a.tier = r[1];
    a.directory = RowInt64(r, 2) != 0;
    a.passwordHash = r[3];
    a.hashKnown = true;
    a.name = r[4];
  }
  if (newPassword) EndAccountSessions(uid);
  return 1;
}

int SessionTable::ReadIntoTable(const std::string& digest) {
  CDBUBindList values;
  values.AddText(digest.data(), static_cast<int32_t>(digest.size()));
  std::vector<AccessRow> rows;
  if (SelectRows(record_,
                 "SELECT s.uid, COALESCE(s.expires_at,0), COALESCE(s.created_at,0), "
                 "COALESCE(s.cookie_issued_at, s.created_at, 0), COALESCE(s.last_seen_at,0), COALESCE(s.tier,''), "
                 "u.is_active, COALESCE(u.tier,''), COALESCE(u.is_ldap,0), "
                 "COALESCE(NULLIF(u.display_name,''), u.username, '') "
                 "FROM nrvn_s_session s JOIN nrvn_s_user u ON u.uid = s.uid WHERE s.token = ?",
                 &values, &rows) < 0) {
    return -1;
  }
  if (rows.empty() || rows[0].size() < 10 || RowInt64(rows[0], 0) <= 0) return 0;
  const AccessRow& r = rows[0];
  std::unique_lock lock(mu_);
  if (ended_.count(digest)) return 0;
  const int64_t uid = RowInt64(r, 0);
  Account& a = accounts_[uid];
  a.active = RowInt64(r, 6);
  a.tier = r[7];
  a.directory = RowInt64(r, 8) != 0;
  a.name = r[9];
  if (!sessions_.count(digest)) {
    auto e = std::make_unique<Entry>();
    e->uid = uid;
    e->expiresAt = RowInt64(r, 1);
    e->createdAt = RowInt64(r, 2);
    e->cookieIssuedAt = RowInt64(r, 3);
    e->seenWritten = RowInt64(r, 4);
    e->lastSeen = RowInt64(r, 4);
    e->tier = r[5];
    e->syncTick = syncCount_;
    sessions_.emplace(digest, std::move(e));
  }
  return 1;
}

int SessionTable::Judge(const Entry& e, int64_t now, int64_t* uid, std::string* tier) const {
  const auto a = accounts_.find(e.uid);
  if (a == accounts_.end()) return 2;
  if (e.expiresAt.load() <= now) return 3;
  const int state = SessionLifetimeState(now, e.createdAt, a->second.active);
  if (state == 0) return 3;
  if (state == 2) return 0;
  if (uid) *uid = e.uid;
  if (tier) *tier = SessionTier(a->second.tier, a->second.directory, e.tier);
  return 1;
}

void SessionTable::Forget(const std::string& digest) {
  std::unique_lock lock(mu_);
  sessions_.erase(digest);
  ended_.insert(digest);
}

int SessionTable::Validate(const char* token, int64_t now, int64_t* uid, std::string* tier) {
  if (!record_ || !IsSessionTokenText(token)) return 0;
  SyncWhenDue();
  const std::string digest = Sha256Hex(token);
  for (int pass = 0; pass < 2; ++pass) {
    int verdict = 0;
    bool write = false;
    {
      std::shared_lock lock(mu_);
      const auto it = sessions_.find(digest);
      if (it == sessions_.end()) {
        if (ended_.count(digest)) return 0;
        verdict = 2;
      } else {
        Entry& e = *it->second;
        verdict = Judge(e, now, uid, tier);
        if (verdict == 1) {
          // The idle window slides in memory at every request; the row
          // follows at most once a minute. Stored only when the second
          // changed: a session's requests on many cores at once then share
          // its entry instead of taking it from each other per request.
          if (e.lastSeen.load(std::memory_order_relaxed) != now) e.lastSeen.store(now);
          if (e.expiresAt.load(std::memory_order_relaxed) != now + kSessionIdleSeconds)
            e.expiresAt.store(now + kSessionIdleSeconds);
          int64_t written = e.seenWritten.load();
          if ((written > now || now - written >= kSessionSeenWriteSeconds) &&
              e.seenWritten.compare_exchange_strong(written, now)) {
            write = true;
          }
        }
      }
    }
    if (verdict == 2) {
      // Not held (a row another program wrote, or an account not read yet).
      if (pass > 0) return 0;
      const int read = ReadIntoTable(digest);
      if (read <= 0) return read;
      continue;
    }
    if (verdict == 3) {
      DeleteSession(record_, token);
      Forget(digest);
      return 0;
    }
    if (write) WriteLastSeen(record_, digest, now, now + kSessionIdleSeconds);
    return verdict;
  }
  return 0;
}

int SessionTable::Renew(const char* token, int64_t now, int64_t* maxAge) {
  if (maxAge) *maxAge = 0;
  if (!IsSessionTokenText(token)) return 0;
  if (!record_) return -1;
  SyncWhenDue();
  const std::string digest = Sha256Hex(token);
  for (int pass = 0; pass < 2; ++pass) {
    int64_t createdAt = 0;
    int verdict = 0;
    {
      std::shared_lock lock(mu_);
      const auto it = sessions_.find(digest);
      const auto a = it == sessions_.end() ? accounts_.end() : accounts_.find(it->second->uid);
      if (it == sessions_.end() && ended_.count(digest)) return 0;
      if (a == accounts_.end()) {
        verdict = 2;
      } else {
        const Entry& e = *it->second;
        createdAt = e.createdAt;
        if (e.expiresAt.load() <= now || SessionLifetimeState(now, createdAt, a->second.active) != 1) return 0;
        const int64_t sinceIssue = now - e.cookieIssuedAt.load();
        if (sinceIssue >= 0 && sinceIssue <= kSessionCookieReissueSeconds) return 1;
        verdict = 1;
      }
    }
    if (verdict == 2) {
      if (pass > 0) return 0;
      const int read = ReadIntoTable(digest);
      if (read <= 0) return read;
      continue;
    }
    if (!maxAge) return 1;
    const int64_t age = SessionMaxAge(now, createdAt);
    if (age <= 0) return 1;
    CDBUBindList values;
    values.AddInt64(now);
    values.AddText(digest.data(), static_cast<int32_t>(digest.size()));
    if (UpdateRowsRetry(record_, "UPDATE nrvn_s_session SET cookie_issued_at=? WHERE token=?", &values) < 0) return -1;
    {
      std::shared_lock lock(mu_);
      const auto it = sessions_.find(digest);
      if (it != sessions_.end()) it->second->cookieIssuedAt.store(now);
    }
    *maxAge = age;
    return 1;
  }
  return 0;
}

int SessionTable::Create(int64_t uid, int64_t now, const std::string& tier, char token[65]) {
  if (!record_) return 1;
  if (CreateSession(record_, uid, now, tier, token) != 0) return 1;
  // The account as it is now: the sign-in just read it, the table may not have.
  ReadAccount(uid);
  auto e = std::make_unique<Entry>();
  e->uid = uid;
  e->createdAt = now;
  e->tier = TierName(TierRank(tier));
  e->expiresAt = now + kSessionIdleSeconds;
  e->seenWritten = now;
  e->lastSeen = now;
  e->cookieIssuedAt = now;
  const std::string digest = Sha256Hex(token);
  std::unique_lock lock(mu_);
  e->syncTick = syncCount_;
  sessions_[digest] = std::move(e);
  return 0;
}

int SessionTable::Delete(const char* token) {
  if (!token || !*token) return 0;
  const int rc = DeleteSession(record_, token);
  // Refused from now on, even when the row could not be deleted.
  Forget(Sha256Hex(token));
  return rc;
}

int SessionTable::Purge(int64_t now) {
  const int rc = PurgeExpiredSessions(record_, now);
  std::unique_lock lock(mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->expiresAt.load() < now) it = sessions_.erase(it);
    else ++it;
  }
  return rc;
}

void SessionTable::Flush() {
  struct Pending {
    std::string digest;
    int64_t seen;
  };
  std::vector<Pending> pending;
  {
    std::shared_lock lock(mu_);
    for (const auto& [digest, e] : sessions_) {
      const int64_t seen = e->lastSeen.load();
      if (seen > e->seenWritten.load()) pending.push_back({digest, seen});
    }
  }
  for (const Pending& p : pending) {
    if (WriteLastSeen(record_, p.digest, p.seen, p.seen + kSessionIdleSeconds) < 0) continue;
    std::shared_lock lock(mu_);
    const auto it = sessions_.find(p.digest);
    if (it != sessions_.end()) it->second->seenWritten.store(p.seen);
  }
}
