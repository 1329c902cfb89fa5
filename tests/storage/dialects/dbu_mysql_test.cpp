// CDBU against a real MariaDB server: matched-row counts, prepared values,
// lost connections after KILL, deadlocks between two sessions inside and
// outside a transaction, the reopen refusal window with the server stopped,
// TLS that is required but not offered, and the schema in information_schema.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

using dbtest::MysqlDb;
using dbtest::MysqlEnv;
using dbtest::Rows;

const char kLostText[] =
    "mysql: the connection to the database server was lost; it is reopened before the next statement";
const char kReopenText[] =
    "mysql: reopening the lost connection failed - statement not sent (another attempt follows after 3 s, or as soon "
    "as the server's port answers again)";

class DbuMysqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NV_REQUIRE_MYSQL(env_);
    server_.reset(new MysqlDb(env_, ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    db_ = server_->Connect();
    ASSERT_TRUE(db_);
  }
  int64_t ConnectionId(CDBU* db) {
    int64_t id = 0;
    EXPECT_EQ(1, CDBU::SelectFirstInt64(db, "SELECT CONNECTION_ID()", &id));
    return id;
  }
  void Kill(int64_t id) {
    const std::string kill = "KILL CONNECTION " + std::to_string(id);
    ASSERT_EQ(0, server_->admin->Update(kill.c_str(), -1)) << server_->admin->LastErrorText();
  }
  MysqlEnv env_;
  std::unique_ptr<MysqlDb> server_;
  std::unique_ptr<CDBU> db_;
};

TEST_F(DbuMysqlTest, UpdateCountsMatchedRowsAndInsertGivesTheNewId) {
  ASSERT_EQ(0, db_->Update("CREATE TABLE t (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT)", -1));
  int64_t id = 0;
  EXPECT_EQ(1, db_->Insert("INSERT INTO t (v) VALUES (5)", -1, &id));
  EXPECT_EQ(1, id);
  const std::string same = "UPDATE t SET v = 5 WHERE id = 1";
  EXPECT_EQ(1, db_->Update(same.c_str(), static_cast<int32_t>(same.size())));
  EXPECT_EQ(0, db_->Delete("DELETE FROM t WHERE id = 99", -1));
  int calls = 0;
  EXPECT_EQ(0, db_->Select("SELECT v FROM t WHERE id = 99", -1,
                           [](void* u, void*, const unsigned long*, int) { return ++*static_cast<int*>(u); }, &calls));
  EXPECT_EQ(0, calls);
  // Rows sent to a call without a callback are dropped; the connection stays
  // in step for the next statement.
  EXPECT_GE(db_->Update("SELECT v FROM t", -1), 0) << db_->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"5"}), Rows(db_.get(), "SELECT v FROM t"));
}

TEST_F(DbuMysqlTest, PreparedValuesOfEveryKindArriveAsBound) {
  ASSERT_EQ(0, db_->Update("CREATE TABLE t (a TEXT, b BLOB, c INT, d INT UNSIGNED, e BIGINT, f BIGINT UNSIGNED, "
                           "g VARCHAR(8))", -1));
  CDBUBindList values;
  values.AddText("x'); DROP TABLE t; --");
  values.AddBlob("\x00\x01", 2);
  CDBUBindValue* v = values.AddValue();
  v->kind = CDBUBindValue::kInt32;
  v->value = 0xFFFFFFFFLL;
  v = values.AddValue();
  v->kind = CDBUBindValue::kUint32;
  v->value = 0xFFFFFFFFLL;
  values.AddInt64(-5);
  v = values.AddValue();
  v->kind = CDBUBindValue::kUint64;
  v->value = -1;
  values.AddText("");
  EXPECT_EQ(1, db_->InsertPrepared("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &values, nullptr))
      << db_->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"x'); DROP TABLE t; --|2|-1|4294967295|-5|18446744073709551615|0"}),
            Rows(db_.get(), "SELECT a, LENGTH(b), c, d, e, f, g IS NULL FROM t"));
}

