// The flow collection settings' messages word for word, the loads and saves
// the start-up and the console rely on (stored values ignored with their
// labels, every key written with one audit row, a failed audit row leaving
// nothing written) on SQLite and the shared MariaDB server, and the two
// start-up lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "flows/flow_settings.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

const std::string kPort0 = "The NetFlow/IPFIX UDP port must be a number from 0 to 65535 (0 turns the listener off).";
const std::string kPort1 = "The sFlow UDP port must be a number from 0 to 65535 (0 turns the listener off).";
const std::string kBind =
    "The bind address must be an IPv4 address of this server, such as 10.0.0.5, or empty for every interface.";
const std::string kTopN = "Talkers kept per minute must be a number from 1 to 200.";
const std::string kDays = "Flow history must be a number of days from 1 to 3650, or 0 for the default of 7 days.";
const std::string kTarget =
    "The export target address must be a host name or an IP address with no control characters, or empty for the "
    "fallback.";
const std::string kCeiling =
    "The storage ceiling must be a number of megabytes from 64 to 1048576, or 0 for the default of 2048 MB.";
const std::string kHourly = "Hourly history must be a number of days from 1 to 3650, or 0 for the default of 90 days.";

TEST(FlowSettingTexts, EveryRefusalSaysItsSentence) {
  std::string four;
  for (int i = 0; i < 1025; ++i) four += "\xF0\x9F\x98\x80";
  const struct {
    int index;
    std::string text;
    std::string message;  // empty: valid
  } cases[] = {
      {0, "0", ""},
      {0, "65536", kPort0},
      {0, "-1", kPort0},
      {0, " 2055", kPort0},
      {0, "12345678901", kPort0},
      {0, "", kPort0},
      {1, "65536", kPort1},
      {2, "10.0.0.5", ""},
      {2, "", ""},
      {2, "10.0.0.05", kBind},
      {2, "10.0.0", kBind},
      {2, "10.0.0.5.", kBind},
      {2, "10.0.0.5 ", kBind},
      {2, "256.1.1.1", kBind},
      {3, "0", kTopN},
      {3, "1", ""},
      {3, "201", kTopN},
      {4, "0", ""},
      {4, "3651", kDays},
      {5, "  ", kTarget},
      {5, "h\xC3\xB6st.example", ""},
      {5, "a\tb", kTarget},
      {5, "a\x7F", kTarget},
      {6, "32", kCeiling},
      {6, "0", ""},
      {6, "64", ""},
      {6, "1048576", ""},
      {7, "3651", kHourly},
      {2, std::string(2049, '1'), "The bind address is too long (2048 characters at most)."},
      {5, four, "The export target address is too long (2048 characters at most)."},
      {5, four.substr(4), ""},
      {9, "1", "That is not a flow collection setting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " '" + c.text.substr(0, 40) + "'");
    std::string message = "stale";
    EXPECT_EQ(c.message.empty() ? 0 : 1, ValidateFlowSetting(c.index, c.text, &message));
    EXPECT_EQ(c.message, message);
  }
  // A stray continuation byte or a cut sequence counts one unit each.
  EXPECT_EQ(0, ValidateFlowSetting(5, std::string(2047, 'a') + "\x80", nullptr));
  EXPECT_EQ(1, ValidateFlowSetting(5, std::string(2047, 'a') + "\xF0\x9F", nullptr));
  EXPECT_EQ("The value is too long (2048 characters at most).", FieldTooLongMessage(nullptr));
  uint32_t v = 7;
  EXPECT_FALSE(ParseUnsignedDecimal("4294967296", &v));
  EXPECT_EQ(7u, v);
  EXPECT_TRUE(ParseUnsignedDecimal("4294967295", &v));
  EXPECT_EQ(4294967295u, v);
  EXPECT_EQ(7, FlowSettingKeyIndex("flow_hourly_days"));
  EXPECT_EQ(-1, FlowSettingKeyIndex("FLOW_NF_PORT"));
  FlowSettings s;
  EXPECT_EQ("", FlowSettingText(s, 8));
}

TEST(FlowSettingTexts, TheStartLineNamesEachValueAndItsSource) {
  FlowSettings s;
  FlowSettingsInit(&s);
  FlowSettingSources sources;
  EXPECT_EQ("[flows] settings: NetFlow UDP 2055 (default), sFlow UDP 6343 (default), bind every interface (default), "
            "top-N 50 (default), retention 7 days (default), hourly history 90 days (default), storage ceiling 2048 "
            "MB (default), export target not set (default)",
            FlowSettingsStartLine(s, sources, ""));
  s.retention_days = 200;
  s.hourly_days = 0;
  s.nf_port = 0;
  s.bind = "10.0.0.5";
  s.store_max_mb = 512;
  sources.label[4] = "settings";
  EXPECT_EQ("[flows] settings: NetFlow off (default), sFlow UDP 6343 (default), bind 10.0.0.5 (default), top-N 50 "
            "(default), retention 200 days (settings), hourly history 200 days (default), storage ceiling 512 MB "
            "(default), export target 192.0.2.1 (the probe central address; flow_advertise default)",
            FlowSettingsStartLine(s, sources, "192.0.2.1"));
  s.advertise = "flows.example";
  sources.label[5] = "norvand.cnf";
  const std::string line = FlowSettingsStartLine(s, sources, "192.0.2.1");
  EXPECT_EQ("export target flows.example (norvand.cnf)", line.substr(line.rfind("export target")));

  // A database that cannot be read: the labels say so and the warning follows.
  FlowSettingsFallback fallback;
  fallback.nf_port = 9995;
  fallback.present_mask = 0x01;
  FlowSettings loaded;
  std::string reason;
  ASSERT_EQ(-1, LoadFlowSettings(nullptr, fallback, &loaded, &sources, &reason));
  EXPECT_EQ("[flows] settings: NetFlow UDP 9995 (norvand.cnf (the database could not be read)), sFlow UDP 6343 "
            "(default (the database could not be read)), bind every interface (default (the database could not be "
            "read)), top-N 50 (default (the database could not be read)), retention 7 days (default (the database "
            "could not be read)), hourly history 90 days (default (the database could not be read)), storage "
            "ceiling 2048 MB (default (the database could not be read)), export target not set (default (the "
            "database could not be read))",
            FlowSettingsStartLine(loaded, sources, ""));
  EXPECT_EQ("[flows] WARNING: the flow settings could not be read from the database (no database connection): "
            "norvand.cnf values are used for this run",
            FlowSettingsReadWarning(reason));
  EXPECT_EQ("[flows] WARNING: the flow settings could not be read from the database (the read failed): norvand.cnf "
            "values are used for this run",
            FlowSettingsReadWarning(""));
}

TEST(FlowSettingTexts, TheListenerConfigStartsEmptyAndCopiesWhole) {
  FlowListenerConfig c;
  c.nf_port = 9;
  c.bind = "x";
  FlowListenerConfigInit(&c);
  EXPECT_EQ(0, c.nf_port);
  EXPECT_EQ(0, c.sf_port);
  EXPECT_EQ("", c.bind);
  EXPECT_EQ(2055u, c.cnf.nf_port);
  EXPECT_EQ(6343u, c.cnf.sf_port);
  EXPECT_EQ(50u, c.cnf.topn);
  EXPECT_EQ(7u, c.cnf.retention_days);
  c.nf_port = 2056;
  c.bind = "10.0.0.5";
  c.cnf.advertise = "a.example";
  c.host_name = "central";
  c.export_target = "192.0.2.1";
  FlowListenerConfig copy;
  FlowListenerConfigAssign(&copy, c);
  EXPECT_EQ(2056, copy.nf_port);
  EXPECT_EQ("10.0.0.5", copy.bind);
  EXPECT_EQ("a.example", copy.cnf.advertise);
  EXPECT_EQ("central", copy.host_name);
  EXPECT_EQ("192.0.2.1", copy.export_target);
  FlowListenerConfigDestroy(&c);
  EXPECT_EQ("", c.bind);
  EXPECT_EQ("", c.host_name);
}

void OnBothDatabases(const std::string& name, const std::function<void(CDBU*, bool)>& body) {
  {
    SCOPED_TRACE("sqlite");
    dbtest::SqliteDb db(name);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
    body(db.get(), false);
  }
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  SCOPED_TRACE("mariadb");
  dbtest::MysqlDb own(env, name);
  auto db = own.Connect();
  ASSERT_TRUE(db);
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  body(db.get(), true);
}

TEST(FlowSettingTexts, StoredValuesOutOfRangeAreIgnoredWithTheirLabels) {
  OnBothDatabases("flowlabels", [](CDBU* db, bool) {
    const struct {
      const char* stored;
      int32_t fileMask;
      uint32_t topn;
      const char* label;
    } cases[] = {{"0", 0, 50, "default"}, {"250", 0, 50, "default"}, {"250", 0x08, 80, "norvand.cnf"},
                 {"120", 0x08, 120, "settings"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.stored) + " mask " + std::to_string(c.fileMask));
      ASSERT_GE(db->Update("DELETE FROM nrvn_s_appstate WHERE k LIKE 'flow_%'", -1), 0);
      const std::string insert = std::string("INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_topn', '") + c.stored + "')";
      ASSERT_EQ(1, db->Insert(insert.c_str(), -1, nullptr)) << db->LastErrorText();
      FlowSettingsFallback fallback;
      fallback.topn = 80;
      fallback.present_mask = c.fileMask;
      FlowSettings s;
      FlowSettingSources sources;
      std::string error;
      const int rc = LoadFlowSettings(db, fallback, &s, &sources, &error);
      EXPECT_EQ(std::string(c.label) == "settings" ? 1 : 0, rc) << error;
      EXPECT_EQ(c.topn, s.topn);
      EXPECT_EQ(c.label, sources.label[3]);
      EXPECT_EQ(0x08, s.present_mask);
      EXPECT_EQ("default", sources.label[0]);
    }
  });
}

