// The table ladder and index pass on SQLite files: everything is created
// once, existing objects are left alone, and one failure does not stop the
// rest.
#include "storage/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/storage/db_test_peer.h"

namespace {

using dbtest::Rows;
using dbtest::SqliteDb;

std::set<std::string> Names(CDBU* db, const char* type) {
  const std::vector<std::string> rows =
      Rows(db, std::string("SELECT name FROM sqlite_master WHERE type = '") + type + "' AND (name LIKE 'nrvn_s_%' OR name LIKE 'idx_nrvn_s_%')");
  return std::set<std::string>(rows.begin(), rows.end());
}

std::set<std::string> Expected(bool tables) {
  std::set<std::string> out;
  const int n = tables ? SchemaTableCount() : SchemaIndexCount();
  for (int i = 0; i < n; ++i) out.insert(tables ? SchemaTableName(i) : SchemaIndexName(i));
  return out;
}

TEST(SchemaSqlite, EmptyDatabaseGetsEveryTableAndIndexAndASecondRunCreatesNothing) {
  SqliteDb db("schema-all");
  EXPECT_EQ(44, SchemaTableCount());
  EXPECT_EQ(29, SchemaIndexCount());
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(db.get()));
  EXPECT_EQ(Expected(true), Names(db.get(), "table"));
  EXPECT_EQ(Expected(false), Names(db.get(), "index"));
  const std::vector<std::string> before = Rows(db.get(), "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(db.get()));
  EXPECT_EQ(before, Rows(db.get(), "SELECT type, name, sql FROM sqlite_master ORDER BY name"));
  // The tables take the product's rows: an auto-numbered key, defaults.
  int64_t id = 0;
  EXPECT_EQ(1, db->Insert("INSERT INTO nrvn_s_event_alert_rule (app, msgid, sev_floor, suppress, enabled) "
                          "VALUES ('a', 'm', 1, 0, 1)", -1, &id));
  EXPECT_EQ(1, id);
  EXPECT_EQ((std::vector<std::string>{"|100|-1|-1"}),
            Rows(db.get(), "SELECT rname, priority, kind, sev_override FROM nrvn_s_event_alert_rule"));
}

// A database made before the sensor-definition, definition-code,
// incident-state and reach-record indexes gains them at the next index pass with its rows kept, and the look-ups
// they serve read them.
TEST(SchemaSqlite, AnEarlierDatabaseGainsTheLaterIndexesWithItsRows) {
  SqliteDb db("schema-later-indexes");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  ASSERT_EQ(0, CreateAllIndexesIfNeeded(db.get()));
  for (const char* name :
       {"idx_nrvn_s_device_parameter_pid", "idx_nrvn_s_alert_state_severity", "idx_nrvn_s_parameter_def_code",
        "idx_nrvn_s_device_reach_did_pbid"})
    ASSERT_GE(db->Update((std::string("DROP INDEX ") + name).c_str(), -1), 0) << name;
  ASSERT_EQ(1, db->Update("INSERT INTO nrvn_s_device_parameter (did, pid, enabled) VALUES (3, 7, 1)", -1));
  ASSERT_EQ(1, db->Update("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (3, 1, "
                          "'critical', 'active', 10)", -1));
  ASSERT_EQ(1, db->Update("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at) VALUES (3, 1, 10)", -1));
  EXPECT_EQ(0, CreateAllIndexesIfNeeded(db.get()));
  EXPECT_EQ(Expected(false), Names(db.get(), "index"));
  EXPECT_EQ((std::vector<std::string>{"3|7"}), Rows(db.get(), "SELECT did, pid FROM nrvn_s_device_parameter"));
  EXPECT_EQ((std::vector<std::string>{"3|1|10"}), Rows(db.get(), "SELECT did, pbid, last_try_at FROM nrvn_s_device_reach"));
  const auto plan = [&](const std::string& sql) {
    std::string text;
    for (const std::string& row : Rows(db.get(), "EXPLAIN QUERY PLAN " + sql)) text += row + "\n";
    return text;
  };
  // The sensors of named codes: from the definitions by code to their sensors.
  const std::string byCode = plan(
      "SELECT dp.did, p.code FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def p ON p.pid = dp.pid WHERE "
      "p.code IN ('icmp_rtt','icmp_loss') AND COALESCE(dp.primary_dpid,0) = 0");
  EXPECT_NE(std::string::npos, byCode.find("idx_nrvn_s_parameter_def_code")) << byCode;
  EXPECT_NE(std::string::npos, byCode.find("idx_nrvn_s_device_parameter_pid")) << byCode;
  EXPECT_NE(std::string::npos,
            plan("SELECT COUNT(*), severity FROM nrvn_s_alert WHERE state IN ('active','acknowledged') GROUP BY "
                 "severity")
                .find("COVERING INDEX idx_nrvn_s_alert_state_severity"));
  // A reach record by its device and vantage, as each report not in the
  // writers' memory reads it.
  const std::string reach = plan(
      "SELECT rid FROM nrvn_s_device_reach WHERE did=3 AND pbid=1 ORDER BY rid");
  EXPECT_NE(std::string::npos, reach.find("idx_nrvn_s_device_reach_did_pbid")) << reach;
}

TEST(SchemaSqlite, ExistingTableWithOtherColumnsIsLeftAlone) {
  SqliteDb db("schema-existing");
  ASSERT_EQ(0, db->Update("CREATE TABLE nrvn_s_probe (something_else TEXT)", -1));
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  EXPECT_EQ((std::vector<std::string>{"CREATE TABLE nrvn_s_probe (something_else TEXT)"}),
            Rows(db.get(), "SELECT sql FROM sqlite_master WHERE name = 'nrvn_s_probe'"));
}

TEST(SchemaSqlite, RefusedTableDoesNotStopTheOthers) {
  SqliteDb db("schema-refused");
  // A view of the third table's name is no table, and blocks its CREATE.
  ASSERT_EQ(0, db->Update("CREATE VIEW nrvn_s_probe_addr AS SELECT 1 AS x", -1));
  EXPECT_EQ(1, CreateAllTablesIfNeeded(db.get()));
  std::set<std::string> expected = Expected(true);
  expected.erase("nrvn_s_probe_addr");
  EXPECT_EQ(expected, Names(db.get(), "table"));
}

TEST(SchemaSqlite, IndexOnAMissingTableFailsAndTheOthersAreStillTried) {
  SqliteDb db("schema-index");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  ASSERT_EQ(0, db->Update("DROP TABLE nrvn_s_device_address", -1));
  EXPECT_EQ(1, CreateAllIndexesIfNeeded(db.get()));
  std::set<std::string> expected = Expected(false);
  expected.erase("idx_nrvn_s_device_address_did");
  expected.erase("idx_nrvn_s_device_address_ip");
  EXPECT_EQ(expected, Names(db.get(), "index"));
}

TEST(SchemaSqlite, NullOrUnknownDialectAnswersOneAndSendsNothing) {
  EXPECT_EQ(1, CreateAllTablesIfNeeded(nullptr));
  EXPECT_EQ(1, CreateAllIndexesIfNeeded(nullptr));
  CDBU odd(9);
  EXPECT_EQ(1, CreateAllTablesIfNeeded(&odd));
  EXPECT_EQ(1, CreateAllIndexesIfNeeded(&odd));
}

}  // namespace