TEST_F(DbuMysqlTest, PreparedValueCountMustMatchTheMarkers) {
  ASSERT_EQ(0, db_->Update("CREATE TABLE t (a INT, b INT)", -1));
  CDBUBindList three;
  three.AddInt64(1);
  three.AddInt64(2);
  three.AddInt64(3);
  EXPECT_EQ(-1, db_->InsertPrepared("INSERT INTO t VALUES (?, ?)", -1, &three, nullptr));
  EXPECT_STREQ("mysql_mariadbc_send_statement_prepared(): parameter data count does not match statement marker count",
               db_->LastErrorText());
  db_->SetLastError(0, "");
  CDBUBindList none;
  EXPECT_EQ(-1, db_->InsertPrepared("INSERT INTO t VALUES (?, ?)", -1, &none, nullptr));
  EXPECT_STREQ("", db_->LastErrorText());
  EXPECT_EQ((std::vector<std::string>{"0"}), Rows(db_.get(), "SELECT COUNT(*) FROM t"));
}

TEST_F(DbuMysqlTest, KilledSessionIsLostAndTheNextStatementReopens) {
  const int64_t first = ConnectionId(db_.get());
  Kill(first);
  EXPECT_EQ(-1, db_->Select("SELECT 1", -1, dbtest::CollectTexts, nullptr));
  EXPECT_STREQ(kLostText, db_->LastErrorText());
  EXPECT_EQ(1, CDBU::LostOnThisThread(db_.get()));
  EXPECT_EQ(1, CDBU::RetryKind(db_.get()));
  const int64_t second = ConnectionId(db_.get());
  EXPECT_NE(first, second);
  EXPECT_EQ(0, CDBU::LostOnThisThread(db_.get()));
}

struct Collected {
  std::vector<std::string> rows;
  std::vector<size_t> sizesAtReset;
};

void ResetCollected(void* user) {
  auto* c = static_cast<Collected*>(user);
  c->sizesAtReset.push_back(c->rows.size());
  c->rows.clear();
}

int CollectRow(void* user, void* row, const unsigned long* lengths, int) {
  static_cast<Collected*>(user)->rows.push_back(CDBU::ColumnText(row, lengths, 0));
  return 0;
}

TEST_F(DbuMysqlTest, SelectWithRetryAfterKillReturnsTheSecondAttemptsRowsOnly) {
  ASSERT_EQ(0, db_->Update("CREATE TABLE t (v VARCHAR(8))", -1));
  ASSERT_EQ(3, db_->Update("INSERT INTO t VALUES ('a'), ('b'), ('c')", -1));
  Kill(ConnectionId(db_.get()));
  Collected c;
  c.rows.push_back("stale");
  EXPECT_EQ(3, CDBU::SelectWithRetry(db_.get(), "SELECT v FROM t ORDER BY v", -1, CollectRow, &c, ResetCollected));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), c.rows);
  // Reset before the first attempt, after its failure, before the second.
  EXPECT_EQ((std::vector<size_t>{1, 0, 0}), c.sizesAtReset);
  EXPECT_EQ(-1, CDBU::SelectWithRetry(db_.get(), "SELECT 1", -1, CollectRow, &c, nullptr));
}

TEST_F(DbuMysqlTest, LostConnectionInsideATransactionIsNotRolledBackAgain) {
  ASSERT_EQ(0, db_->Update("CREATE TABLE t (v INT) ENGINE=InnoDB", -1));
  CDBUTransaction tx(db_.get());
  ASSERT_EQ(0, tx.Begin());
  EXPECT_EQ(1, tx.Update("INSERT INTO t VALUES (1)", "adding"));
  Kill(ConnectionId(db_.get()));
  EXPECT_EQ(-1, tx.Update("INSERT INTO t VALUES (2)", "adding more"));
  EXPECT_EQ("adding more failed (the connection was lost; the server rolled the transaction back)", tx.FailureText());
  EXPECT_EQ("", tx.ErrorDetail());
  EXPECT_EQ(3, tx.State());
  EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(db_.get()));
  EXPECT_EQ((std::vector<std::string>{"0"}), Rows(db_.get(), "SELECT COUNT(*) FROM t"));
}