TEST(FlowSettingTexts, TheSaveWritesTheChangedKeysAndOneAuditRowOrNothing) {
  OnBothDatabases("flowsave", [](CDBU* db, bool mariadb) {
    FlowSettings before;
    std::string error;
    // Nothing changed: nothing is stored, so every value keeps following
    // norvand.cnf or the default; no audit row either.
    ASSERT_EQ(0, SaveFlowSettings(db, before, before, "ops", 1700000000, &error, 0)) << error;
    EXPECT_EQ("0", dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"));
    EXPECT_EQ("0", dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_audit_log"));

    // A long change is cut at 1000 bytes without splitting a character.
    FlowSettings after = before;
    after.advertise.clear();
    for (int i = 0; i < 700; ++i) after.advertise += "\xC3\xA9";
    // "ops1" puts the 1000th byte inside a character
    ASSERT_EQ(0, SaveFlowSettings(db, before, after, "ops1", 1700000001, &error, 0)) << error;
    const std::string detail = dbtest::FirstText(db, "SELECT detail FROM nrvn_s_audit_log WHERE ts=1700000001");
    ASSERT_GE(detail.size(), 4u);
    EXPECT_EQ(1002u, detail.size());
    EXPECT_EQ("...", detail.substr(detail.size() - 3));
    const std::string kept = detail.substr(0, detail.size() - 3);
    EXPECT_EQ("\xC3\xA9", kept.substr(kept.size() - 2));
    EXPECT_EQ(after.advertise, dbtest::FirstText(db, "SELECT v FROM nrvn_s_appstate WHERE k='flow_advertise'"));
    EXPECT_EQ("1", dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"))
        << "only the changed key";
    EXPECT_EQ("setting", dbtest::FirstText(db, "SELECT entity_type FROM nrvn_s_audit_log"));
    EXPECT_EQ("flow collection", dbtest::FirstText(db, "SELECT entity_id FROM nrvn_s_audit_log"));
    EXPECT_EQ("1", dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE uid IS NULL"));

    // An audit row the database refuses: no key changes.
    const char* trigger =
        mariadb ? "CREATE TRIGGER nv_no_audit BEFORE INSERT ON nrvn_s_audit_log FOR EACH ROW SIGNAL SQLSTATE '45000' "
                  "SET MESSAGE_TEXT = 'audit refused'"
                : "CREATE TRIGGER nv_no_audit BEFORE INSERT ON nrvn_s_audit_log BEGIN SELECT RAISE(ABORT, 'audit "
                  "refused'); END";
    ASSERT_GE(db->Update(trigger, -1), 0) << db->LastErrorText();
    FlowSettings changed = after;
    changed.nf_port = 9996;
    changed.topn = 7;
    EXPECT_EQ(-1, SaveFlowSettings(db, after, changed, "ops", 1700000002, &error, 5));
    EXPECT_NE(std::string::npos, error.find("audit")) << error;
    EXPECT_EQ("0", dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k IN ('flow_nf_port', "
                                         "'flow_topn')"));
    EXPECT_EQ("1", dbtest::FirstText(db, "SELECT COUNT(*) FROM nrvn_s_audit_log"));
    ASSERT_GE(db->Update("DROP TRIGGER nv_no_audit", -1), 0);
  });
}

}  // namespace
