// Session rows, tokens and cookies. Rows are found by the digest of the
// token; the token itself exists only in the browser's cookie.
#include "web/access/session.h"

#include <cstring>
#include <vector>

#include "platform/host/random_bytes.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "web/access/access_db.h"
#include "service/text/hex_text.h"
#include "web/access/accounts/tiers.h"

namespace {

std::string TokenDigest(const char* token) { return Sha256Hex(token); }

// The session's row joined with its account; empty when none.
int ReadSessionRow(CDBU* db, const std::string& digest, std::vector<AccessRow>* rows) {
  CDBUBindList values;
  values.AddText(digest.data(), static_cast<int32_t>(digest.size()));
  return SelectRows(db,
                    "SELECT s.uid, s.expires_at, u.is_active, COALESCE(s.tier,''), COALESCE(s.created_at,0), "
                    "COALESCE(s.cookie_issued_at, s.created_at, 0), COALESCE(u.tier,''), COALESCE(u.is_ldap,0), "
                    "COALESCE(s.last_seen_at,0) "
                    "FROM nrvn_s_session s JOIN nrvn_s_user u ON u.uid = s.uid WHERE s.token = ?",
                    &values, rows);
}

int DeleteByDigest(CDBU* db, const std::string& digest) {
  CDBUBindList values;
  values.AddText(digest.data(), static_cast<int32_t>(digest.size()));
  return UpdateRowsRetry(db, "DELETE FROM nrvn_s_session WHERE token=?", &values) < 0 ? 1 : 0;
}

}  // namespace

