// Web sessions against a real SQLite product database with explicit times:
// tokens stored only as digests, the idle window and absolute lifetime,
// renewal, accounts disabled or re-tiered mid-session, and cookie texts.
#include <gtest/gtest.h>

#include "tests/web/access/signin_fixture.h"
#include "service/text/hex_text.h"
#include "web/access/session.h"

using signintest::kPwHash;
using signintest::SchemaDb;

namespace {

constexpr int64_t T = 1700000000;

struct SessionDb : SchemaDb {
  SessionDb() : SchemaDb("sess") { uid = AddUser("u", kPwHash, 1, "", 0); }
  std::string Create(const std::string& tier = "mid") {
    char token[65] = {};
    EXPECT_EQ(0, CreateSession(get(), uid, T, tier, token));
    return token;
  }
  int Validate(const std::string& token, int64_t now, std::string* tier = nullptr) {
    int64_t who = 0;
    std::string t;
    const int rc = ValidateSession(token.c_str(), get(), now, &who, &t);
    if (rc == 1) {
      EXPECT_EQ(uid, who);
    }
    if (tier) *tier = t;
    return rc;
  }
  int64_t uid = 0;
};

}  // namespace

TEST(SigninSession, TableHoldsTheDigestNeverTheToken) {
  SessionDb db;
  const std::string token = db.Create("Senior");
  ASSERT_TRUE(IsSessionTokenText(token.c_str()));
  auto rows = db.Rows("SELECT token, uid, created_at, expires_at, last_seen_at, remote_addr, tier, cookie_issued_at "
                      "FROM nrvn_s_session");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ((AccessRow{Sha256Hex(token), std::to_string(db.uid), std::to_string(T), std::to_string(T + 43200),
                       std::to_string(T), "", "senior", std::to_string(T)}),
            rows[0]);
  // Someone holding the stored value cannot use it as a cookie.
  EXPECT_EQ(0, db.Validate(rows[0][0], T + 1));
  EXPECT_EQ(1, db.Validate(token, T + 1));
}

TEST(SigninSession, TokenTextIsExactlySixtyFourLowerHexDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(IsSessionTokenText(good.c_str()));
  EXPECT_FALSE(IsSessionTokenText((good.substr(0, 63) + "A").c_str()));
  EXPECT_FALSE(IsSessionTokenText(good.substr(0, 63).c_str()));
  EXPECT_FALSE(IsSessionTokenText((good + "0").c_str()));
  EXPECT_FALSE(IsSessionTokenText(nullptr));
  SessionDb db;
  EXPECT_EQ(0, db.Validate(good.substr(0, 63) + "A", T));
}

TEST(SigninSession, IdleWindowEndsUntouchedSessionAndDeletesIt) {
  SessionDb db;
  const std::string token = db.Create();
  const std::string other = db.Create();
  EXPECT_EQ(1, db.Validate(token, T + 43199));
  EXPECT_EQ(0, db.Validate(other, T + 43200));
  EXPECT_EQ(0, db.Count("SELECT COUNT(*) FROM nrvn_s_session WHERE token='" + Sha256Hex(other) + "'"));
}

TEST(SigninSession, AbsoluteLifetimeEndsAKeptAliveSession) {
  SessionDb db;
  const std::string token = db.Create();
  for (int64_t t = T + 3600; t < T + 86400; t += 3600) ASSERT_EQ(1, db.Validate(token, t)) << t - T;
  EXPECT_EQ(1, db.Validate(token, T + 86399));
  EXPECT_EQ(0, db.Validate(token, T + 86400));
  EXPECT_EQ(0, db.Count("SELECT COUNT(*) FROM nrvn_s_session"));
}

