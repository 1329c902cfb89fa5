// The application rules as one table of console changes and the rows they
// leave, on SQLite and the shared MariaDB server; the loader's status with
// its generations (two racing reloads), a failing reload and its warning
// logged once, and the start-up line.
#include "pages/flows/flow_app_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "flows/apps/service_names.h"
#include "flows/flow_store.h"
#include "service/log/log.h"
#include "flows/apps/flow_apps.h"
#include "service/text/json_text.h"
#include "tests/pages/flows/flow_write_db.h"

namespace {

constexpr char kRows[] =
    "SELECT flid, subject, state, svalue, seq, detail, updated_by FROM nrvn_s_flow_list WHERE kind='app' ORDER BY "
    "seq, flid";
constexpr char kSaved[] = "; minutes already stored keep the application they were counted under.";

std::string Refused(const char* code, const std::string& message) {
  return std::string("{\"ok\":false,\"error\":\"") + code + "\",\"message\":\"Nothing was saved: " + message + "\"}";
}

std::string Done(int changed, int rules, int64_t flid, const std::string& message) {
  return "{\"ok\":true,\"changed\":" + std::to_string(changed) + ",\"applied\":true,\"rules\":" +
         std::to_string(rules) + ",\"flid\":" + std::to_string(flid) + ",\"message\":\"" + message + "\"}";
}

struct Change {
  const char* op;
  const char* flid;
  std::string name;
  const char* spec;
  const char* on;
  std::string note;
  const char* dir;
  std::string reply;
  const char* rows;   // nullptr: not checked
  const char* audit;  // the newest audit detail when the change wrote one, else nullptr
};

void RulesCase(flowwrite::TestDb& db) {
  FlowAppRulesResetStatusForTest();
  FlowStore store;
  const std::string note160(160, 'n');
  const std::string notFound = "that application rule is not in the list. Reload the page.";
  const std::string saved = "Saved. Traffic that arrives from now on is counted under ";
  const std::string name65(65, 'a');
  const Change changes[] = {
      {"bogus", "", "web", "tcp/443", "", "", "",
       Refused("bad_op", "the request names no known action (save, delete or move)."), "", nullptr},
      {"", "", "web", "tcp/443", "", "", "", Refused("bad_op", "the request names no known action (save, delete or move)."),
       "", nullptr},
      {"delete", "", "", "", "", "", "", Refused("not_found", notFound), "", nullptr},
      {"move", "0", "", "", "", "", "up", Refused("not_found", notFound), "", nullptr},
      {"save", "1234567890123456789", "web", "tcp/443", "", "", "", Refused("not_found", notFound), "", nullptr},
      {"save", "+1", "web", "tcp/443", "", "", "", Refused("not_found", notFound), "", nullptr},
      {"save", " 1", "web", "tcp/443", "", "", "", Refused("not_found", notFound), "", nullptr},
      {"move", "1", "", "", "", "", "left", Refused("bad_op", "a rule moves up or down."), "", nullptr},
      {"save", "", " ", "tcp/443", "", "", "", Refused("bad_name", "Give the application a name."), "", nullptr},
      {"save", "", name65, "tcp/443", "", "", "", Refused("bad_name", "A name has at most 64 characters."), "", nullptr},
      {"save", "", "other", "tcp/443", "", "", "",
       Refused("bad_name", "\\\"Other\\\" is the name of the traffic no rule and no IANA service name covers: choose "
                           "another name."),
       "", nullptr},
      {"save", "", "web", "", "", "", "", Refused("bad_spec", "Give at least one port, for example tcp/8443."), "",
       nullptr},
      {"save", "", "web", "tcp/443", "yes", "", "", Refused("bad_value", "a rule is turned on with 1 or off with 0."),
       "", nullptr},
      {"save", "", "web", "tcp/443", "1", note160 + "n", "", Refused("bad_note", "a note has at most 160 characters."),
       "", nullptr},
      {"save", "", "web", "tcp/443", "1", "a\tb", "",
       Refused("bad_note", "a note uses letters, digits, spaces and ASCII punctuation only."), "", nullptr},
      {"save", "", " web ", "tcp/443", "", note160, "", Done(1, 1, 1, saved + "web" + kSaved),
       nullptr, "Flow application rule 'web' saved by console user 'ops': tcp/443 (was: no rule)"},
      {"save", "1", "web", "tcp/443", "1", note160, "", Done(0, 1, 1, "Nothing changed."), nullptr, nullptr},
      {"save", "", "WEB", "udp/53", "", "", "",
       Refused("dup_name", "another rule is already named \\\"WEB\\\" (names are compared ignoring case)."), nullptr,
       nullptr},
      {"save", "1", "Web", "tcp/443", "1", "", "", Done(1, 1, 1, saved + "Web" + kSaved),
       "1|Web|1|tcp/443|10||7",
       "Flow application rule 'Web' saved by console user 'ops': tcp/443 (was: 'web' tcp/443)"},
      {"save", "", "dns", "udp/53", "0", "resolvers", "", Done(1, 2, 2, saved + "dns" + kSaved),
       "1|Web|1|tcp/443|10||7;2|dns|0|udp/53|20|resolvers|7",
       "Flow application rule 'dns' saved by console user 'ops': udp/53 (off) (was: no rule)"},
      {"save", "2", "dns", "udp/53", "1", "resolvers", "", Done(1, 2, 2, saved + "dns" + kSaved), nullptr,
       "Flow application rule 'dns' saved by console user 'ops': udp/53 (was: 'dns' udp/53 (off))"},
      {"sql", "INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, svalue, seq) VALUES ('app', 0, 'x', 1, "
              "'tcp/9000', 35)", "", "", "", "", "", "", nullptr, nullptr},
      {"save", "", "ntp", "udp/123", "", "", "", Done(1, 4, 4, saved + "ntp" + kSaved),
       "1|Web|1|tcp/443|10||7;2|dns|1|udp/53|20|resolvers|7;3|x|1|tcp/9000|35|NULL|NULL;4|ntp|1|udp/123|40||7",
       "Flow application rule 'ntp' saved by console user 'ops': udp/123 (was: no rule)"},
      {"move", "1", "", "", "", "", "up", Done(0, 4, 1, "Nothing changed."), nullptr, nullptr},
      {"move", "4", "", "", "", "", "down", Done(0, 4, 4, "Nothing changed."), nullptr, nullptr},
      {"move", "4", "", "", "", "", "up", Done(1, 4, 4, "Moved. The order applies to traffic that arrives from now on."),
       "1|Web|1|tcp/443|10||7;2|dns|1|udp/53|20|resolvers|7;4|ntp|1|udp/123|30||7;3|x|1|tcp/9000|40|NULL|7",
       "Flow application rule 'ntp' moved up by console user 'ops' (now rule 3 of 4)"},
      {"delete", "3", "", "", "", "", "",
       Done(1, 3, 3, "Deleted. Traffic that arrives from now on is no longer counted under x" + std::string(kSaved)),
       "1|Web|1|tcp/443|10||7;2|dns|1|udp/53|20|resolvers|7;4|ntp|1|udp/123|30||7",
       "Flow application rule 'x' deleted by console user 'ops' (was: tcp/9000)"},
      {"delete", "3", "", "", "", "", "",
       Refused("not_found", "that application rule is not in the list any more. Reload the page."), nullptr, nullptr},
  };
  int audits = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.op) + " " + c.flid + " '" + c.name + "' " + c.spec + " " + c.dir);
    if (std::string(c.op) == "sql") {
      db.Exec(c.flid);
      continue;
    }
    std::string reply;
    ChangeFlowAppRule(db.get(), &reply, &store, 7, "ops", c.op, c.flid, c.name, c.spec, c.on, c.note, c.dir,
                      1700000000 + audits);
    EXPECT_EQ(reply, c.reply);
    if (c.rows) {
      EXPECT_EQ(db.Joined(kRows), c.rows);
    }
    if (c.audit) {
      ++audits;
      EXPECT_EQ(db.One("SELECT detail FROM nrvn_s_audit_log ORDER BY alid DESC"), c.audit);
    }
    EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_audit_log"), std::to_string(audits));
  }
  EXPECT_EQ(db.One("SELECT uid, action, entity_type, entity_id FROM nrvn_s_audit_log ORDER BY alid DESC"),
            "7|settings.save|setting|flow application x");
  EXPECT_NE(FlowAppStatusJson().find("\"loaded\":true,"), std::string::npos);
  EXPECT_NE(FlowAppStatusJson().find(",\"rules\":3,\"skipped\":0,\"skipped_why\":\"\",\"failed\":false,\"why\":\"\"}"),
            std::string::npos)
      << FlowAppStatusJson();

  // The list, then 256 rules: a new one is refused, a kept one still saves.
  const std::string list = FlowAppRulesJson(db.get());
  EXPECT_EQ(list.substr(0, list.find(",\"in_force\":")),
            ",\"apps\":{\"rules\":[{\"flid\":1,\"name\":\"Web\",\"spec\":\"tcp/443\",\"on\":1,\"seq\":10,\"note\":\"\"},"
            "{\"flid\":2,\"name\":\"dns\",\"spec\":\"udp/53\",\"on\":1,\"seq\":20,\"note\":\"resolvers\"},"
            "{\"flid\":4,\"name\":\"ntp\",\"spec\":\"udp/123\",\"on\":1,\"seq\":30,\"note\":\"\"}],"
            "\"read_failed\":false,\"max\":256,\"items_max\":32");
  EXPECT_EQ(list.substr(list.find(",\"in_force\":") + 12), FlowAppStatusJson() + "}");
  std::string values;
  for (int i = 0; i < 253; ++i)
    values += std::string(values.empty() ? "" : ", ") + "('app', 0, 'r" + std::to_string(i) + "', 1, 'tcp/" +
              std::to_string(10000 + i) + "', " + std::to_string(100 + i * 10) + ")";
  db.Exec("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, svalue, seq) VALUES " + values);
  std::string reply;
  ChangeFlowAppRule(db.get(), &reply, &store, 0, "", "save", "", "more", "tcp/1", "", "", "", 1700000100);
  EXPECT_EQ(reply, Refused("too_many", "at most 256 application rules are kept. Delete one you no longer need."));
  ChangeFlowAppRule(db.get(), &reply, &store, 0, "", "save", "4", "ntp", "udp/123-124", "", "", "", 1700000101);
  EXPECT_EQ(reply, Done(1, 256, 4, saved + "ntp" + kSaved));
  EXPECT_EQ(db.One("SELECT uid, detail FROM nrvn_s_audit_log ORDER BY alid DESC"),
            "NULL|Flow application rule 'ntp' saved by console user 'operator': udp/123-124 (was: 'ntp' udp/123)");
  EXPECT_EQ(db.One("SELECT updated_by FROM nrvn_s_flow_list WHERE flid=4"), "NULL");
  EXPECT_NE(FlowAppStatusJson().find(",\"rules\":256,"), std::string::npos) << FlowAppStatusJson();

  // A write that fails stores neither the rule nor its audit row.
  const std::string before = db.Joined(kRows);
  db.RefuseInserts("nrvn_s_audit_log");
  ChangeFlowAppRule(db.get(), &reply, &store, 7, "ops", "delete", "4", "", "", "", "", "", 1700000200);
  EXPECT_EQ(reply.find("{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was saved: the application "
                       "rules could not be written to the database (the audit row failed"),
            0u)
      << reply;
  EXPECT_EQ(reply.substr(reply.size() - 15), "). Try again.\"}") << reply;
  EXPECT_EQ(db.Joined(kRows), before);
  db.DropRefusal("nrvn_s_audit_log");

  // A long name's audit row still fits its entity column.
  const std::string name64(64, 'L');
  ChangeFlowAppRule(db.get(), &reply, &store, 7, "ops", "save", "4", name64, "udp/123", "", "", "", 1700000300);
  EXPECT_EQ(reply, Done(1, 256, 4, saved + name64 + kSaved));
  EXPECT_EQ(db.One("SELECT entity_id FROM nrvn_s_audit_log ORDER BY alid DESC"),
            ("flow application " + name64).substr(0, 64));

  ChangeFlowAppRule(nullptr, &reply, &store, 7, "ops", "delete", "4", "", "", "", "", "", 1);
  EXPECT_EQ(reply, Refused("save_failed", "the application rules could not be written to the database (no database "
                                          "connection). Try again."));
}

