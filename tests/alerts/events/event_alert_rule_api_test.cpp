// The console's rule operations on SQLite and MariaDB: the JSON texts,
// validation, saving (also of a rule that is gone), the limit of 200 under
// two concurrent saves, deleting, and the verdicts of rule tests.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "alerts/events/event_alert_rule_api.h"
#include "tests/alerts/alerts_test_db.h"

namespace {

EventAlertRule Rule(const std::string& name, int priority, const std::string& app, int floor = 3) {
  EventAlertRule r;
  r.rname = name;
  r.priority = priority;
  r.app = app;
  r.sev_floor = floor;
  return r;
}

class EventAlertRuleApi : public alertstest::DialectTest {
 protected:
  int64_t Save(const EventAlertRule& r, bool enabled = true) {
    std::string error;
    int64_t id = -1;
    EXPECT_EQ(0, EventAlertRuleSave(db(), r, enabled, &error, &id)) << error;
    EXPECT_GT(id, 0);
    return id;
  }
  std::string Refusal(const EventAlertRule& r) {
    std::string error;
    int64_t id = -1;
    EXPECT_EQ(-1, EventAlertRuleSave(db(), r, true, &error, &id));
    EXPECT_EQ(0, id);
    return error;
  }
  std::string Test(const EventAlertSample& s, int32_t floor = 3) {
    std::string out;
    EXPECT_EQ(0, EventAlertRuleTest(db(), s, floor, &out));
    return out;
  }
};

TEST_P(EventAlertRuleApi, ListsEveryRuleAsJsonInRuleOrder) {
  EventAlertRule a = Rule("a \"quoted\" \\ name\n\t\x01 \xC3\xA9", 20, "sshd*");
  a.msgid = "auth-fail";
  a.kind = 1;
  a.sev_override = 2;
  a.host = "gw*";
  a.source_ip = "192.0.2.*";
  const int64_t ida = Save(a);
  EventAlertRule b = Rule("quiet", 10, "cron", 5);
  b.suppress = true;
  b.kind = 6;
  const int64_t idb = Save(b, false);
  Exec("INSERT INTO nrvn_s_event_alert_rule (app, msgid, sev_floor, suppress, enabled, host, source_ip) VALUES "
       "('old', '', 0, 0, 1, NULL, NULL)");
  std::string json;
  ASSERT_EQ(0, EventAlertRulesJson(db(), &json));
  const std::string ja = "{\"erid\":" + std::to_string(ida) +
                         ",\"priority\":20,\"kind\":1,\"floor\":3,\"sev_override\":2,\"suppress\":false,"
                         "\"enabled\":true,\"rname\":\"a \\\"quoted\\\" \\\\ name\\n\\t\\u0001 \xC3\xA9\","
                         "\"app\":\"sshd*\",\"msgid\":\"auth-fail\",\"host\":\"gw*\",\"source_ip\":\"192.0.2.*\","
                         "\"kind_name\":\"syslog\",\"floor_word\":\"error\"}";
  const std::string jb = "{\"erid\":" + std::to_string(idb) +
                         ",\"priority\":10,\"kind\":6,\"floor\":5,\"sev_override\":-1,\"suppress\":true,"
                         "\"enabled\":false,\"rname\":\"quiet\",\"app\":\"cron\",\"msgid\":\"\",\"host\":\"\","
                         "\"source_ip\":\"\",\"kind_name\":\"flow\",\"floor_word\":\"info\"}";
  const std::string jold = "{\"erid\":" + std::to_string(idb + 1) +
                           ",\"priority\":100,\"kind\":-1,\"floor\":0,\"sev_override\":-1,\"suppress\":false,"
                           "\"enabled\":true,\"rname\":\"\",\"app\":\"old\",\"msgid\":\"\",\"host\":\"\","
                           "\"source_ip\":\"\",\"kind_name\":\"any\",\"floor_word\":\"critical\"}";
  EXPECT_EQ("{\"ok\":true,\"rules\":[" + jb + "," + ja + "," + jold + "]}", json);
  EXPECT_EQ(-1, EventAlertRulesJson(db(), nullptr));
  EXPECT_EQ(-1, EventAlertRulesJson(nullptr, &json));
}

TEST_P(EventAlertRuleApi, ValidationByTable) {
  std::string four64, four65;
  for (int i = 0; i < 64; ++i) four64 += "\xF0\x9F\x98\x80";
  four65 = four64 + "\xF0\x9F\x98\x80";
  struct Case {
    std::string what;
    EventAlertRule rule;
    std::string error;  // empty: accepted
  };
  auto with = [](auto edit) {
    EventAlertRule r = Rule("r", 100, "app");
    edit(r);
    return r;
  };
  const Case cases[] = {
      {"floor 8", with([](EventAlertRule& r) { r.sev_floor = 8; }), "floor must be 0-7"},
      {"floor -1", with([](EventAlertRule& r) { r.sev_floor = -1; }), "floor must be 0-7"},
      {"override -2", with([](EventAlertRule& r) { r.sev_override = -2; }), "severity override must be 0-7 or none"},
      {"override 8", with([](EventAlertRule& r) { r.sev_override = 8; }), "severity override must be 0-7 or none"},
      {"kind 7", with([](EventAlertRule& r) { r.kind = 7; }), "unknown event kind"},
      {"kind -2", with([](EventAlertRule& r) { r.kind = -2; }), "unknown event kind"},
      {"priority 10000", with([](EventAlertRule& r) { r.priority = 10000; }), "priority must be 0-9999"},
      {"priority -1", with([](EventAlertRule& r) { r.priority = -1; }), "priority must be 0-9999"},
      {"name 129", with([](EventAlertRule& r) { r.rname = std::string(129, 'n'); }),
       "The rule name is too long (128 characters at most)."},
      {"name 65 four-byte", with([&](EventAlertRule& r) { r.rname = four65; }),
       "The rule name is too long (128 characters at most)."},
      {"app 257", with([](EventAlertRule& r) { r.app = std::string(257, 'a'); }),
       "The application pattern is too long (256 characters at most)."},
      {"msgid 257", with([](EventAlertRule& r) { r.msgid = std::string(257, 'm'); }),
       "The message ID pattern is too long (256 characters at most)."},
      {"host 257", with([](EventAlertRule& r) { r.host = std::string(257, 'h'); }),
       "The host pattern is too long (256 characters at most)."},
      {"address 65", with([](EventAlertRule& r) { r.source_ip = std::string(65, '1'); }),
       "The source address pattern is too long (64 characters at most)."},
      {"first failure wins", with([](EventAlertRule& r) {
         r.rname = std::string(200, 'n');
         r.sev_floor = 9;
       }),
       "The rule name is too long (128 characters at most)."},
      {"override none", with([](EventAlertRule& r) { r.sev_override = -1; }), ""},
      {"name 64 four-byte", with([&](EventAlertRule& r) { r.rname = four64; }), ""},
      {"limits exactly", with([](EventAlertRule& r) {
         r.rname = std::string(128, 'n');
         r.app = std::string(256, 'a');
         r.source_ip = std::string(64, '1');
         r.priority = 9999;
         r.kind = 6;
         r.sev_floor = 7;
         r.sev_override = 0;
       }),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error.empty())
      Save(c.rule);
    else
      EXPECT_EQ(c.error, Refusal(c.rule));
  }
  EXPECT_EQ(3, Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule WHERE rname = '" + four64 + "'"))
      << "stored unchanged";
  std::string error;
  EXPECT_EQ(-1, EventAlertRuleSave(nullptr, Rule("r", 1, ""), true, &error, nullptr));
  EXPECT_EQ(-1, EventAlertRuleSave(db(), Rule("r", 1, ""), true, nullptr, nullptr));
}

TEST_P(EventAlertRuleApi, UpdatesAnExistingRuleAndRefusesOneThatIsGone) {
  EventAlertRule r = Rule("first", 50, "sshd");
  r.erid = Save(r);
  r.rname = "renamed";
  r.suppress = true;
  std::string error;
  int64_t id = -1;
  ASSERT_EQ(0, EventAlertRuleSave(db(), r, false, &error, &id)) << error;
  EXPECT_EQ(0, id) << "an update gives no new id";
  EXPECT_EQ((std::vector<std::string>{"renamed|1|0|50"}),
            Rows("SELECT rname, suppress, enabled, priority FROM nrvn_s_event_alert_rule"));
  EXPECT_EQ(0, EventAlertRuleSave(db(), r, false, &error, &id)) << "an unchanged save is still a save: " << error;
  r.erid += 1000;
  EXPECT_EQ(-1, EventAlertRuleSave(db(), r, true, &error, &id));
  EXPECT_EQ("not found", error);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule"));
}

TEST_P(EventAlertRuleApi, TwoConcurrentSavesCannotBothPassTheLimit) {
  std::string values;
  for (int i = 0; i < kEventAlertRuleLimit - 1; ++i)
    values += std::string(i ? "," : "") + "('a" + std::to_string(i) + "', '', 3, 0, 1)";
  Exec("INSERT INTO nrvn_s_event_alert_rule (app, msgid, sev_floor, suppress, enabled) VALUES " + values);
  std::string errors[2];
  int rc[2] = {1, 1};
  std::vector<std::thread> savers;
  for (int t = 0; t < 2; ++t)
    savers.emplace_back([&, t] {
      int64_t id = 0;
      rc[t] = EventAlertRuleSave(db(), Rule("racer", 100, "x"), true, &errors[t], &id);
    });
  for (std::thread& t : savers) t.join();
  EXPECT_EQ(-1, rc[0] + rc[1]) << errors[0] << " / " << errors[1];
  EXPECT_EQ("rule limit reached (200)", rc[0] < 0 ? errors[0] : errors[1]);
  EXPECT_EQ(kEventAlertRuleLimit, Count("SELECT COUNT(*) FROM nrvn_s_event_alert_rule"));
  EventAlertRule existing = Rule("edited", 1, "a0");
  existing.erid = Count("SELECT MIN(erid) FROM nrvn_s_event_alert_rule");
  std::string error;
  EXPECT_EQ(0, EventAlertRuleSave(db(), existing, true, &error, nullptr)) << "updates are not counted: " << error;
}

TEST_P(EventAlertRuleApi, DeleteCountsTheRowsItRemoved) {
  const int64_t id = Save(Rule("gone", 1, "a"));
  int64_t rows = -1;
  EXPECT_EQ(0, EventAlertRuleDelete(db(), &rows, id));
  EXPECT_EQ(1, rows);
  EXPECT_EQ(0, EventAlertRuleDelete(db(), &rows, id));
  EXPECT_EQ(0, rows) << "no such rule";
  EXPECT_EQ(-1, EventAlertRuleDelete(db(), &rows, 0));
  EXPECT_EQ(-1, EventAlertRuleDelete(nullptr, &rows, id));
  EXPECT_EQ(0, EventAlertRuleDelete(db(), nullptr, 12345));
}

TEST_P(EventAlertRuleApi, VerdictsByTable) {
  const int64_t r10 = Save(Rule("ten", 10, "sshd", 3));
  const int64_t r20 = Save(Rule("twenty", 20, "ssh*", 6));
  EventAlertRule off = Rule("off", 5, "sshd", 7);
  Save(off, false);
  EventAlertRule quiet = Rule("quiet", 30, "cron", 7);
  quiet.suppress = true;
  const int64_t rq = Save(quiet);
  EventAlertRule raise = Rule("raise", 40, "kernel", 3);
  raise.sev_override = 2;
  const int64_t rr = Save(raise);
  EventAlertRule trapOnly = Rule("traps", 50, "", 7);
  trapOnly.kind = 2;
  trapOnly.host = "core-*";
  const int64_t rt = Save(trapOnly);
  struct Case {
    EventAlertSample sample;
    int32_t floor;
    std::string verdict, why;
    int64_t winner;
    int matched, final;
  };
  auto sample = [](int sev, int kind, const std::string& app, const std::string& host = "") {
    EventAlertSample s;
    s.severity = sev;
    s.kind = kind;
    s.app = app;
    s.host = host;
    return s;
  };
  const Case cases[] = {
      {sample(3, 1, "SSHD"), 3, "alert", "the winning rule's floor admits this severity", r10, 2, 3},
      {sample(5, 1, "sshd"), 7, "no alert", "the winning rule's floor is stricter than this severity", r10, 2, 5},
      {sample(5, 1, "ssh-agent"), 3, "alert", "the winning rule's floor admits this severity", r20, 1, 5},
      {sample(0, 1, "cron"), 7, "suppressed", "a suppress rule matched first", rq, 1, 0},
      {sample(6, 1, "kernel"), 3, "alert", "the winning rule's floor admits this severity", rr, 1, 2},
      {sample(4, 1, "nothing"), 3, "no alert", "no rule matched and the global floor is stricter than this severity",
       0, 0, 4},
      {sample(3, 1, "nothing"), 3, "alert", "no rule matched; the global floor admits this severity", 0, 0, 3},
      {sample(0, 1, "nothing"), -1, "no alert", "no rule matched and the global floor is stricter than this severity",
       0, 0, 0},
      {sample(7, 2, "x", "core-sw1"), 3, "alert", "the winning rule's floor admits this severity", rt, 1, 7},
      {sample(7, 1, "x", "core-sw1"), 3, "no alert",
       "no rule matched and the global floor is stricter than this severity", 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample.app + " " + std::to_string(c.sample.severity));
    const std::string out = Test(c.sample, c.floor);
    const std::string head = "{\"ok\":true,\"verdict\":\"" + c.verdict + "\",\"winner\":" + std::to_string(c.winner) +
                             ",\"matched\":" + std::to_string(c.matched) + ",\"severity_in\":" +
                             std::to_string(c.sample.severity) + ",\"severity_final\":" + std::to_string(c.final) +
                             ",\"default_floor\":" + std::to_string(c.floor) + ",\"why\":\"" + c.why +
                             "\",\"matches\":[";
    EXPECT_EQ(0u, out.find(head)) << out;
  }
  EXPECT_EQ("{\"ok\":true,\"verdict\":\"no alert\",\"winner\":" + std::to_string(r10) +
                ",\"matched\":2,\"severity_in\":5,\"severity_final\":5,\"default_floor\":3,\"why\":\"the winning "
                "rule's floor is stricter than this severity\",\"matches\":[{\"erid\":" +
                std::to_string(r10) + ",\"shadowed\":false,\"rname\":\"ten\"},{\"erid\":" + std::to_string(r20) +
                ",\"shadowed\":true,\"rname\":\"twenty\"}]}",
            Test(sample(5, 1, "sshd")))
      << "the disabled rule is not listed";
  std::string out;
  EXPECT_EQ(-1, EventAlertRuleTest(db(), sample(3, 1, ""), 3, nullptr));
  EXPECT_EQ(-1, EventAlertRuleTest(nullptr, sample(3, 1, ""), 3, &out));
}

NV_ALERT_DIALECTS(EventAlertRuleApi);

}  // namespace