bool IsSessionTokenText(const char* token) {
  if (!token) return false;
  for (int i = 0; i < 64; ++i) {
    const char c = token[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return token[64] == '\0';
}

int CreateSession(CDBU* db, int64_t uid, int64_t now, const std::string& tier, char token[65]) {
  if (!db || !token || uid <= 0) return 1;
  uint8_t random[32];
  if (RandomBytes(random, sizeof random) != 0) return 1;
  const std::string text = HexLower(random, sizeof random);
  memset(random, 0, sizeof random);
  memcpy(token, text.c_str(), 65);
  const std::string digest = TokenDigest(token);
  const std::string tierName = TierName(TierRank(tier));
  static const char kSql[] =
      "INSERT INTO nrvn_s_session (token, uid, created_at, expires_at, last_seen_at, remote_addr, tier, "
      "cookie_issued_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  CDBUBindList values;
  values.AddText(digest.data(), static_cast<int32_t>(digest.size()));
  values.AddInt64(uid);
  values.AddInt64(now);
  values.AddInt64(now + kSessionIdleSeconds);
  values.AddInt64(now);
  values.AddText("", 0);
  values.AddText(tierName.data(), static_cast<int32_t>(tierName.size()));
  values.AddInt64(now);
  return db->InsertPrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &values, nullptr) >= 1 ? 0 : 1;
}

int SessionLifetimeState(int64_t now, int64_t createdAt, int64_t active) {
  if (createdAt > 0 && now >= createdAt + kSessionLifetimeSeconds) return 0;
  return active != 0 ? 1 : 2;
}

int ValidateSession(const char* token, CDBU* db, int64_t now, int64_t* uid, std::string* tier) {
  if (!db || !IsSessionTokenText(token)) return 0;
  const std::string digest = TokenDigest(token);
  std::vector<AccessRow> rows;
  if (ReadSessionRow(db, digest, &rows) < 0) return -1;
  if (rows.empty() || RowInt64(rows[0], 0) <= 0) return 0;
  const AccessRow& r = rows[0];
  if (RowInt64(r, 1) <= now) {
    DeleteByDigest(db, digest);
    return 0;
  }
  const int state = SessionLifetimeState(now, RowInt64(r, 4), RowInt64(r, 2));
  if (state == 0) {
    DeleteByDigest(db, digest);
    return 0;
  }
  if (state == 2) return 0;
  // The idle window slides with last_seen_at, written at most once a minute:
  // a session in use is written once a minute, not once a request.
  const int64_t lastSeen = RowInt64(r, 8);
  if (lastSeen > now || now - lastSeen >= kSessionSeenWriteSeconds) {
    CDBUBindList slide;
    slide.AddInt64(now);
    slide.AddInt64(now + kSessionIdleSeconds);
    slide.AddText(digest.data(), static_cast<int32_t>(digest.size()));
    UpdateRowsRetry(db, "UPDATE nrvn_s_session SET last_seen_at=?, expires_at=? WHERE token=?", &slide);
  }
  if (uid) *uid = RowInt64(r, 0);
  if (tier) *tier = SessionTier(r[6], RowInt64(r, 7) != 0, r[3]);
  return 1;
}

std::string SessionTier(const std::string& accountTier, bool directoryAccount, const std::string& sessionTier) {
  // An operator's change of the account's tier applies from the next request.
  const int accountRank = TierRank(accountTier);
  if (accountRank > 0) return TierName(accountRank);
  if (directoryAccount) return sessionTier;  // the groups read at sign-in
  return "senior";                           // local account without a tier
}

int64_t SessionMaxAge(int64_t now, int64_t createdAt) {
  if (createdAt <= 0) return kSessionIdleSeconds;
  int64_t left = createdAt + kSessionLifetimeSeconds - now;
  if (left < 0) left = 0;
  if (left > kSessionIdleSeconds) left = kSessionIdleSeconds;
  return left;
}

int RenewSession(const char* token, CDBU* db, int64_t now, int64_t* maxAge) {
  if (maxAge) *maxAge = 0;
  if (!IsSessionTokenText(token)) return 0;
  if (!db) return -1;
  const std::string digest = TokenDigest(token);
  std::vector<AccessRow> rows;
  if (ReadSessionRow(db, digest, &rows) < 0) return -1;
  if (rows.empty() || RowInt64(rows[0], 0) <= 0) return 0;
  const AccessRow& r = rows[0];
  const int64_t createdAt = RowInt64(r, 4);
  if (RowInt64(r, 1) <= now || SessionLifetimeState(now, createdAt, RowInt64(r, 2)) != 1) return 0;
  const int64_t sinceIssue = now - RowInt64(r, 5);
  if (sinceIssue >= 0 && sinceIssue <= kSessionCookieReissueSeconds) return 1;
  if (maxAge) {
    const int64_t age = SessionMaxAge(now, createdAt);
    if (age > 0) {
      CDBUBindList values;
      values.AddInt64(now);
      values.AddText(digest.data(), static_cast<int32_t>(digest.size()));
      if (UpdateRowsRetry(db, "UPDATE nrvn_s_session SET cookie_issued_at=? WHERE token=?", &values) < 0) return -1;
      *maxAge = age;
    }
  }
  return 1;
}

int DeleteSession(CDBU* db, const char* token) {
  if (!db || !token || !*token) return 0;
  return DeleteByDigest(db, TokenDigest(token));
}

int PurgeExpiredSessions(CDBU* db, int64_t now) {
  if (!db) return 1;
  CDBUBindList values;
  values.AddInt64(now);
  return UpdateRowsRetry(db, "DELETE FROM nrvn_s_session WHERE expires_at < ?", &values) < 0 ? 1 : 0;
}

std::string ReadSessionCookie(const char* cookieHeader, bool tls) {
  if (!cookieHeader || !*cookieHeader) return "";
  const std::string want = std::string(tls ? "__Host-nvsid" : "nvsid") + "=";
  const char* from = cookieHeader;
  while (const char* hit = strstr(from, want.c_str())) {
    if (hit == cookieHeader || hit[-1] == ' ' || hit[-1] == ';') {
      const char* v = hit + want.size();
      const size_t n = strcspn(v, "; ");
      return std::string(v, n);
    }
    from = hit + 1;
  }
  return "";
}

std::string SessionCookieHeader(const std::string& token, int64_t maxAge, bool tls) {
  const bool set = IsSessionTokenText(token.c_str()) && maxAge > 0;
  std::string line = std::string("Set-Cookie: ") + (tls ? "__Host-nvsid" : "nvsid") + "=" + (set ? token : "") +
                     "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(set ? maxAge : 0);
  if (tls) line += "; Secure";
  return line;
}
