// The exporter overrides as one table of requests and the rows they leave,
// on SQLite and the shared MariaDB server, with the real flow gate reading
// what was stored.
#include "pages/flows/exporter_overrides.h"

#include <gtest/gtest.h>

#include <string>

#include "flows/gate/flow_gate.h"
#include "tests/pages/flows/flow_write_db.h"

namespace {

constexpr char kRows[] =
    "SELECT subject, state, nvalue, updated_by FROM nrvn_s_flow_list WHERE kind='exporter' ORDER BY flid";
constexpr char kBadRate[] =
    "{\"ok\":false,\"error\":\"bad_value\",\"message\":\"Nothing was saved: the sampling override is a whole number "
    "from 1 to 1000000 (1 in N), or empty for the rate the packets carry.\"}";
constexpr char kBadCollect[] =
    "{\"ok\":false,\"error\":\"bad_value\",\"message\":\"Nothing was saved: collection is turned on with 1 or off "
    "with 0.\"}";
constexpr char kBadAddr[] = "{\"ok\":false,\"error\":\"bad_addr\"}";

struct Step {
  const char* kind;  // "collect", "sampling", or "sql" (text run as is)
  const char* addr;
  const char* value;
  int64_t uid;
  const char* reply;  // exact
  const char* rows;   // the exporter rows after it
  const char* audit;  // the newest audit detail after it ("" none yet)
};

void OverridesCase(flowwrite::TestDb& db) {
  db.Exec("INSERT INTO nrvn_s_user (uid, username, is_active, created_at) VALUES (7, 'ops', 1, 1)");
  FlowGateResetForTest();
  FlowGateInit(db.get());
  const Step steps[] = {
      {"collect", " 10.0.0.1", "0", 7, kBadAddr, "", ""},
      {"collect", "0.0.0.0", "0", 7, kBadAddr, "", ""},
      {"collect", "::", "0", 7, kBadAddr, "", ""},
      {"collect", "10.0.0.1", "2", 7, kBadCollect, "", ""},
      {"collect", "10.0.0.1", " 1", 7, kBadCollect, "", ""},
      {"collect", "10.0.0.1", "1", 7, "{\"ok\":true,\"addr\":\"10.0.0.1\",\"collect\":1,\"changed\":false,\"applied\":true}",
       "", ""},
      {"collect", "10.0.0.1", "0", 7, "{\"ok\":true,\"addr\":\"10.0.0.1\",\"collect\":0,\"changed\":true,\"applied\":true}",
       "10.0.0.1|0|NULL|7", "Flow exporter 10.0.0.1 saved by console user 'ops': collection 'on' -> 'off'"},
      {"collect", "10.0.0.1", "1", 0, "{\"ok\":true,\"addr\":\"10.0.0.1\",\"collect\":1,\"changed\":true,\"applied\":true}",
       "", "Flow exporter 10.0.0.1 saved by console user 'operator': collection 'off' -> 'on'"},
      {"sampling", "2001:DB8::1", "1000000", 0,
       "{\"ok\":true,\"addr\":\"2001:db8::1\",\"sampling\":1000000,\"changed\":true,\"applied\":true}",
       "2001:db8::1|1|1000000|NULL",
       "Flow exporter 2001:db8::1 saved by console user 'operator': sampling override 'the rate the packets carry' "
       "-> '1 in 1000000'"},
      {"sampling", "2001:db8:0:0::1", "", 7,
       "{\"ok\":true,\"addr\":\"2001:db8::1\",\"sampling\":0,\"changed\":true,\"applied\":true}", "",
       "Flow exporter 2001:db8::1 saved by console user 'ops': sampling override '1 in 1000000' -> 'the rate the "
       "packets carry'"},
      {"sampling", "10.0.0.2", "1000001", 7, kBadRate, "", ""},
      {"sampling", "10.0.0.2", "00000000", 7, kBadRate, "", ""},
      {"sampling", "10.0.0.2", "0", 7, kBadRate, "", ""},
      {"sampling", "10.0.0.2", "+5", 7, kBadRate, "", ""},
      {"sampling", "10.0.0.2", " 5", 7, kBadRate, "", ""},
      {"sampling", "10.0.0.2", "0000005", 7,
       "{\"ok\":true,\"addr\":\"10.0.0.2\",\"sampling\":5,\"changed\":true,\"applied\":true}", "10.0.0.2|1|5|7",
       "Flow exporter 10.0.0.2 saved by console user 'ops': sampling override 'the rate the packets carry' -> '1 in "
       "5'"},
      {"collect", "10.0.0.2", "0", 7, "{\"ok\":true,\"addr\":\"10.0.0.2\",\"collect\":0,\"changed\":true,\"applied\":true}",
       "10.0.0.2|0|5|7", "Flow exporter 10.0.0.2 saved by console user 'ops': collection 'on' -> 'off'"},
      {"sampling", "10.0.0.2", "", 7, "{\"ok\":true,\"addr\":\"10.0.0.2\",\"sampling\":0,\"changed\":true,\"applied\":true}",
       "10.0.0.2|0|NULL|7",
       "Flow exporter 10.0.0.2 saved by console user 'ops': sampling override '1 in 5' -> 'the rate the packets "
       "carry'"},
      // stored rates outside 1 to 1000000 read as none
      {"sql", "INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, nvalue) VALUES ('exporter', 0, '10.0.0.3', "
              "1, 2000000), ('exporter', 0, '10.0.0.4', 0, 0)", "", 0, "", "", ""},
      {"sampling", "10.0.0.3", "10", 7, "{\"ok\":true,\"addr\":\"10.0.0.3\",\"sampling\":10,\"changed\":true,\"applied\":true}",
       "10.0.0.2|0|NULL|7;10.0.0.3|1|10|7;10.0.0.4|0|0|NULL",
       "Flow exporter 10.0.0.3 saved by console user 'ops': sampling override 'the rate the packets carry' -> '1 in "
       "10'"},
      {"collect", "10.0.0.4", "1", 7, "{\"ok\":true,\"addr\":\"10.0.0.4\",\"collect\":1,\"changed\":true,\"applied\":true}",
       "10.0.0.2|0|NULL|7;10.0.0.3|1|10|7",
       "Flow exporter 10.0.0.4 saved by console user 'ops': collection 'off' -> 'on'"},
      {"collect", "10.0.0.3", "0", 7, "{\"ok\":true,\"addr\":\"10.0.0.3\",\"collect\":0,\"changed\":true,\"applied\":true}",
       "10.0.0.2|0|NULL|7;10.0.0.3|0|10|7", "Flow exporter 10.0.0.3 saved by console user 'ops': collection 'on' -> 'off'"},
  };
  int audits = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.kind) + " '" + s.addr + "' '" + s.value + "'");
    if (std::string(s.kind) == "sql") {
      db.Exec(s.addr);
      continue;
    }
    std::string reply;
    if (std::string(s.kind) == "collect")
      SetExporterCollect(&reply, db.get(), s.uid, s.uid == 7 ? "ops" : "", s.addr, s.value, 1700000000 + audits);
    else
      SetExporterSampling(&reply, db.get(), s.uid, s.uid == 7 ? "ops" : "", s.addr, s.value, 1700000000 + audits);
    EXPECT_EQ(reply, s.reply);
    EXPECT_EQ(db.Joined(kRows), s.rows);
    if (std::string(s.audit).empty()) {
      EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_audit_log"), std::to_string(audits));
      continue;
    }
    ++audits;
    EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_audit_log"), std::to_string(audits));
    EXPECT_EQ(db.One("SELECT detail FROM nrvn_s_audit_log ORDER BY alid DESC"), s.audit);
    const size_t at = reply.find("\"addr\":\"") + 8;
    const std::string addr = reply.substr(at, reply.find('"', at) - at);
    EXPECT_EQ(db.One("SELECT uid, action, entity_type, entity_id, ts FROM nrvn_s_audit_log ORDER BY alid DESC"),
              (s.uid > 0 ? std::to_string(s.uid) : std::string("NULL")) + "|settings.save|setting|flow exporter " +
                  addr + "|" + std::to_string(1700000000 + audits - 1));
  }
  // the gate reads what was stored: 10.0.0.2 and 10.0.0.3 refused
  const auto gate = FlowGateSettings();
  ASSERT_EQ(gate.size(), 2u);
  EXPECT_EQ(gate.at("10.0.0.3").collect, 0);
  EXPECT_EQ(gate.at("10.0.0.3").sampling, 10u);

  // audit details of 1000 bytes are kept whole, 1001 are cut with "..."
  const std::string head = "Flow exporter 10.0.0.5 saved by console user '";
  const std::string tail = "': collection 'on' -> 'off'";
  for (size_t size : {1000u, 1001u}) {
    const std::string actor(size - head.size() - tail.size(), 'a');
    std::string reply;
    SetExporterCollect(&reply, db.get(), 7, actor, "10.0.0.5", "0", 1700000100);
    SetExporterCollect(&reply, db.get(), 7, actor, "10.0.0.5", "1", 1700000100);
    const std::string full = head + actor + "': collection 'off' -> 'on'";
    EXPECT_EQ(db.One("SELECT detail FROM nrvn_s_audit_log ORDER BY alid DESC"),
              size == 1000 ? full : full.substr(0, 1000) + "...");
  }

  // a write that fails leaves the rows as they were
  const std::string before = db.Joined(kRows);
  db.RefuseInserts("nrvn_s_audit_log");
  std::string reply;
  SetExporterCollect(&reply, db.get(), 7, "ops", "10.0.0.3", "1", 1700000200);
  EXPECT_EQ(reply.find("{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was saved: the exporter settings "
                       "could not be written to the database (the audit row failed"),
            0u)
      << reply;
  EXPECT_EQ(reply.substr(reply.size() - 15), "). Try again.\"}") << reply;
  EXPECT_EQ(db.Joined(kRows), before);
  db.DropRefusal("nrvn_s_audit_log");

  // the exporter settings read fails: stored, "applied" false
  dbtest::SqliteDb bare("flowexpgate");
  FlowGateInit(bare.get());
  SetExporterCollect(&reply, db.get(), 7, "ops", "10.0.0.6", "0", 1700000300);
  EXPECT_EQ(reply,
            "{\"ok\":true,\"addr\":\"10.0.0.6\",\"collect\":0,\"changed\":true,\"applied\":false,\"message\":\"Saved; it "
            "applies once the exporter settings can be read back from the database.\"}");
  FlowGateResetForTest();

  // no database
  SetExporterSampling(&reply, nullptr, 7, "ops", "10.0.0.6", "5", 1);
  EXPECT_EQ(reply,
            "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was saved: the exporter settings could not "
            "be written to the database (no database connection). Try again.\"}");
}