// Two sessions that lock rows in opposite order. The first changes many rows
// so that the server picks the second, lighter one as the deadlock victim.
class DeadlockTest : public DbuMysqlTest {
 protected:
  void SetUp() override {
    DbuMysqlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    heavy_ = server_->Connect();
    ASSERT_TRUE(heavy_);
    ASSERT_EQ(0, db_->Update("CREATE TABLE t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB", -1));
    std::string insert = "INSERT INTO t VALUES (1, 0)";
    for (int i = 2; i <= 50; ++i) insert += ", (" + std::to_string(i) + ", 0)";
    ASSERT_EQ(50, db_->Update(insert.c_str(), -1));
  }
  // The heavy session takes rows 2..50, then waits for row 1 on its own
  // thread; returns once the server shows it waiting.
  void StartHeavyWaitingForRowOne() {
    heavyId_ = ConnectionId(heavy_.get());
    ASSERT_EQ(0, heavy_->Update("START TRANSACTION", -1));
    ASSERT_EQ(49, heavy_->Update("UPDATE t SET v = 1 WHERE id >= 2", -1));
    heavyThread_ = std::thread([this] {
      heavyResult_ = heavy_->Update("UPDATE t SET v = 1 WHERE id = 1", -1);
      heavy_->Update("COMMIT", -1);
    });
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT' "
                                "AND trx_mysql_thread_id = " + std::to_string(heavyId_);
    // The server refreshes this table only when it was not read for 100 ms.
    for (int i = 0; i < 150; ++i) {  // bounded: at most about 30 s
      int64_t n = 0;
      ASSERT_EQ(1, CDBU::SelectFirstInt64(server_->admin.get(), waiting, &n));
      if (n == 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    FAIL() << "the heavy session never waited for row 1: " << heavyResult_.load() << " "
           << heavy_->LastErrorText() << " "
           << Rows(server_->admin.get(), "SELECT GROUP_CONCAT(trx_state, ' ', trx_mysql_thread_id) FROM "
                                         "information_schema.INNODB_TRX")[0];
  }
  void TearDown() override {
    if (heavyThread_.joinable()) heavyThread_.join();
  }
  std::unique_ptr<CDBU> heavy_;
  int64_t heavyId_ = 0;
  std::thread heavyThread_;
  std::atomic<int> heavyResult_{-2};
};

TEST_F(DeadlockTest, DeadlockOutsideATransactionIsRetriedAfterAPause) {
  ASSERT_EQ(0, db_->Update("START TRANSACTION", -1));  // the server's, not a guard
  ASSERT_EQ(1, db_->Update("UPDATE t SET v = 2 WHERE id = 1", -1));
  StartHeavyWaitingForRowOne();
  // Row 2 is the heavy session's: a deadlock; the server rolls this session
  // back, and the retry waits for the heavy session's commit.
  EXPECT_EQ(1, CDBU::UpdateWithRetry(db_.get(), "UPDATE t SET v = 2 WHERE id = 2", -1)) << db_->LastErrorText();
  EXPECT_EQ(1213, db_->LastErrorCode()) << "the first attempt was a deadlock";
  heavyThread_.join();
  EXPECT_EQ(1, heavyResult_.load());
  EXPECT_EQ((std::vector<std::string>{"1|1", "2|2"}), Rows(db_.get(), "SELECT id, v FROM t WHERE id <= 2 ORDER BY id"));
}

TEST_F(DeadlockTest, DeadlockInsideATransactionIsReportedAndNotRetried) {
  CDBUTransaction tx(db_.get());
  ASSERT_EQ(0, tx.Begin());
  ASSERT_EQ(1, tx.Update("UPDATE t SET v = 2 WHERE id = 1", "taking row 1"));
  StartHeavyWaitingForRowOne();
  EXPECT_EQ(-1, db_->Update("UPDATE t SET v = 2 WHERE id = 2", -1));
  EXPECT_EQ(1, CDBU::TransientOnThisThread(db_.get()));
  EXPECT_EQ(0, CDBU::RetryKind(db_.get())) << "never retried inside a held transaction";
  tx.NoteResult(-1, "taking row 2");
  EXPECT_EQ("taking row 2 failed (a deadlock or lock time-out, database error 1213: nothing of this change was kept; "
            "it may be tried again)",
            tx.FailureText());
  EXPECT_TRUE(tx.FailedTransiently());
  EXPECT_EQ(3, tx.State());
  heavyThread_.join();
  EXPECT_EQ(1, heavyResult_.load());
}

TEST_F(DbuMysqlTest, RequiredTlsChecksTheServerCertificate) {
  const char* ca = getenv("NV_TEST_MYSQL_TLS_CA");
  if (!ca) GTEST_SKIP() << "the server names no test CA (NV_TEST_MYSQL_TLS_CA)";
  const std::string otherCa = (std::filesystem::path(ca).parent_path() / "other-ca.pem").string();
  const struct {
    const char* name;
    int tls;
    std::string ca;
    int verify;
    bool connects;
    bool encrypted;
  } cases[] = {
      {"off by default", 0, "", 1, true, false},
      {"required and verified", 1, ca, 1, true, true},
      {"certificate from another CA", 1, otherCa, 1, false, false},
      {"verification turned off", 1, otherCa, 0, true, true},
  };
  for (const auto& c : cases) {
    CDBU db(CDBU::kMysql);
    db.SetPort(env_.port);
    db.SetCredentials(env_.user.c_str(), env_.password.c_str());
    if (c.tls) db.SetTls(c.tls, c.ca.c_str(), c.verify);
    const int rc = db.ConnectToDBServer(env_.host.c_str());
    EXPECT_EQ(c.connects ? 0 : -1, rc) << c.name << ": " << db.LastErrorText();
    if (rc != 0) {
      EXPECT_EQ(std::string(db.LastErrorText()).rfind("mysql_real_connect() failed: ", 0), 0u) << c.name;
      continue;
    }
    std::vector<std::string> cipher = Rows(&db, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_EQ(1u, cipher.size()) << c.name;
    if (c.encrypted) {
      EXPECT_NE(std::string::npos, cipher[0].find("TLS")) << c.name << ": " << cipher[0];
    }
  }
}

TEST_F(DbuMysqlTest, CommitThatLosesItsConnectionHasAnUnknownOutcome) {
  ASSERT_EQ(0, db_->Update("CREATE TABLE t (v INT) ENGINE=InnoDB", -1));
  {
    CDBUTransaction tx(db_.get());
    ASSERT_EQ(0, tx.Begin());
    EXPECT_EQ(1, tx.Update("INSERT INTO t VALUES (1)", "adding"));
    Kill(ConnectionId(db_.get()));
    EXPECT_EQ(-1, tx.Commit());
    EXPECT_EQ("COMMIT failed: the connection was lost, so whether the change was stored is unknown", tx.FailureText());
    EXPECT_TRUE(tx.OutcomeUnknown());
    EXPECT_EQ(1, CDBUTransaction::CommitOutcomeUnknownOnThisThread());
    EXPECT_EQ(0, CDBU::TransactionHeldOnThisThread(db_.get()));
  }
  CDBUTransaction next(db_.get());
  ASSERT_EQ(0, next.Begin()) << next.ErrorDetail();
  EXPECT_EQ(0, CDBUTransaction::CommitOutcomeUnknownOnThisThread());
  EXPECT_EQ(0, next.Commit());
}

TEST_F(DbuMysqlTest, EveryTableAndIndexExistsInInformationSchemaAndASecondRunCreatesNothing) {
  // A table of a product name in another database does not count.
  const std::string other = server_->name + "_other";
  server_->admin->Update(("DROP DATABASE IF EXISTS " + other).c_str(), -1);
  ASSERT_EQ(1, server_->admin->Update(("CREATE DATABASE " + other).c_str(), -1));
  ASSERT_EQ(0, server_->admin->Update(("CREATE TABLE " + other + ".nrvn_s_probe (x INT)").c_str(), -1));

  EXPECT_EQ(0, CreateAllTablesIfNeeded(db_.get())) << db_->LastErrorText();
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(db_.get())) << db_->LastErrorText();
  const std::string schema = "'" + server_->name + "'";
  std::vector<std::string> tables = Rows(
      db_.get(), "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + schema);
  std::vector<std::string> indexes = Rows(
      db_.get(), "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " + schema +
                     " AND INDEX_NAME LIKE 'idx\\_%'");
  std::set<std::string> wantTables, wantIndexes;
  for (int i = 0; i < SchemaTableCount(); ++i) wantTables.insert(SchemaTableName(i));
  for (int i = 0; i < SchemaIndexCount(); ++i) wantIndexes.insert(SchemaIndexName(i));
  EXPECT_EQ(wantTables, std::set<std::string>(tables.begin(), tables.end()));
  EXPECT_EQ(wantIndexes, std::set<std::string>(indexes.begin(), indexes.end()));
  EXPECT_EQ((std::vector<std::string>{"ivalue|191"}),
            Rows(db_.get(), "SELECT COLUMN_NAME, SUB_PART FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " +
                                schema + " AND INDEX_NAME = 'idx_nrvn_s_device_identifier_typeval' AND SEQ_IN_INDEX = 2"));
  const std::string created = "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + schema +
                              " AND TABLE_COLLATION = 'utf8mb4_unicode_ci'";
  EXPECT_EQ((std::vector<std::string>{"44"}), Rows(db_.get(), created));
  const std::vector<std::string> before =
      Rows(db_.get(), "SELECT TABLE_NAME, CREATE_TIME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + schema +
                          " ORDER BY TABLE_NAME");
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db_.get()));
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(db_.get()));
  EXPECT_EQ(before, Rows(db_.get(), "SELECT TABLE_NAME, CREATE_TIME FROM information_schema.TABLES WHERE "
                                    "TABLE_SCHEMA = " + schema + " ORDER BY TABLE_NAME"));
  server_->admin->Update(("DROP DATABASE " + other).c_str(), -1);
}

