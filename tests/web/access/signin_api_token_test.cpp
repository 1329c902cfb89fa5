// API tokens against a real SQLite product database: only the digest and
// prefix are stored, the header forms accepted, expiry, the usage stamp,
// inactive owners, and revocation by the owner only.
#include <gtest/gtest.h>

#include "tests/web/access/signin_fixture.h"
#include "web/access/accounts/api_token.h"
#include "service/text/hex_text.h"

using signintest::kPwHash;
using signintest::SchemaDb;

namespace {

constexpr int64_t T = 1700000000;

struct TokenDb : SchemaDb {
  TokenDb() : SchemaDb("tok") { uid = AddUser("u", kPwHash, 1, "mid", 0); }
  std::string Create(bool write, int64_t expires = 0, int64_t* atid = nullptr) {
    std::string token;
    int64_t id = 0;
    EXPECT_EQ(0, CreateApiToken(get(), "tool", uid, write, expires, T, &token, &id));
    if (atid) *atid = id;
    return token;
  }
  int Check(const std::string& header, int64_t now, int* write = nullptr, std::string* tier = nullptr) {
    int64_t who = 0;
    int w = -1;
    std::string t;
    const int rc = CheckApiToken(get(), header.c_str(), now, &who, &t, &w);
    if (write) *write = w;
    if (tier) *tier = t;
    return rc;
  }
  int64_t uid = 0;
};

}  // namespace

TEST(SigninApiToken, StoredAsPrefixAndDigestOnly) {
  TokenDb db;
  int64_t atid = 0;
  const std::string token = db.Create(true, 0, &atid);
  ASSERT_EQ(45u, token.size());
  ASSERT_EQ(0u, token.rfind("nvtk_", 0));
  auto rows = db.Rows("SELECT tname, token_prefix, token_hash, can_write, created_at, expires_at, last_used_at, enabled "
                      "FROM nrvn_s_api_token WHERE atid=" + std::to_string(atid));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ((AccessRow{"tool", token.substr(0, 13), Sha256Hex(token), "1", std::to_string(T), "0", "0", "1"}), rows[0]);
}

TEST(SigninApiToken, HeaderForms) {
  TokenDb db;
  const std::string token = db.Create(false);
  const struct { std::string header; int want; } cases[] = {
      {"Bearer " + token, 1},
      {"bearer   " + token + "\r\n", 1},
      {" \tBEARER\t" + token + " \t", 1},
      {"Bearer" + token, 1},  // no blank required
      {"Basic " + token, 0},
      {"Bearer NVTK_" + token.substr(5), 0},
      {"Bearer " + token.substr(0, 44), 0},
      {"Bearer " + token + "0", 0},
      {token, 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, db.Check(c.header, T + 1)) << c.header;
  int64_t uid = 0;
  int w = 0;
  EXPECT_EQ(0, CheckApiToken(nullptr, ("Bearer " + token).c_str(), T, &uid, nullptr, &w));
  EXPECT_EQ(0, CheckApiToken(db.get(), nullptr, T, &uid, nullptr, &w));
}

TEST(SigninApiToken, ReadOnlyFlagTierAndExpiry) {
  TokenDb db;
  const std::string ro = db.Create(false, T + 100);
  int write = -1;
  std::string tier;
  EXPECT_EQ(1, db.Check("Bearer " + ro, T + 99, &write, &tier));
  EXPECT_EQ(0, write);
  EXPECT_EQ("mid", tier);
  EXPECT_EQ(0, db.Check("Bearer " + ro, T + 100));
  const std::string never = db.Create(true, 0);
  EXPECT_EQ(1, db.Check("Bearer " + never, T + 100000000, &write));
  EXPECT_EQ(1, write);
  db.Exec("UPDATE nrvn_s_api_token SET enabled=0");
  EXPECT_EQ(0, db.Check("Bearer " + never, T + 1));
  db.Exec("UPDATE nrvn_s_api_token SET enabled=1");
  db.Exec("UPDATE nrvn_s_user SET is_active=2");  // tokens need exactly 1
  EXPECT_EQ(0, db.Check("Bearer " + never, T + 1));
}

TEST(SigninApiToken, UsageStampAtMostOncePerMinute) {
  TokenDb db;
  const std::string token = db.Create(true);
  const auto lastUsed = [&] { return db.Count("SELECT last_used_at FROM nrvn_s_api_token"); };
  ASSERT_EQ(1, db.Check("Bearer " + token, T + 1000));
  EXPECT_EQ(T + 1000, lastUsed());
  ASSERT_EQ(1, db.Check("Bearer " + token, T + 1030));
  EXPECT_EQ(T + 1000, lastUsed());
  ASSERT_EQ(1, db.Check("Bearer " + token, T + 1061));
  EXPECT_EQ(T + 1061, lastUsed());
  db.Exec("UPDATE nrvn_s_api_token SET last_used_at=" + std::to_string(T + 5000));  // in the future
  ASSERT_EQ(1, db.Check("Bearer " + token, T + 1200));
  EXPECT_EQ(T + 5000, lastUsed());
}

TEST(SigninApiToken, NamesAndRevocation) {
  TokenDb db;
  const int64_t other = db.AddUser("other", kPwHash, 1, "", 0);
  std::string token;
  int64_t atid = 0;
  EXPECT_EQ(-1, CreateApiToken(db.get(), std::string(129, 'n'), db.uid, true, 0, T, &token, &atid));
  EXPECT_EQ(-1, CreateApiToken(db.get(), "", db.uid, true, 0, T, &token, &atid));
  EXPECT_EQ(-1, CreateApiToken(db.get(), "x", 0, true, 0, T, &token, &atid));
  ASSERT_EQ(0, CreateApiToken(db.get(), "it's Bob's", db.uid, true, 0, T, &token, &atid));
  ASSERT_EQ(0, CreateApiToken(db.get(), "newer", db.uid, false, 0, T + 5, &token, nullptr));
  std::vector<ApiTokenRow> list;
  ASSERT_EQ(0, ListApiTokens(db.get(), &list, db.uid));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("newer", list[0].tname);
  EXPECT_EQ("it's Bob's", list[1].tname);
  EXPECT_EQ(1, list[1].canWrite);
  EXPECT_EQ(-1, ListApiTokens(db.get(), nullptr, db.uid));

  EXPECT_EQ(-1, RevokeApiToken(db.get(), other, atid));
  EXPECT_EQ(0, RevokeApiToken(db.get(), db.uid, atid));
  EXPECT_EQ(-1, RevokeApiToken(db.get(), db.uid, atid));
  EXPECT_EQ(-1, RevokeApiToken(db.get(), db.uid, 0));
  ASSERT_EQ(0, ListApiTokens(db.get(), &list, db.uid));
  EXPECT_EQ(1u, list.size());
}