TEST(SigninSession, DisabledOrDeletedAccountStopsAtTheNextRequest) {
  SessionDb db;
  const std::string token = db.Create();
  ASSERT_EQ(1, db.Validate(token, T + 1));
  db.Exec("UPDATE nrvn_s_user SET is_active=0");
  EXPECT_EQ(0, db.Validate(token, T + 2));
  db.Exec("UPDATE nrvn_s_user SET is_active=1");
  EXPECT_EQ(1, db.Validate(token, T + 3));
  db.Exec("DELETE FROM nrvn_s_user");
  EXPECT_EQ(0, db.Validate(token, T + 4));
}

TEST(SigninSession, ChangedTierTakesEffectAtTheNextRequest) {
  SessionDb db;
  const std::string token = db.Create("senior");
  std::string tier;
  ASSERT_EQ(1, db.Validate(token, T + 1, &tier));
  EXPECT_EQ("senior", tier);  // a local account without a stored tier
  db.Exec("UPDATE nrvn_s_user SET tier='junior'");
  ASSERT_EQ(1, db.Validate(token, T + 2, &tier));
  EXPECT_EQ("junior", tier);
  // A directory account without a stored tier keeps the tier its groups gave.
  db.Exec("UPDATE nrvn_s_user SET tier='', is_ldap=1");
  db.Exec("UPDATE nrvn_s_session SET tier='mid'");
  ASSERT_EQ(1, db.Validate(token, T + 3, &tier));
  EXPECT_EQ("mid", tier);
}

TEST(SigninSession, RenewSendsANewCookieAtMostHourlyWithinTheLifetime) {
  SessionDb db;
  const std::string token = db.Create();
  int64_t maxAge = -1;
  EXPECT_EQ(1, RenewSession(token.c_str(), db.get(), T + 10, &maxAge));
  EXPECT_EQ(0, maxAge);
  ASSERT_EQ(1, db.Validate(token, T + 3000));  // keeps the idle deadline ahead
  EXPECT_EQ(1, RenewSession(token.c_str(), db.get(), T + 3601, &maxAge));
  EXPECT_EQ(43200, maxAge);
  EXPECT_EQ(T + 3601, db.Count("SELECT cookie_issued_at FROM nrvn_s_session"));
  EXPECT_EQ(1, RenewSession(token.c_str(), db.get(), T + 3700, &maxAge));
  EXPECT_EQ(0, maxAge);
  ASSERT_EQ(1, db.Validate(token, T + 40000));
  EXPECT_EQ(1, RenewSession(token.c_str(), db.get(), T + 50000, &maxAge));
  EXPECT_EQ(36400, maxAge);
  EXPECT_EQ(0, RenewSession(token.c_str(), db.get(), T + 86400, &maxAge));
  EXPECT_EQ(0, RenewSession(std::string(64, 'f').c_str(), db.get(), T, &maxAge));
  EXPECT_EQ(-1, RenewSession(token.c_str(), nullptr, T, &maxAge));
  EXPECT_EQ(0, RenewSession("short", nullptr, T, &maxAge));
}

TEST(SigninSession, MaxAgeAndLifetimeState) {
  EXPECT_EQ(36400, SessionMaxAge(T + 50000, T));
  EXPECT_EQ(0, SessionMaxAge(T + 86400, T));
  EXPECT_EQ(43200, SessionMaxAge(T, T));
  EXPECT_EQ(43200, SessionMaxAge(T, 0));
  EXPECT_EQ(0, SessionLifetimeState(T + 86400, T, 1));
  EXPECT_EQ(2, SessionLifetimeState(T, T, 0));
  EXPECT_EQ(1, SessionLifetimeState(T + 999999, 0, 1));
}

