// The server MIB tables on SQLite and MariaDB: creation, the upgrade of an
// old object table, a second start that sends no statement that fails (no
// ALTER for a column the table has), and the reading of rows with NULLs.
#include "mibs/server/mib_server_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mibs/mib_definition.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_thread_state.h"
#include "tests/storage/db_test_peer.h"

namespace {

// The statements one run of MibServerTables sent: the ALTERs, and those
// that failed (on a replicated database each failed DDL is an error on
// every other node).
struct StartStatements {
  CDBU* db = nullptr;
  std::vector<std::string> alters, failed;
};

void NoteStatement(void* user, std::string_view sql, bool, double) {
  auto* seen = static_cast<StartStatements*>(user);
  if (sql.rfind("ALTER ", 0) == 0) seen->alters.emplace_back(sql);
  if (DbuThreadState().lastFailed == seen->db) seen->failed.emplace_back(sql);
}

StartStatements RunTables(CDBU* db) {
  StartStatements seen;
  seen.db = db;
  db->SetStatementObserver(NoteStatement, &seen);
  EXPECT_EQ(0, MibServerTables(db)) << db->LastErrorText();
  db->SetStatementObserver(nullptr, nullptr);
  return seen;
}

// A first start on an empty database, then on an old object table without
// the later columns: each start adds only what is missing, and a second
// start sends no ALTER; no statement fails.
void ExpectEachStartSendsOnlyWhatIsMissing(CDBU* db, const char* oldTable) {
  StartStatements first = RunTables(db);
  EXPECT_EQ(std::vector<std::string>{}, first.failed);
  EXPECT_EQ(std::vector<std::string>{}, first.alters) << "a new table has every column";
  StartStatements again = RunTables(db);
  EXPECT_EQ(std::vector<std::string>{}, again.failed);
  EXPECT_EQ(std::vector<std::string>{}, again.alters);

  ASSERT_GE(db->Update("DROP TABLE nrvn_s_mib_object", -1), 0) << db->LastErrorText();
  ASSERT_GE(db->Update(oldTable, -1), 0) << db->LastErrorText();
  StartStatements upgrade = RunTables(db);
  EXPECT_EQ(std::vector<std::string>{}, upgrade.failed);
  EXPECT_EQ((std::vector<std::string>{"ALTER TABLE nrvn_s_mib_object ADD COLUMN enums TEXT",
                                      "ALTER TABLE nrvn_s_mib_object ADD COLUMN base_type TEXT"}),
            upgrade.alters);
  StartStatements after = RunTables(db);
  EXPECT_EQ(std::vector<std::string>{}, after.failed);
  EXPECT_EQ(std::vector<std::string>{}, after.alters);
  ASSERT_GE(db->Update("INSERT INTO nrvn_s_mib_object (oid, enums, base_type) VALUES ('1.3.6.1.9', '1=a', 'INTEGER')",
                       -1),
            0)
      << db->LastErrorText();
}

void ExpectTablesWork(CDBU* db) {
  ASSERT_EQ(0, MibServerTables(db)) << db->LastErrorText();
  ASSERT_EQ(0, MibServerTables(db)) << "a second start";
  ASSERT_GE(db->Update("INSERT INTO nrvn_s_mib_object (oid, name, is_column, syntax, enums, base_type) VALUES "
                       "('1.3.6.1.2.1.2.2.1.8', 'ifOperStatus', 1, 'INTEGER', '1=up;2=down', 'INTEGER')",
                       -1),
            0)
      << db->LastErrorText();
  ASSERT_GE(db->Update("INSERT INTO nrvn_s_mib_object (oid, name) VALUES ('1.3.6.1.4.1.99', NULL)", -1), 0);
  ASSERT_GE(db->Update("INSERT INTO nrvn_s_mib_file (sha, module, objects, uploaded_at) VALUES ('ab', 'X', 1, 2)", -1),
            0);
  std::vector<MibObjectRow> rows;
  ASSERT_GE(db->Select(kMibObjectRowsSelect, -1, ReadMibObjectRow, &rows), 0) << db->LastErrorText();
  ASSERT_EQ(2u, rows.size());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.oid < b.oid; });
  EXPECT_EQ("ifOperStatus", rows[0].name);
  EXPECT_EQ(1, rows[0].is_column);
  EXPECT_EQ("1=up;2=down", rows[0].enums);
  EXPECT_EQ("INTEGER", rows[0].base_type);
  EXPECT_EQ(-1, rows[0].definition_index);
  EXPECT_EQ("", rows[1].name);
  EXPECT_EQ(0, rows[1].is_column);
  EXPECT_EQ("", rows[1].enums);
}

TEST(MibServerTables, SqliteCreatesUpgradesAnOldTableAndReadsRows) {
  dbtest::SqliteDb db("mibtables");
  ASSERT_GE(db->Update("CREATE TABLE nrvn_s_mib_object ( oid TEXT PRIMARY KEY, name TEXT, is_column INTEGER, syntax "
                       "TEXT, description TEXT, module TEXT, created_at INTEGER)",
                       -1),
            0);
  ExpectTablesWork(db.get());
  EXPECT_EQ(-1, MibServerTables(nullptr));
}

TEST(MibServerTables, EachStartSendsOnlyTheAltersItNeedsAndNoneFails) {
  {
    SCOPED_TRACE("SQLite");
    dbtest::SqliteDb db("mibstarts");
    ExpectEachStartSendsOnlyWhatIsMissing(db.get(),
                                          "CREATE TABLE nrvn_s_mib_object ( oid TEXT PRIMARY KEY, name TEXT, is_column "
                                          "INTEGER, syntax TEXT, description TEXT, module TEXT, created_at INTEGER)");
  }
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  SCOPED_TRACE("MariaDB");
  dbtest::MysqlDb server(env, "mibstarts");
  auto db = server.Connect();
  ASSERT_TRUE(db);
  ExpectEachStartSendsOnlyWhatIsMissing(
      db.get(), "CREATE TABLE nrvn_s_mib_object ( oid VARCHAR(450) CHARACTER SET ascii NOT NULL PRIMARY KEY, name "
                "TEXT, is_column INT, syntax TEXT, description TEXT, module TEXT, created_at BIGINT)");
}

TEST(MibServerTables, MariadbCreatesAndReadsRows) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "mibtables");
  auto db = server.Connect();
  ASSERT_TRUE(db);
  ExpectTablesWork(db.get());
}

TEST(MibServerTables, MsSqlStatementsAndNoUpgrade) {
  const MibServerTableSql& sql = MibServerTableStatements(CDBU::kMssql);
  EXPECT_STREQ(
      "CREATE TABLE nrvn_s_mib_object ( oid NVARCHAR(450) NOT NULL PRIMARY KEY, name NVARCHAR(MAX) NULL, is_column "
      "INT NULL, syntax NVARCHAR(MAX) NULL, description NVARCHAR(MAX) NULL, module NVARCHAR(MAX) NULL, created_at "
      "BIGINT NULL, enums NVARCHAR(MAX) NULL, base_type NVARCHAR(MAX) NULL)",
      sql.objectCreate);
  EXPECT_STREQ("SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_mib_file'", sql.fileExists);
  EXPECT_STREQ("CREATE TABLE nrvn_s_mib_file ( sha NVARCHAR(64) NOT NULL PRIMARY KEY, module NVARCHAR(MAX) NULL, "
               "objects INT NULL, uploaded_at BIGINT NULL)",
               sql.fileCreate);
  EXPECT_FALSE(sql.upgrades);
  EXPECT_TRUE(MibServerTableStatements(CDBU::kMysql).upgrades);
}

}  // namespace