std::atomic<bool> g_blockNext{false};
std::atomic<bool> g_blocked{false};
std::atomic<bool> g_release{false};

void BlockOnce() {
  if (!g_blockNext.exchange(false)) return;
  g_blocked = true;
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two saves race: the older read, finished last, installs nothing. A reload
// that fails keeps the table in force and warns once until a success.
void ReloadCase(flowwrite::TestDb& db) {
  FlowAppRulesResetStatusForTest();
  FlowStore store;
  std::string reply;
  ChangeFlowAppRule(db.get(), &reply, &store, 0, "", "save", "", "first", "tcp/5001", "", "", "", 1);
  g_blocked = false;
  g_release = false;
  g_blockNext = true;
  std::string older;
  std::thread racer([&] {
    ChangeFlowAppRule(db.get(), &older, &store, 0, "", "save", "", "second", "tcp/5002", "", "", "", 2);
  });
  while (!g_blocked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ChangeFlowAppRule(db.get(), &reply, &store, 0, "", "save", "", "third", "tcp/5003", "", "", "", 3);
  EXPECT_EQ(reply.find("{\"ok\":true,\"changed\":1,\"applied\":true,\"rules\":3,"), 0u) << reply;
  EXPECT_NE(FlowAppStatusJson().find(",\"rules\":3,"), std::string::npos) << FlowAppStatusJson();
  g_release = true;
  racer.join();
  EXPECT_EQ(older.find("{\"ok\":true,\"changed\":1,\"applied\":true,\"rules\":2,"), 0u) << older;
  EXPECT_NE(FlowAppStatusJson().find(",\"rules\":3,"), std::string::npos) << FlowAppStatusJson();

  const std::string logPath = db.get()->Dialect() == CDBU::kSqlite ? "/tmp/nv-flowapp-sqlite.log"
                                                                      : "/tmp/nv-flowapp-mariadb.log";
  std::remove(logPath.c_str());
  ASSERT_EQ(LogOpen(logPath.c_str(), 0, 0), 0);
  FlowAppRulesFailReadsForTest(true);
  const std::string late = " It applies once the application rules can be read back from the database.\"}";
  for (const char* name : {"fourth", "fifth"}) {
    ChangeFlowAppRule(db.get(), &reply, &store, 0, "", "save", "", name, std::string(name) == "fourth" ? "udp/70" : "udp/71", "", "", "", 4);
    EXPECT_EQ(reply.find("{\"ok\":true,\"changed\":1,\"applied\":false,"), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - late.size()), late);
  }
  const std::string json = FlowAppStatusJson();
  EXPECT_NE(json.find(",\"rules\":3,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"failed\":true,\"why\":\"the database read of the application rules failed: "), std::string::npos)
      << json;
  std::string error;
  EXPECT_EQ(LoadFlowAppRules(&store, db.get(), &error), -1);
  EXPECT_EQ(error.find("the database read of the application rules failed: "), 0u) << error;
  FlowAppRulesFailReadsForTest(false);
  EXPECT_EQ(LoadFlowAppRules(&store, db.get(), &error), 0);
  EXPECT_EQ(error, "");
  LogClose();
  const std::string log = ReadFile(logPath);
  EXPECT_EQ(Count(log, "[flows] WARNING: flow application rules could not be read (the database read of the "
                       "application rules failed: "),
            1u)
      << log;
  EXPECT_NE(log.find("); the application rules read before stay in force until the next save or service start\n"),
            std::string::npos)
      << log;
  std::remove(logPath.c_str());
  EXPECT_EQ(LoadFlowAppRules(nullptr, db.get(), &error), -1);
  EXPECT_EQ(error, "no database or no flow store");
}

}  // namespace