TEST(SigninSession, DeleteAndPurge) {
  SessionDb db;
  const std::string a = db.Create();
  const std::string b = db.Create();
  EXPECT_EQ(0, DeleteSession(db.get(), a.c_str()));
  EXPECT_EQ(0, db.Validate(a, T + 1));
  EXPECT_EQ(0, DeleteSession(db.get(), ""));
  EXPECT_EQ(0, DeleteSession(nullptr, b.c_str()));
  EXPECT_EQ(0, PurgeExpiredSessions(db.get(), T + 43200));  // expires_at == now is not yet purged
  EXPECT_EQ(1, db.Count("SELECT COUNT(*) FROM nrvn_s_session"));
  EXPECT_EQ(0, PurgeExpiredSessions(db.get(), T + 43201));
  EXPECT_EQ(0, db.Count("SELECT COUNT(*) FROM nrvn_s_session"));
  EXPECT_EQ(1, PurgeExpiredSessions(nullptr, T));
}

TEST(SigninSession, CookieReadingAndHeaderLines) {
  const std::string tok(64, 'c');
  const struct { const char* header; bool tls; std::string want; } cases[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {"xnvsid=abc; nvsid=", false, ""},
      {"nvsid=abc;other=1", false, "abc"},
      {"a=1; nvsid=def ghi", false, "def"},
      {"__Host-nvsid=tls; nvsid=plain", true, "tls"},
      {"nvsid=plain", true, ""},
      {"__Host-nvsid=tls;nvsid=plain", false, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ReadSessionCookie(c.header, c.tls)) << (c.header ? c.header : "null");
  EXPECT_EQ(tok, ReadSessionCookie(("xnvsid=abc; nvsid=" + tok).c_str(), false));
  EXPECT_EQ(tok, ReadSessionCookie(("nvsid=" + tok + ";other=1").c_str(), false));

  EXPECT_EQ("Set-Cookie: nvsid=" + tok + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=43200",
            SessionCookieHeader(tok, 43200, false));
  EXPECT_EQ("Set-Cookie: __Host-nvsid=" + tok + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=10; Secure",
            SessionCookieHeader(tok, 10, true));
  EXPECT_EQ("Set-Cookie: nvsid=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0", SessionCookieHeader("bad", 100, false));
  EXPECT_EQ("Set-Cookie: nvsid=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0", SessionCookieHeader(tok, 0, false));
}

TEST(SigninSession, LastSeenAndTheIdleWindowAreWrittenAtMostOnceAMinute) {
  SessionDb db;
  const std::string token = db.Create();
  const auto seen = [&] {
    return db.Rows("SELECT last_seen_at, expires_at FROM nrvn_s_session")[0];
  };
  ASSERT_EQ(1, db.Validate(token, T + 30));
  EXPECT_EQ((AccessRow{std::to_string(T), std::to_string(T + 43200)}), seen());
  ASSERT_EQ(1, db.Validate(token, T + 59));
  EXPECT_EQ((AccessRow{std::to_string(T), std::to_string(T + 43200)}), seen());
  ASSERT_EQ(1, db.Validate(token, T + 60));
  EXPECT_EQ((AccessRow{std::to_string(T + 60), std::to_string(T + 60 + 43200)}), seen());
  // A clock gone back writes at once rather than trusting a future stamp.
  ASSERT_EQ(1, db.Validate(token, T + 10));
  EXPECT_EQ((AccessRow{std::to_string(T + 10), std::to_string(T + 10 + 43200)}), seen());
  // The idle window is unchanged: it runs from the last write.
  EXPECT_EQ(0, db.Validate(token, T + 10 + 43200));
}

TEST(SigninSession, ChecksOfEverySessionRunOnTheStatementsPreparedForTheFirst) {
  // The check's statements keep one text whatever the session, so the
  // connection prepares them once and keeps them.
  SessionDb db;
  std::vector<std::string> tokens;
  for (int i = 0; i < 4; ++i) tokens.push_back(db.Create());
  ASSERT_EQ(1, db.Validate(tokens[0], T + 60));  // reads and slides
  const size_t kept = db.get()->KeptStatements();
  EXPECT_GE(kept, 2u);
  for (int round = 1; round <= 5; ++round)
    for (const std::string& token : tokens) EXPECT_EQ(1, db.Validate(token, T + 60 * round + 60));
  EXPECT_EQ(kept, db.get()->KeptStatements());
}
