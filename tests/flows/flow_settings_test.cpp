// The flow collection settings: each value's check, the load over the
// norvand.cnf fallback with its labels, and both saves with their audit row
// on SQLite and the shared MariaDB server.
#include "flows/flow_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

TEST(FlowSettings, EachValueIsCheckedByItsRule) {
  struct Case {
    int index;
    std::string text;
    bool valid;
  };
  const std::string longest(2048, 'a');
  std::string fourByte;
  for (int i = 0; i < 1024; ++i) fourByte += "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {0, "0", true},           {0, "65535", true},         {0, "65536", false},       {0, "-1", false},
      {0, " 2055", false},      {0, "12345678901", false},  {1, "6343", true},         {2, "", true},
      {2, "10.0.0.5", true},    {2, "10.0.0.05", false},    {2, "10.0.0", false},      {2, "10.0.0.5.", false},
      {2, "10.0.0.5 ", false},  {2, "256.1.1.1", false},    {3, "0", false},           {3, "200", true},
      {3, "250", false},        {4, "3650", true},          {4, "3651", false},        {5, "", true},
      {5, "   ", false},        {5, "fl\xC3\xBC" "sse.example", true}, {5, "a\tb", false},
      {6, "0", true},           {6, "63", false},           {6, "64", true},           {6, "1048577", false},
      {7, "3650", true},        {5, longest, true},         {5, longest + "a", false}, {5, fourByte, true},
      {5, fourByte + "\xF0\x9F\x98\x80", false},            {8, "1", false},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(ValidateFlowSetting(c.index, c.text, &message), c.valid ? 0 : 1) << c.index << " '" << c.text << "'";
    EXPECT_EQ(message.empty(), c.valid);
  }
  std::string message;
  ValidateFlowSetting(5, longest + "a", &message);
  EXPECT_EQ(message, "The export target address is too long (2048 characters at most).");
  ValidateFlowSetting(8, "1", &message);
  EXPECT_EQ(message, "That is not a flow collection setting.");
  FlowSettings s;
  s.retention_days = 0;
  s.hourly_days = 30;
  EXPECT_EQ(s.EffectiveHourlyDays(), 30u);  // the larger of 7 and 30
  s.retention_days = 400;
  s.hourly_days = 0;
  EXPECT_EQ(s.EffectiveHourlyDays(), 400u);
}

TEST(FlowSettings, LoadWithoutDatabaseTakesTheFileAndSaysSo) {
  FlowSettingsFallback fallback;
  fallback.nf_port = 9995;
  fallback.present_mask = 1;
  FlowSettings s;
  FlowSettingSources sources;
  std::string error;
  EXPECT_EQ(LoadFlowSettings(nullptr, fallback, &s, &sources, &error), -1);
  EXPECT_EQ(error, "no database connection");
  EXPECT_EQ(s.nf_port, 9995u);
  EXPECT_EQ(sources.label[0], "norvand.cnf (the database could not be read)");
  EXPECT_EQ(sources.label[1], "default (the database could not be read)");
}

namespace {

void LoadAndSaveCase(CDBU* db) {
  ASSERT_EQ(CreateAllTablesIfNeeded(db), 0);
  db->Insert("INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_topn', '250')", -1, nullptr);
  db->Insert("INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_sf_port', '7000')", -1, nullptr);
  FlowSettingsFallback fallback;
  fallback.topn = 80;
  fallback.present_mask = 8;  // flowtopn
  FlowSettings s;
  FlowSettingSources sources;
  std::string error;
  EXPECT_EQ(LoadFlowSettings(db, fallback, &s, &sources, &error), 1) << error;
  EXPECT_EQ(s.topn, 80u);  // the stored 250 is not valid
  EXPECT_EQ(sources.label[3], "norvand.cnf");
  EXPECT_EQ(s.sf_port, 7000u);
  EXPECT_EQ(sources.label[1], "settings");
  EXPECT_EQ(s.present_mask, 0x0a);
  EXPECT_EQ(s.stored_mask, 0x02);

  // The console's save: the changed key, the changes in the audit row; the
  // rows that were there stay as they were (the invalid topn row included).
  FlowSettings after = s;
  after.nf_port = 9995;
  ASSERT_EQ(SaveFlowSettings(db, s, after, "ops", 1700000000, &error, 0), 0) << error;
  EXPECT_EQ(dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"), "3");
  EXPECT_EQ(dbtest::FirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='flow_nf_port'"), "9995");
  EXPECT_EQ(dbtest::FirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='flow_topn'"), "250");
  EXPECT_EQ(dbtest::FirstText(db, "SELECT detail FROM nrvn_s_audit_log"),
            "Flow collection settings saved by ops: NetFlow/IPFIX UDP port '2055' -> '9995'");

  // The panel's save: only the keys of the mask are written.
  FlowSettings seed = after;
  seed.topn = 120;
  seed.retention_days = 30;
  ASSERT_EQ(SaveFlowSettings(db, after, seed, 0x08, "the panel", 1700000001, &error), 0) << error;
  EXPECT_EQ(dbtest::FirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='flow_topn'"), "120");
  EXPECT_EQ(dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k='flow_retention_days'"), "0")
      << "neither save changed it";
  EXPECT_EQ(dbtest::FirstText(db, "SELECT detail FROM nrvn_s_audit_log WHERE ts=1700000001"),
            "Flow collection settings saved by the panel: talkers kept per minute '80' -> '120'");
  EXPECT_EQ(dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE uid IS NULL"), "2");

  // An invalid value stops the save before anything is written.
  FlowSettings bad = seed;
  bad.sf_port = 70000;
  EXPECT_EQ(SaveFlowSettings(db, seed, bad, "ops", 1700000002, &error, 0), -1);
  EXPECT_EQ(error, "The sFlow UDP port must be a number from 0 to 65535 (0 turns the listener off).");
  EXPECT_EQ(dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_audit_log"), "2");
}

}  // namespace

TEST(FlowSettings, LoadsOverTheFallbackAndSavesOnSqlite) {
  dbtest::SqliteDb db("flowset");
  LoadAndSaveCase(db.get());
}

TEST(FlowSettings, LoadsOverTheFallbackAndSavesOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "flowset");
  auto db = own.Connect();
  ASSERT_TRUE(db);
  LoadAndSaveCase(db.get());
}

TEST(FlowSettings, AFailedAuditRowRollsTheKeysBack) {
  dbtest::SqliteDb db("flowroll");
  ASSERT_EQ(CreateAllTablesIfNeeded(db.get()), 0);
  ASSERT_GE(db->Update("DROP TABLE nrvn_s_audit_log", -1), 0);
  FlowSettings before, after;
  after.nf_port = 9995;
  std::string error;
  EXPECT_EQ(SaveFlowSettings(db.get(), before, after, 0x01, "the panel", 1, &error), -1);
  EXPECT_NE(error.find("the audit row failed"), std::string::npos) << error;
  EXPECT_EQ(dbtest::FirstText(db.get(), "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"), "0");
}