TEST(FlowAppRules, EachChangeLeavesItsRowsAndAuditOnSqlite) {
  NV_FLOW_TEST_DB(db, false, "flowapp");
  RulesCase(db);
}

TEST(FlowAppRules, EachChangeLeavesItsRowsAndAuditOnMariadb) {
  NV_FLOW_TEST_DB(db, true, "flowapp");
  RulesCase(db);
}

TEST(FlowAppRules, RacingReloadsSettleOnTheNewestAndAFailedOneWarnsOnceOnSqlite) {
  FlowAppRulesSetReadHookForTest(BlockOnce);
  NV_FLOW_TEST_DB(db, false, "flowappreload");
  ReloadCase(db);
  FlowAppRulesSetReadHookForTest(nullptr);
}

TEST(FlowAppRules, RacingReloadsSettleOnTheNewestAndAFailedOneWarnsOnceOnMariadb) {
  FlowAppRulesSetReadHookForTest(BlockOnce);
  NV_FLOW_TEST_DB(db, true, "flowappreload");
  ReloadCase(db);
  FlowAppRulesSetReadHookForTest(nullptr);
}

// The start-up line names the IANA table's own source and row count, and
// "rule" in the singular for exactly one rule in force.
TEST(FlowAppRules, TheStatusLineNamesTheTableAndTheRulesInForce) {
  FlowAppRulesResetStatusForTest();
  dbtest::SqliteDb db("flowappline");
  ASSERT_EQ(CreateAllTablesIfNeeded(db.get()), 0);
  FlowStore store;
  const std::string head = "[flows] flow applications: classification on; IANA service names of " +
                           std::string(kFlowServiceNamesDate) + " (" + std::to_string(kFlowServiceNameCount) +
                           " entries); ";
  EXPECT_EQ(FlowAppStatusLine(), head + "0 application rules in force");
  EXPECT_NE(std::string(kFlowServiceNamesDate).find("libwireshark-data"), std::string::npos);
  const char* words[] = {"1 application rule in force", "2 application rules in force"};
  for (int n = 1; n <= 2; ++n) {
    std::string reply;
    ChangeFlowAppRule(db.get(), &reply, &store, 0, "", "save", "", "app" + std::to_string(n),
                      ("tcp/" + std::to_string(n)).c_str(), "", "", "", n);
    EXPECT_EQ(FlowAppStatusLine(), head + words[n - 1]);
  }
}