// A database made before the sensor-definition, definition-code and
// incident-state indexes
// gains them at the next index pass, with its rows kept.
TEST_F(DbuMysqlTest, AnEarlierDatabaseGainsTheLaterIndexesWithItsRows) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get())) << db_->LastErrorText();
  ASSERT_EQ(0, CreateAllIndexesIfNeeded(db_.get())) << db_->LastErrorText();
  ASSERT_GE(db_->Update("DROP INDEX idx_nrvn_s_device_parameter_pid ON nrvn_s_device_parameter", -1), 0);
  ASSERT_GE(db_->Update("DROP INDEX idx_nrvn_s_alert_state_severity ON nrvn_s_alert", -1), 0);
  ASSERT_GE(db_->Update("DROP INDEX idx_nrvn_s_parameter_def_code ON nrvn_s_parameter_def", -1), 0);
  ASSERT_EQ(1, db_->Update("INSERT INTO nrvn_s_device_parameter (did, pid, enabled) VALUES (3, 7, 1)", -1));
  const std::string schema = "'" + server_->name + "'";
  const std::string columns = "SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS WHERE "
                              "TABLE_SCHEMA = " + schema + " AND INDEX_NAME IN ('idx_nrvn_s_device_parameter_pid', "
                              "'idx_nrvn_s_alert_state_severity', 'idx_nrvn_s_parameter_def_code') ORDER BY "
                              "INDEX_NAME, SEQ_IN_INDEX";
  EXPECT_EQ(std::vector<std::string>{}, Rows(db_.get(), columns));
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(db_.get())) << db_->LastErrorText();
  EXPECT_EQ((std::vector<std::string>{"idx_nrvn_s_alert_state_severity|state",
                                      "idx_nrvn_s_alert_state_severity|severity",
                                      "idx_nrvn_s_device_parameter_pid|pid",
                                      "idx_nrvn_s_parameter_def_code|code"}),
            Rows(db_.get(), columns));
  EXPECT_EQ((std::vector<std::string>{"3|7"}), Rows(db_.get(), "SELECT did, pid FROM nrvn_s_device_parameter"));
}

