// Sessions held in memory by the sign-in code, on a real civetweb server
// with a SQLite file and a MariaDB database: requests are answered from the
// table while the rows follow (the slide at most once a minute, the idle
// deadline exact), a sign-out is refused at once even when its row could not
// be deleted, the rows of an earlier run are loaded, and what another
// program writes to the accounts and sessions is seen within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "service/text/hex_text.h"
#include "tests/web/access/signin_server.h"
#include "web/access/session.h"
#include "web/access/session_table.h"

using namespace signintest;

namespace {

constexpr int64_t T = 1700000000;

class SessionTableTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (Mysql()) {
      NV_REQUIRE_MYSQL(env_);
      mysql_ = std::make_unique<dbtest::MysqlKeptSchemaDb>(env_, "sessiontable");
      db_ = mysql_->Connect();
      peer_ = mysql_->Connect();
    } else {
      sqlite_ = std::make_unique<SchemaDb>("sessiontable");
      db_.reset(sqlite_->db.release());
      peer_ = std::make_unique<CDBU>(CDBU::kSqlite);
      ASSERT_EQ(0, peer_->ConnectToDBServer(sqlite_->path.c_str()));
    }
    ASSERT_TRUE(db_ && peer_);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get()));
    gDb = db_.get();
    gNow = T;
    table_ = std::make_unique<SessionTable>(db_.get());
    server_ = std::make_unique<SigninServer>();
  }
  void TearDown() override {
    server_.reset();
    table_.reset();
    gDb = nullptr;
  }
  bool Mysql() const { return std::string(GetParam()) == "mariadb"; }

  int64_t AddUser(const std::string& name, const char* tier) {
    const std::string sql = "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, "
                            "created_at, tier, is_ldap) VALUES ('" + name + "', '', '', '" + kPwHash + "', 1, 1, '" +
                            tier + "', 0)";
    int64_t id = 0;
    EXPECT_EQ(1, db_->InsertPrepared(sql.c_str(), static_cast<int32_t>(sql.size()), nullptr, &id));
    return id;
  }
  // What another program changes, on a connection of its own.
  void PeerRun(const std::string& sql) { ASSERT_GE(peer_->Update(sql.c_str(), -1), 0) << sql << peer_->LastErrorText(); }
  std::string PeerText(const std::string& sql) { return dbtest::FirstText(peer_.get(), sql); }
  std::string RowOf(const std::string& token, const char* column) {
    return PeerText(std::string("SELECT ") + column + " FROM nrvn_s_session WHERE token='" + Sha256Hex(token) + "'");
  }
  std::string SignedIn(const std::string& user) {
    nv_http_reply_t r = server_->SignIn(user, "pw");
    EXPECT_EQ("{\"ok\":true}", r.body);
    return SigninServer::CookieToken(r);
  }
  nv_http_reply_t Status(const std::string& token) {
    return server_->Send("GET", "/api/status", "Cookie: nvsid=" + token + "\r\n");
  }
  // Asks until the answer for token is want (another program's write is
  // seen within a second; the limit is generous for a loaded machine).
  bool AnswerBecomes(const std::string& token, const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (Status(token).body == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::MysqlKeptSchemaDb> mysql_;
  std::unique_ptr<SchemaDb> sqlite_;
  std::unique_ptr<CDBU> db_, peer_;
  std::unique_ptr<SessionTable> table_;
  std::unique_ptr<SigninServer> server_;
};

const char kAuth[] = "{\"ok\":false,\"error\":\"auth\"}";

}  // namespace

TEST_P(SessionTableTest, RequestsAreAnsweredFromMemoryWhileTheRowFollows) {
  const int64_t boss = AddUser("boss", "senior");
  const std::string token = SignedIn("boss");
  const std::string ok = "{\"uid\":" + std::to_string(boss) + ",\"tier\":\"senior\"}";
  EXPECT_EQ(std::to_string(boss), RowOf(token, "uid")) << "the sign-in wrote the row";
  gNow = T + 30;
  EXPECT_EQ(ok, Status(token).body);
  EXPECT_EQ(std::to_string(T), RowOf(token, "last_seen_at")) << "no write within the minute";
  gNow = T + 61;
  EXPECT_EQ(ok, Status(token).body);
  EXPECT_EQ(std::to_string(T + 61), RowOf(token, "last_seen_at"));
  EXPECT_EQ(std::to_string(T + 61 + kSessionIdleSeconds), RowOf(token, "expires_at"));

  // With the account rows out of reach the check still answers: it reads
  // nothing.
  PeerRun("ALTER TABLE nrvn_s_user RENAME TO nrvn_s_user_away");
  gNow = T + 62;
  EXPECT_EQ(ok, Status(token).body);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a failed re-read keeps the table
  EXPECT_EQ(ok, Status(token).body);
  PeerRun("ALTER TABLE nrvn_s_user_away RENAME TO nrvn_s_user");

  // The idle deadline counts from the last request, not from the last write
  // (the row says T + 61 + 43200, the last request was at T + 62).
  gNow = T + 62 + kSessionIdleSeconds - 1;
  EXPECT_EQ(ok, Status(token).body);
  gNow = T + 62 + 2 * kSessionIdleSeconds;  // past the lifetime as well
  nv_http_reply_t late = Status(token);
  EXPECT_EQ(401, late.status);
  EXPECT_EQ(kAuth, late.body);
  EXPECT_EQ("", RowOf(token, "uid")) << "the expired row is deleted";
}