// A stored rule that no longer compiles (written by an older version, or by
// hand) is listed with the reason the compile leaves it out.
TEST(FlowAppRules, ARuleThatDoesNotCompileIsListedWithItsReason) {
  FlowAppRulesResetStatusForTest();
  NV_FLOW_TEST_DB(db, false, "flowappbad");
  db.Exec("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, svalue, seq) VALUES ('app', 0, 'ok', 1, "
          "'tcp/443', 10), ('app', 0, 'legacy', 1, 'tcp/99999', 20), ('app', 0, 'Other', 1, 'udp/9', 30)");
  FlowStore store;
  ASSERT_EQ(0, LoadFlowAppRules(&store, db.get(), nullptr));
  const std::string list = FlowAppRulesJson(db.get());
  std::string port, name;
  EXPECT_FALSE(FlowAppParsePortList("tcp/99999", nullptr, nullptr, &port));
  EXPECT_EQ(0, FlowAppCheckName("Other", nullptr, &name));
  EXPECT_NE(std::string::npos, list.find("\"spec\":\"tcp/443\",\"on\":1,\"seq\":10,\"note\":\"\"}")) << list;
  EXPECT_NE(std::string::npos, list.find("\"note\":\"\",\"problem\":" + JsonQuote(port) + "}")) << list;
  EXPECT_NE(std::string::npos, list.find("\"note\":\"\",\"problem\":" + JsonQuote(name) + "}")) << list;
  EXPECT_NE(std::string::npos, list.find("\"rules\":1,\"skipped\":2,")) << list;
}
