// Writes after a lost connection on a real MariaDB server: the audit row is
// stored exactly once whether or not the first insert landed, and a token
// revocation is repeated once after the reconnect. The connection is lost by
// killing it from a second session.
#include <gtest/gtest.h>

#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"
#include "web/access/accounts/api_token.h"
#include "web/access/audit_trail.h"

namespace {

class SigninMysqlReconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    NV_REQUIRE_MYSQL(env_);
    server_ = std::make_unique<dbtest::MysqlDb>(env_, ::testing::UnitTest::GetInstance()->current_test_info()->name());
    db_ = server_->Connect();
    ASSERT_TRUE(db_);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get()));
    ASSERT_GE(db_->Update("INSERT INTO nrvn_s_user (username, is_active, created_at, tier, is_ldap) "
                          "VALUES ('ann', 1, 1, 'senior', 0)", -1), 0);
    other_ = server_->Connect();
    ASSERT_TRUE(other_);
  }
  void KillMainConnection() {
    int64_t id = 0;
    ASSERT_EQ(1, CDBU::SelectFirstInt64(db_.get(), "SELECT CONNECTION_ID()", &id));
    const std::string kill = "KILL CONNECTION " + std::to_string(id);
    ASSERT_EQ(0, server_->admin->Update(kill.c_str(), -1)) << server_->admin->LastErrorText();
  }
  std::vector<std::string> AuditRows() {
    return dbtest::Rows(other_.get(), "SELECT uid, action, entity_id, ts FROM nrvn_s_audit_log ORDER BY alid");
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<CDBU> db_, other_;
};

}  // namespace

TEST_F(SigninMysqlReconnect, AuditRowAlreadyPresentAfterReconnectIsNotStoredTwice) {
  // The same row as the write below, as if the lost insert had landed.
  ASSERT_GE(other_->Update("INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) "
                           "VALUES (1, 'token.create', 'token', '7', 'x', 500)", -1), 0);
  KillMainConnection();
  EXPECT_EQ(0, AuditLogWrite(db_.get(), "token.create", 1, "token", "7", "x", 500));
  EXPECT_EQ((std::vector<std::string>{"1|token.create|7|500"}), AuditRows());
}

TEST_F(SigninMysqlReconnect, LostAuditInsertIsRepeatedOnce) {
  KillMainConnection();
  EXPECT_EQ(0, AuditLogWrite(db_.get(), "settings.save", 1, nullptr, "", "detail", 600));
  EXPECT_EQ((std::vector<std::string>{"1|settings.save||600"}), AuditRows());
}

TEST_F(SigninMysqlReconnect, RevocationIsRepeatedAfterTheReconnect) {
  std::string token;
  int64_t atid = 0;
  ASSERT_EQ(0, CreateApiToken(db_.get(), "ci", 1, true, 0, 1, &token, &atid));
  KillMainConnection();
  EXPECT_EQ(0, RevokeApiToken(db_.get(), 1, atid));
  EXPECT_EQ((std::vector<std::string>{"0"}), dbtest::Rows(other_.get(), "SELECT COUNT(*) FROM nrvn_s_api_token"));
}

TEST_F(SigninMysqlReconnect, AuditPageUsesTheLimitClause) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, AuditLogWrite(db_.get(), "a" + std::to_string(i), 1, nullptr, "", "", 10 + i));
  std::string html;
  ASSERT_EQ(0, RenderAuditRows(db_.get(), &html));
  EXPECT_LT(html.find("a2"), html.find("a0"));
  EXPECT_EQ(" LIMIT 200", CDBU::LimitClause(db_.get(), 200));
}
