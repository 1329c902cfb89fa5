// The write-back of sensor rows on SQLite and MariaDB: column cuts by
// character units, state-only rows, and a database that refuses every
// statement.
#include "collect/results/sensor_result_write.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

std::string Emoji(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

// Seeds three sensor rows and writes them back; checks the stored columns.
void WriteAndCheck(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  for (int dpid : {1, 2, 3}) {
    const std::string sql = "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, last_value, rate_state) "
                            "VALUES (" + std::to_string(dpid) + ", 1, 1, 1, 'old', 'old')";
    int64_t id = 0;
    ASSERT_EQ(1, db->Insert(sql.c_str(), -1, &id)) << db->LastErrorText();
  }
  std::vector<SensorResultRow> rows(3);
  rows[0] = {1, 1000, std::string(300, 'a'), "ok", "@eth0=1000", 0};
  rows[1] = {2, 1001, Emoji(200), "warning", "", 0};
  rows[2] = {3, 1002, "ignored", "ignored", "^kept", 1};
  int32_t cuts = -1;
  std::string error;
  EXPECT_EQ(0, WriteSensorResult(rows, db, &cuts, &error)) << error;
  EXPECT_EQ(2, cuts);
  EXPECT_EQ((std::vector<std::string>{"1|1000|" + std::string(256, 'a') + "|ok|@eth0=1000",
                                      "2|1001|" + Emoji(128) + "|warning|",
                                      "3|1002|old|NULL|^kept"}),
            dbtest::Rows(db, "SELECT dpid, last_polled_at, last_value, last_status, rate_state FROM "
                             "nrvn_s_device_parameter ORDER BY dpid"));
}

// 250 rows, every fifth state-only and one dpid given twice: each row gets
// its own values, in a few statements of up to 100 rows.
void WriteManyAndCheck(CDBU* db, int32_t wantStatements) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  std::vector<SensorResultRow> rows;
  for (int dpid = 1; dpid <= 250; ++dpid) {
    const std::string sql = "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, last_value, last_status, "
                            "rate_state) VALUES (" + std::to_string(dpid) + ", 1, 1, 1, 'old', 'old', 'old')";
    int64_t id = 0;
    ASSERT_EQ(1, db->Insert(sql.c_str(), -1, &id)) << db->LastErrorText();
    rows.push_back({dpid, 5000 + dpid, "v" + std::to_string(dpid), dpid % 2 ? "ok" : "warning",
                    "s" + std::to_string(dpid), dpid % 5 == 0 ? 1 : 0});
  }
  rows.push_back({7, 9999, "again", "down", "s7b", 0});
  int32_t cuts = -1, statements = 0;
  std::string error;
  EXPECT_EQ(0, WriteSensorResult(rows, db, &cuts, &error, &statements)) << error;
  EXPECT_EQ(0, cuts);
  EXPECT_EQ(wantStatements, statements);
  const std::vector<std::string> stored =
      dbtest::Rows(db, "SELECT dpid, last_polled_at, last_value, last_status, rate_state FROM nrvn_s_device_parameter "
                       "ORDER BY dpid");
  ASSERT_EQ(250u, stored.size());
  for (int dpid = 1; dpid <= 250; ++dpid) {
    std::string want;
    if (dpid == 7)
      want = "7|9999|again|down|s7b";
    else if (dpid % 5 == 0)
      want = std::to_string(dpid) + "|" + std::to_string(5000 + dpid) + "|old|old|s" + std::to_string(dpid);
    else
      want = std::to_string(dpid) + "|" + std::to_string(5000 + dpid) + "|v" + std::to_string(dpid) + "|" +
             (dpid % 2 ? "ok" : "warning") + "|s" + std::to_string(dpid);
    EXPECT_EQ(want, stored[static_cast<size_t>(dpid - 1)]);
  }
}

TEST(SensorResultWriteTest, ManyRowsGoInFewStatementsEachWithItsOwnValuesOnSqlite) {
  dbtest::SqliteDb db("sensorwrite-many");
  WriteManyAndCheck(db.get(), 250);  // in the process: one kept statement per row
}

TEST(SensorResultWriteTest, ManyRowsGoInFewStatementsEachWithItsOwnValuesOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "sensorwritemany");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  WriteManyAndCheck(db.get(), 4);  // 200 full rows in two statements, 50 state-only rows in two of 25
}

TEST(SensorResultWriteTest, CutsLastValueByCharacterUnitsOnSqlite) {
  dbtest::SqliteDb db("sensorwrite");
  WriteAndCheck(db.get());
}

TEST(SensorResultWriteTest, CutsLastValueByCharacterUnitsOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "sensorwrite");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  WriteAndCheck(db.get());
}

TEST(SensorResultWriteTest, ARefusingDatabaseFailsEveryRowWithTheFirstError) {
  dbtest::SqliteDb db("sensorwrite-refused");  // no tables: every statement is refused
  std::vector<SensorResultRow> rows(3);
  rows[1].state_only = 1;
  std::string error;
  int32_t cuts = -1;
  EXPECT_EQ(3, WriteSensorResult(rows, db.get(), &cuts, &error));
  EXPECT_EQ(0, cuts);
  EXPECT_FALSE(error.empty());
  EXPECT_NE("(no error text)", error);
  EXPECT_EQ(3, WriteSensorResult(rows, nullptr, &cuts, nullptr));
}

TEST(SensorResultWriteTest, LastValueUnitsCountFourByteCharactersTwice) {
  const struct {
    std::string in;
    size_t keptBytes;
    bool cut;
  } cases[] = {{std::string(256, 'a'), 256, false},
               {std::string(257, 'a'), 256, true},
               {Emoji(128), 512, false},
               {std::string(255, 'a') + Emoji(1), 255, true},
               {std::string(300, '\xFF'), 256, true},                      // malformed bytes: one unit each
               {std::string(255, 'a') + "\xC3\xA9" + "b", 257, true},      // a two-byte character is one unit
               {"", 0, false}};
  for (const auto& c : cases) {
    bool cut = false;
    EXPECT_EQ(c.keptBytes, CutLastValue(c.in, &cut).size()) << c.in.size();
    EXPECT_EQ(c.cut, cut) << c.in.size();
  }
}

}  // namespace