std::atomic<uint64_t> g_now{0};
uint64_t FakeClock() { return g_now.load(); }

// The failed reopens the process log holds so far.
int FailedReopens(const std::string& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("a lost database connection could not be reopened") != std::string::npos) ++n;
  return n;
}

// A private server of this test's own, stopped and started again: inside
// the 3 s after a failed reopen a statement is refused without another
// connect, the server's port looked at no more than once per 100 ms, and
// the first statement after the port takes connections again reopens at
// once. A server that answers but refuses the reopen (its database gone) is
// not tried again before the 3 s are over.
TEST(DbuMysqlStopped, AReopenWaitsForTheServersPortNotForTheWindow) {
  MysqlEnv shared;
  NV_REQUIRE_MYSQL(shared);
  const std::filesystem::path dir = dbtest::TempDir("mariadb-own");
  int status = 0;
  const std::string started = dbtest::MariadbScript("instance-start '" + dir.string() + "'", &status);
  ASSERT_EQ(0, status) << started;
  MysqlEnv own;
  char user[64] = {}, password[128] = {};
  ASSERT_EQ(3, sscanf(started.c_str(), "%d %63s %127s", &own.port, user, password)) << started;
  own.host = "127.0.0.1";
  own.user = user;
  own.password = password;
  const std::string log = (dir / "norvand.log").string();
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      LogClose();
      int s = 0;
      dbtest::MariadbScript("instance-remove '" + dir + "'", &s);
      CDBU::SetReopenClockForTest(nullptr);
    }
  } cleanup{dir.string()};
  ASSERT_EQ(0, LogOpen(log.c_str(), 0, 0));

  CDBU::SetReopenClockForTest(FakeClock);
  g_now = 100000;
  std::unique_ptr<CDBU> db = dbtest::MysqlConnect(own, "");
  ASSERT_TRUE(db);
  ASSERT_EQ((std::vector<std::string>{"1"}), Rows(db.get(), "SELECT 1"));
  dbtest::MariadbScript("instance-down '" + dir.string() + "'", &status);
  ASSERT_EQ(0, status);

  EXPECT_EQ(-1, db->Update("DO 1", -1));
  EXPECT_EQ(1, CDBU::LostOnThisThread(db.get())) << db->LastErrorText();
  EXPECT_EQ(-1, db->Update("DO 1", -1));  // the reopen fails: nothing listens
  EXPECT_STREQ(kReopenText, db->LastErrorText());
  EXPECT_EQ(0, CDBU::RetryKind(db.get())) << "a refused statement is not retried";
  EXPECT_EQ(1, FailedReopens(log));
  for (const uint64_t at : {50, 150, 200, 400, 2999}) {  // looks at 150, 400 and 2999 find nothing
    g_now = 100000 + at;
    db->SetLastError(0, "");
    EXPECT_EQ(-1, db->Update("DO 1", -1)) << at;
    EXPECT_STREQ(kReopenText, db->LastErrorText()) << at;
  }
  EXPECT_EQ(1, FailedReopens(log)) << "no connect inside the window while nothing listens";

  dbtest::MariadbScript("instance-up '" + dir.string() + "' " + std::to_string(own.port), &status);
  ASSERT_EQ(0, status);
  g_now = 100000 + 3000 + 2000;
  EXPECT_EQ((std::vector<std::string>{"1"}), Rows(db.get(), "SELECT 1"));
  // Down once more and back within the window: back at the next look.
  dbtest::MariadbScript("instance-down '" + dir.string() + "'", &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ(-1, db->Update("DO 1", -1));
  EXPECT_EQ(-1, db->Update("DO 1", -1));
  EXPECT_EQ(2, FailedReopens(log));
  dbtest::MariadbScript("instance-up '" + dir.string() + "' " + std::to_string(own.port), &status);
  ASSERT_EQ(0, status);
  g_now += 50;
  EXPECT_EQ(-1, db->Update("DO 1", -1)) << "no look within 100 ms of the failure";
  g_now += 50;
  EXPECT_EQ((std::vector<std::string>{"1"}), Rows(db.get(), "SELECT 1")) << "its port answers: reopened at once";
  EXPECT_NE(std::string::npos, [&] {
    std::ifstream in(log);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
  }().find("a lost database connection to 127.0.0.1:" + std::to_string(own.port) + " was reopened"));

  // A server that answers and refuses: the database of the connection is
  // gone, so its reopen fails though the port takes connections.
  std::unique_ptr<CDBU> admin = dbtest::MysqlConnect(own, "");
  ASSERT_TRUE(admin);
  ASSERT_GE(admin->Update("CREATE DATABASE nvt_reopen", -1), 0) << admin->LastErrorText();
  std::unique_ptr<CDBU> inDb = dbtest::MysqlConnect(own, "nvt_reopen");
  ASSERT_TRUE(inDb);
  ASSERT_GE(admin->Update("DROP DATABASE nvt_reopen", -1), 0) << admin->LastErrorText();
  int64_t thread = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(inDb.get(), "SELECT CONNECTION_ID()", &thread));
  ASSERT_GE(admin->Update(("KILL " + std::to_string(thread)).c_str(), -1), 0) << admin->LastErrorText();
  g_now += 10000;
  EXPECT_EQ(-1, inDb->Update("DO 1", -1));
  EXPECT_EQ(-1, inDb->Update("DO 1", -1));  // the reopen: unknown database
  const int refusals = FailedReopens(log);
  ASSERT_GE(admin->Update("CREATE DATABASE nvt_reopen", -1), 0) << admin->LastErrorText();
  for (const uint64_t step : {150, 1000, 1500}) {
    g_now += step;
    EXPECT_EQ(-1, inDb->Update("DO 1", -1)) << "refused for 3 s although the port answers";
  }
  EXPECT_EQ(refusals, FailedReopens(log));
  g_now += 400;
  EXPECT_EQ((std::vector<std::string>{"1"}), Rows(inDb.get(), "SELECT 1")) << inDb->LastErrorText();
}

}  // namespace
