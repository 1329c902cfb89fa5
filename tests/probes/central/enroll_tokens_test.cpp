// Enrolment secrets on both databases: a mint stores only the secret's hash,
// the list claims each secret once and within its lifetime, a re-arm undoes
// only the consumption of its own time, the listing shows the 50 newest live
// tokens with their audit kinds, and a start loads the live ones back.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "probes/central/registry/enroll_tokens.h"
#include "storage/audit_log_write.h"
#include "tests/probes/central/central_test_db.h"
#include "tests/probes/link/test_pki.h"

namespace {

using centraltest::CentralDb;

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

class EnrollTokens : public CentralDb {
 protected:
  std::string Mint(CEnrollTokenStore* store, int64_t now, int64_t by = 7) {
    std::string secret;
    EXPECT_EQ(0, store->MintEnrollToken(by, now, &secret)) << db()->LastErrorText();
    return secret;
  }
  static int Claim(CEnrollTokenStore* store, const std::string& secret, int64_t now) {
    const std::string hash = EnrollSecretHash(secret.data(), secret.size());
    return store->ClaimEnrollToken(hash.data(), hash.size(), now);
  }
  std::string UsedAt(const std::string& secret) {
    return One("SELECT COALESCE(used_at, -1) FROM nrvn_s_enroll_token WHERE secret_hash = '" +
               EnrollSecretHash(secret.data(), secret.size()) + "'");
  }
  void MarkUsed(const std::string& secret, int64_t at) {
    Exec("UPDATE nrvn_s_enroll_token SET used_at = " + N(at) + " WHERE secret_hash = '" +
         EnrollSecretHash(secret.data(), secret.size()) + "'");
  }
};

TEST_P(EnrollTokens, MintGivesHexSecretAndTheRowHoldsOnlyItsHash) {
  CEnrollTokenStore store(db());
  const std::string secret = Mint(&store, 1000, 7);
  ASSERT_EQ(64u, secret.size());
  for (char c : secret) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << secret;
  const std::string hash = EnrollSecretHash(secret.data(), secret.size());
  EXPECT_EQ(hash + "|1000|87400|7|0",
            One("SELECT secret_hash, created_at, expires_at, created_by, used_at FROM nrvn_s_enroll_token"));
  EXPECT_NE(secret, Mint(&store, 1000)) << "each mint draws anew";
  ASSERT_EQ(2u, store.Entries().size());
  EXPECT_EQ(hash, store.Entries()[0].hash);
  EXPECT_EQ(87400, store.Entries()[0].expiresAt);
  if (GetParam() == CDBU::kSqlite) {
    // What the file holds, as sqlite3 shows it.
    db_ = nullptr;
    sqlite_->db.reset();
    std::string dump;
    ASSERT_EQ(0, RunShell("sqlite3 '" + sqlite_->path + "' .dump", &dump));
    EXPECT_NE(std::string::npos, dump.find(hash));
    EXPECT_EQ(std::string::npos, dump.find(secret)) << "the secret itself is never stored";
  } else {
    EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_enroll_token WHERE secret_hash = '" + secret + "'"));
  }
}

// The edge cases of one store's life, in order.
TEST_P(EnrollTokens, SecretsAreClaimedOnceWithinTheirLifeAndRearmedOnlyForTheirOwnConsumption) {
  CEnrollTokenStore store(db());
  const std::string a = Mint(&store, 1000);  // expires 87400
  const std::string b = Mint(&store, 1000);
  struct Case {
    const char* what;
    std::function<int()> act;
    int want;
  } cases[] = {
      {"claimed in the very second of its expiry", [&] { return Claim(&store, a, 87400); }, 0},
      {"a second claim of the same secret", [&] { return Claim(&store, a, 87400); }, 1},
      {"a claim one second after the expiry", [&] { return Claim(&store, b, 87401); }, 1},
      {"an empty hash", [&] { return store.ClaimEnrollToken("", 0, 1000); }, 1},
      {"a secret never minted", [&] { return Claim(&store, std::string(64, 'a'), 1000); }, 1},
      {"re-arm with another time than the consumption's",
       [&] {
         MarkUsed(a, 2000);
         return store.RearmEnrollToken(a.data(), a.size(), 2001);
       },
       1},
      {"the row stays used and the entry claimed", [&] { return std::stoi(UsedAt(a)) == 2000 ? Claim(&store, a, 1) : 9; },
       1},
      {"re-arm with the consumption's time", [&] { return store.RearmEnrollToken(a.data(), a.size(), 2000); }, 0},
      {"the re-armed secret is claimed again", [&] { return Claim(&store, a, 1000); }, 0},
      {"re-arm without a secret", [&] { return store.RearmEnrollToken("", 0, 2000); }, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.act()) << c.what;
  EXPECT_EQ("0", UsedAt(a));

  // A refused INSERT hands nothing out and lists nothing.
  RefuseOn("nrvn_s_enroll_token", "INSERT");
  std::string refused = "stale";
  EXPECT_EQ(1, store.MintEnrollToken(7, 1000, &refused));
  EXPECT_EQ("", refused);
  EXPECT_EQ(2u, store.Entries().size());
  DropRefusal("nrvn_s_enroll_token");

  // Voiding marks the row and the entry.
  const std::string c = Mint(&store, 1000);
  int voided = -1;
  std::string error = "x";
  EXPECT_EQ(0, store.VoidEnrollToken(c.data(), c.size(), 3000, &voided, &error));
  EXPECT_EQ(1, voided);
  EXPECT_EQ("", error);
  EXPECT_EQ("3000", UsedAt(c));
  EXPECT_EQ(1, Claim(&store, c, 1000));
  EXPECT_EQ(1, store.VoidEnrollToken(c.data(), c.size(), 3000, &voided, &error)) << "already claimed";
}

TEST_P(EnrollTokens, StartLoadsTheLiveTokensBack) {
  {
    CEnrollTokenStore minted(db());
    Mint(&minted, 1000);
  }
  CEnrollTokenStore first(db());
  const std::string live = Mint(&first, 1000);
  const std::string used = Mint(&first, 1000);
  MarkUsed(used, 1500);
  const std::string late = Mint(&first, 2000);  // expires 88400
  std::unique_ptr<CDBU> other = Reconnect();
  ASSERT_NE(nullptr, other);
  CEnrollTokenStore restarted(other.get());
  ASSERT_EQ(0, restarted.LoadEnrollTokens(87400));
  ASSERT_EQ(1u, restarted.Entries().size()) << "expired in that very second, used and live";
  EXPECT_EQ(EnrollSecretHash(late.data(), late.size()), restarted.Entries()[0].hash);
  EXPECT_EQ(0, Claim(&restarted, late, 87400));
  EXPECT_EQ(1, Claim(&restarted, live, 87400));
  CEnrollTokenStore early(other.get());
  ASSERT_EQ(0, early.LoadEnrollTokens(1200));
  EXPECT_EQ(3u, early.Entries().size());
  EXPECT_EQ(1, CEnrollTokenStore(nullptr).LoadEnrollTokens(1200));
}

TEST_P(EnrollTokens, ListingShowsTheFiftyNewestWithTheirAuditKinds) {
  Exec("INSERT INTO nrvn_s_user (uid, username, is_active, created_at) VALUES (7, 'ada \"the\" admin', 1, 1)");
  for (int i = 0; i < 60; ++i)
    Exec("INSERT INTO nrvn_s_enroll_token (secret_hash, created_at, expires_at, created_by, used_at) VALUES ('h" +
         N(i) + "', " + N(1000 + i / 2) + ", " + N(90000) + ", " + (i == 59 ? "8" : "7") + ", 0)");
  Exec("INSERT INTO nrvn_s_enroll_token (secret_hash, created_at, expires_at, created_by, used_at) VALUES "
       "('expired', 2000, 5000, 7, 0), ('used', 2000, 90000, 7, 1500)");
  // The newest (etid 60, by the unknown uid 8) minted on the page from
  // 10.0.0.5; etid 59 for a download without origin; etid 58 no audit row.
  ASSERT_EQ(0, AuditLogWrite(db(), "settings.save", 8, "setting", "probe", EnrollAuditDetail(2, "10.0.0.5"), 1029));
  ASSERT_EQ(0, AuditLogWrite(db(), "settings.save", 7, "setting", "probe", EnrollAuditDetail(1, "") + " (from )",
                             1029));
  CEnrollTokenStore store(db());
  std::vector<PendingEnrollToken> rows;
  int64_t more = -1;
  ASSERT_EQ(0, store.ListPendingEnrollTokens(5000, &rows, &more));
  ASSERT_EQ(50u, rows.size());
  EXPECT_EQ(10, more);
  EXPECT_EQ(60, rows[0].etid);
  EXPECT_EQ(11, rows[49].etid) << "by created_at, then etid, both descending";
  EXPECT_EQ(2, rows[0].kind);
  EXPECT_EQ("10.0.0.5", rows[0].from);
  EXPECT_EQ("", rows[0].by) << "no such user";
  EXPECT_EQ(1, rows[1].kind);
  EXPECT_EQ("", rows[1].from);
  EXPECT_EQ("ada \"the\" admin", rows[1].by);
  EXPECT_EQ(1, rows[2].kind);
  const std::string json = PendingEnrollTokensJson({rows[0], rows[1]}, more);
  EXPECT_EQ("\"pending\":[{\"etid\":60,\"minted_at\":1029,\"expires_at\":90000,\"by_uid\":8,\"by\":\"\",\"from\":"
            "\"10.0.0.5\",\"kind\":\"token\"},{\"etid\":59,\"minted_at\":1029,\"expires_at\":90000,\"by_uid\":7,"
            "\"by\":\"ada \\\"the\\\" admin\",\"from\":\"\",\"kind\":\"download\"}],\"pending_more\":10",
            json);
  EXPECT_EQ("\"pending\":[],\"pending_more\":0", PendingEnrollTokensJson({}, -3));
  EXPECT_EQ(1, CEnrollTokenStore(nullptr).ListPendingEnrollTokens(5000, &rows, &more));
}

INSTANTIATE_TEST_SUITE_P(Dialects, EnrollTokens, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

TEST(EnrollAuditDetail, MintDetailsParseToTheirKindAndOrigin) {
  struct Case {
    std::string detail;
    int result;
    int kind;
    std::string origin;
  } cases[] = {
      {"minted a probe enrollment token (24h) (from 10.0.0.5)", 1, 2, "10.0.0.5"},
      {"downloaded a probe installer, minting an enrollment secret (from )", 1, 1, ""},
      {"downloaded a probe installer, minting an enrollment secret", 1, 1, ""},
      {"minted a probe enrollment token (24h) (from x)", 1, 2, "x"},
      {"minted a probe enrollment token (24h) (from )", 1, 2, ""},
      {"minted a probe enrollment token (24h) (from 10.0.0.5", 1, 2, ""},
      {"minted a probe enrollment token (24h) (from a (from b)", 1, 2, "b"},
      {"changed the retention", 0, 0, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string origin = "stale";
    int kind = 0;
    EXPECT_EQ(c.result, ParseEnrollAuditDetail(c.detail, &origin, &kind)) << c.detail;
    EXPECT_EQ(c.kind, kind) << c.detail;
    EXPECT_EQ(c.origin, origin) << c.detail;
  }
  EXPECT_EQ("minted a probe enrollment token (24h) (from 10.0.0.5)", EnrollAuditDetail(2, "10.0.0.5"));
  EXPECT_EQ("downloaded a probe installer, minting an enrollment secret", EnrollAuditDetail(1, ""));
}

}  // namespace