// 1024 rows are kept; the 1025th exporter is refused, a kept one still changes.
void LimitCase(flowwrite::TestDb& db) {
  FlowGateResetForTest();
  FlowGateInit(db.get());
  std::string values;
  for (int i = 0; i < 1024; ++i)
    values += std::string(values.empty() ? "" : ", ") + "('exporter', 0, '10.1." + std::to_string(i / 256) + "." +
              std::to_string(i % 256) + "', 0)";
  db.Exec("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state) VALUES " + values);
  std::string reply;
  SetExporterCollect(&reply, db.get(), 0, "", "10.2.0.1", "0", 1);
  EXPECT_EQ(reply,
            "{\"ok\":false,\"error\":\"too_many\",\"message\":\"Nothing was saved: settings are kept for at most 1024 "
            "exporters. Turn collection back on and clear the sampling override of an exporter you no longer need: "
            "that removes its row.\"}");
  EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_flow_list"), "1024");
  EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_audit_log"), "0");
  SetExporterSampling(&reply, db.get(), 0, "", "10.1.0.9", "100", 1);
  EXPECT_EQ(reply, "{\"ok\":true,\"addr\":\"10.1.0.9\",\"sampling\":100,\"changed\":true,\"applied\":true}");
  EXPECT_EQ(db.One("SELECT state, nvalue FROM nrvn_s_flow_list WHERE subject='10.1.0.9'"), "0|100");
  FlowGateResetForTest();
}

}  // namespace

TEST(ExporterOverrides, EachRequestLeavesItsRowsAndAuditOnSqlite) {
  NV_FLOW_TEST_DB(db, false, "flowexp");
  OverridesCase(db);
}

TEST(ExporterOverrides, EachRequestLeavesItsRowsAndAuditOnMariadb) {
  NV_FLOW_TEST_DB(db, true, "flowexp");
  OverridesCase(db);
}

TEST(ExporterOverrides, KeepAtMost1024ExportersOnSqlite) {
  NV_FLOW_TEST_DB(db, false, "flowexplimit");
  LimitCase(db);
}

TEST(ExporterOverrides, KeepAtMost1024ExportersOnMariadb) {
  NV_FLOW_TEST_DB(db, true, "flowexplimit");
  LimitCase(db);
}