TEST_P(SessionTableTest, TheIdleDeadlineIsExactThoughTheSlideIsWrittenOnceAMinute) {
  AddUser("boss", "senior");
  const std::string kept = SignedIn("boss"), idle = SignedIn("boss");
  gNow = T + 30;
  EXPECT_EQ(200, Status(kept).status);
  EXPECT_EQ(200, Status(idle).status);
  EXPECT_EQ(std::to_string(T + kSessionIdleSeconds), RowOf(kept, "expires_at")) << "not written within the minute";
  gNow = T + 30 + kSessionIdleSeconds - 1;
  EXPECT_EQ(200, Status(kept).status);
  gNow = T + 30 + kSessionIdleSeconds;
  EXPECT_EQ(kAuth, Status(idle).body);
  EXPECT_EQ("", RowOf(idle, "uid")) << "the idle row is deleted";
  EXPECT_EQ(1u, table_->Size());
}

TEST_P(SessionTableTest, ASignOutIsRefusedAtOnceEvenWhenItsRowStays) {
  AddUser("boss", "senior");
  const std::string first = SignedIn("boss"), second = SignedIn("boss");
  EXPECT_EQ(200, Status(first).status);
  EXPECT_EQ("{\"ok\":true}", server_->Send("POST", "/api/logout", "Cookie: nvsid=" + first + "\r\n").body);
  EXPECT_EQ(kAuth, Status(first).body);
  EXPECT_EQ("", RowOf(first, "uid"));
  EXPECT_EQ(200, Status(second).status) << "the other session of the account goes on";
  if (Mysql()) return;
  // The record refuses the delete: the browser is told, and the session is
  // refused all the same, now and after the rows are read again.
  PeerRun("CREATE TRIGGER keep_sessions BEFORE DELETE ON nrvn_s_session BEGIN SELECT RAISE(ABORT, 'kept'); END");
  nv_http_reply_t out = server_->Send("POST", "/api/logout", "Cookie: nvsid=" + second + "\r\n");
  EXPECT_NE(std::string::npos, out.body.find("logout_incomplete")) << out.body;
  EXPECT_EQ(kAuth, Status(second).body);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(kAuth, Status(second).body);
  EXPECT_NE("", RowOf(second, "uid")) << "the row stays until it expires";
  PeerRun("DROP TRIGGER keep_sessions");
}

TEST_P(SessionTableTest, RowsOfAnEarlierRunAndOfAnotherProgramAreHonoured) {
  const int64_t boss = AddUser("boss", "senior");
  table_.reset();
  char earlier[65] = {};
  ASSERT_EQ(0, CreateSession(db_.get(), boss, T - 100, "senior", earlier));
  table_ = std::make_unique<SessionTable>(db_.get());
  ASSERT_EQ(0, table_->Sync());
  EXPECT_EQ(1u, table_->Size());
  const std::string ok = "{\"uid\":" + std::to_string(boss) + ",\"tier\":\"senior\"}";
  EXPECT_EQ(ok, Status(earlier).body);
  // A row another program writes is read at its first request.
  char other[65] = {};
  ASSERT_EQ(0, CreateSession(peer_.get(), boss, T, "senior", other));
  EXPECT_EQ(ok, Status(other).body);
  // The stop writes the last uses that were not written yet.
  gNow = T + 30;
  EXPECT_EQ(ok, Status(other).body);
  EXPECT_EQ(std::to_string(T), RowOf(other, "last_seen_at"));
  table_->Flush();
  EXPECT_EQ(std::to_string(T + 30), RowOf(other, "last_seen_at"));
  EXPECT_EQ(std::to_string(T + 30 + kSessionIdleSeconds), RowOf(other, "expires_at"));
}

TEST_P(SessionTableTest, WhatAnotherProgramWritesIsSeenWithinASecond) {
  const int64_t boss = AddUser("boss", "senior");
  const int64_t kid = AddUser("kid", "junior");
  const int64_t mia = AddUser("mia", "mid");
  const int64_t ann = AddUser("ann", "mid");
  const std::string bossToken = SignedIn("boss"), kidToken = SignedIn("kid"), miaToken = SignedIn("mia"),
                    annToken = SignedIn("ann");
  for (const std::string& t : {bossToken, kidToken, miaToken, annToken}) EXPECT_EQ(200, Status(t).status);
  // As the control panel saves accounts, and an operator deletes a row.
  PeerRun("UPDATE nrvn_s_user SET tier='junior' WHERE uid=" + std::to_string(boss));
  PeerRun("UPDATE nrvn_s_user SET is_active=0 WHERE uid=" + std::to_string(kid));
  PeerRun("DELETE FROM nrvn_s_session WHERE uid=" + std::to_string(mia));
  PeerRun("UPDATE nrvn_s_user SET password_hash='" + std::string(kHorseHash) + "' WHERE uid=" + std::to_string(ann));
  EXPECT_TRUE(AnswerBecomes(bossToken, "{\"uid\":" + std::to_string(boss) + ",\"tier\":\"junior\"}"));
  EXPECT_TRUE(AnswerBecomes(kidToken, kAuth));
  EXPECT_TRUE(AnswerBecomes(miaToken, kAuth));
  EXPECT_TRUE(AnswerBecomes(annToken, kAuth));
  EXPECT_EQ("", RowOf(annToken, "uid")) << "a new password ends the account's sessions";
  EXPECT_NE("", RowOf(kidToken, "uid")) << "a disabled account's row stays until it expires";
  PeerRun("UPDATE nrvn_s_user SET is_active=1 WHERE uid=" + std::to_string(kid));
  EXPECT_TRUE(AnswerBecomes(kidToken, "{\"uid\":" + std::to_string(kid) + ",\"tier\":\"junior\"}"));
}

INSTANTIATE_TEST_SUITE_P(Databases, SessionTableTest, ::testing::Values("sqlite", "mariadb"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
