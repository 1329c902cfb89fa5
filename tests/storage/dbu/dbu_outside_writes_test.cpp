// Other programs' writes on the test MariaDB server: the marker the schema
// stage makes advances for each row the mariadb client writes to a kept
// copy's table and never for this process's own writes (autocommit, in a
// transaction, reported, after a reconnect), the version follows it, a
// marker that could not be made says why and leaves the 30 s period, and on
// SQLite the version is the connection's data version.
#include "storage/dbu/dbu_outside_writes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_transaction.h"
#include "storage/dbu/dbu_write_watch.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

// Runs statements through the mariadb client program, as an operator would;
// its exit status.
int MariadbClient(const dbtest::MysqlEnv& env, const std::string& database, const std::string& sql) {
  const std::string cmd = "MYSQL_PWD='" + env.password + "' timeout 60 mariadb --no-defaults -h " + env.host + " -P " +
                          std::to_string(env.port) + " -u " + env.user + " " + database + " -e \"" + sql + "\" 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[512];
  std::string said;
  while (fgets(line, sizeof line, p)) said += line;
  const int status = pclose(p);
  EXPECT_EQ(0, status) << said;
  return status;
}

class OutsideWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    NV_REQUIRE_MYSQL(env_);
    server_ = std::make_unique<dbtest::MysqlDb>(env_, "outside_writes");
    db_ = server_->Connect();
    ASSERT_TRUE(db_);
  }
  void TearDown() override {
    db_.reset();
    DbuForgetOutsideWriteMarks();
  }
  int64_t Marker() { return Int("SELECT writes FROM nrvn_s_outside_writes WHERE mark_id = 1"); }
  int64_t Int(const std::string& sql) {
    int64_t v = -1;
    EXPECT_EQ(1, CDBU::SelectFirstInt64(db_.get(), sql, &v)) << sql << ": " << db_->LastErrorText();
    return v;
  }
  void Run(const std::string& sql) {
    ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText();
  }

  dbtest::MysqlEnv env_;
  std::unique_ptr<dbtest::MysqlDb> server_;
  std::unique_ptr<CDBU> db_;
};

TEST_F(OutsideWrites, TheMariadbClientsRowsAdvanceTheMarkerAndThisProcesssOwnNever) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get())) << db_->LastErrorText();
  std::string why;
  ASSERT_EQ(0, DbuEnsureOutsideWriteMark(db_.get(), &why)) << why;
  EXPECT_EQ(3 * kDbuOutsideWriteTableCount,
            Int("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()"));
  ASSERT_EQ(0, DbuEnsureOutsideWriteMark(db_.get(), &why)) << "made again: " << why;
  EXPECT_EQ(3 * kDbuOutsideWriteTableCount,
            Int("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()"));
  // This process keeps copies: its sessions count their own writes.
  ASSERT_GE(DbuWatchTables({"nrvn_s_device"}), 0);
  const int64_t start = Marker();
  Run("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
      "parent_device_id, tree_sequence, node_kind) VALUES ('a', 'a', '10.0.0.1', 'up', 1, 0, 0, 1, 'device'), "
      "('b', 'b', '10.0.0.2', 'up', 1, 0, 0, 2, 'device')");
  Run("UPDATE nrvn_s_device SET display_name = CONCAT(display_name, '1')");
  {
    CDBUTransaction tx(db_.get());
    ASSERT_EQ(0, tx.Begin());
    ASSERT_GE(tx.Update("UPDATE nrvn_s_device SET status = 'down' WHERE guid = 'a'", "the status"), 0);
    ASSERT_EQ(0, tx.Commit());
  }
  {
    CDbuReportedWrites reported;
    Run("UPDATE nrvn_s_device SET is_monitored = 0 WHERE guid = 'b'");
  }
  // A new session is told again.
  ASSERT_EQ(0, db_->ConnectToDBServer(env_.host.c_str())) << db_->LastErrorText();
  Run("DELETE FROM nrvn_s_device WHERE guid = 'b'");
  EXPECT_EQ(start, Marker()) << "this process's own writes";

  ASSERT_EQ(0, MariadbClient(env_, server_->name,
                             "UPDATE nrvn_s_device SET display_name = 'edited'; "
                             "INSERT INTO nrvn_s_dependency (did, parent_did, dsource) VALUES (5, 6, 'manual')"));
  EXPECT_EQ(start + 2, Marker()) << "one for each row the client wrote";
  EXPECT_EQ("edited", dbtest::FirstText(db_.get(), "SELECT display_name FROM nrvn_s_device"));
  // The version is read at most once a second: it follows within the limit.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (DbuOutsideWriteVersion(db_.get()) != start + 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(start + 2, DbuOutsideWriteVersion(db_.get()));
}

TEST_F(OutsideWrites, AMarkerThatCannotBeMadeSaysWhyAndThePeriodStands) {
  // No product tables: the first trigger has no table to go on.
  std::string why;
  EXPECT_EQ(-1, DbuEnsureOutsideWriteMark(db_.get(), &why));
  EXPECT_NE(std::string::npos, why.find("the trigger on nrvn_s_device could not be made: ")) << why;
  EXPECT_NE(std::string::npos, why.find("doesn't exist")) << why;
  const int64_t before = static_cast<int64_t>(time(nullptr)) / kDbuOutsideWriteFallbackSeconds;
  const int64_t version = DbuOutsideWriteVersion(db_.get());
  const int64_t after = static_cast<int64_t>(time(nullptr)) / kDbuOutsideWriteFallbackSeconds;
  EXPECT_GE(version, before);
  EXPECT_LE(version, after);
}

TEST(OutsideWritesSqlite, TheVersionIsTheConnectionsDataVersion) {
  dbtest::SqliteDb db("outside_writes");
  ASSERT_GE(db->Update("CREATE TABLE t (x INTEGER)", -1), 0);
  std::string why;
  EXPECT_EQ(0, DbuEnsureOutsideWriteMark(db.get(), &why)) << "nothing to make: " << why;
  const int64_t before = DbuOutsideWriteVersion(db.get());
  ASSERT_GE(before, 0);
  CDBU other(CDBU::kSqlite);
  ASSERT_EQ(0, other.ConnectToDBServer(db.path.c_str()));
  ASSERT_GE(other.Update("INSERT INTO t VALUES (1)", -1), 0);
  EXPECT_NE(before, DbuOutsideWriteVersion(db.get()));
}

}  // namespace
