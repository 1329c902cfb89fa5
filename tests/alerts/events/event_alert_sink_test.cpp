// The event-alert sink with a recording next sink and an injected clock.
#include "alerts/event_alert_sink.h"

#include <gtest/gtest.h>

#include "alerts/events/event_alert_settings.h"
#include "alerts/events/event_alert_write.h"
#include "tests/alerts/alerts_test_db.h"

namespace {

class CRecordingSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent& e) override {
    seen.push_back(e);
    return 0;
  }
  std::vector<TelemetryEvent> seen;
};

int64_t g_now = 1000;
int64_t TestClock() { return g_now; }

TelemetryEvent Syslog(int level, const std::string& app, const std::string& msgid, const std::string& ip,
                      int64_t ts = 1000) {
  TelemetryEvent e;
  e.kind = 1;
  e.ts_unix = ts;
  e.severity = level;
  e.app = app;
  e.msgid = msgid;
  e.source_ip = ip;
  e.message = "text " + std::to_string(level);
  return e;
}

class EventAlertSink : public alertstest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    g_now = 1000;
    sink.Init(&next, db(), 3);
    sink.SetClock(TestClock);
    router = AddDevice("router", "10.0.0.1");
  }
  std::vector<std::string> Incidents() {
    return Rows(
        "SELECT did, severity, state, triggered_value, occurrences, notify_pending FROM nrvn_s_alert ORDER BY "
        "aid");
  }
  CRecordingSink next;
  CEventAlertSink sink;
  int64_t router = 0;
};

TEST_P(EventAlertSink, SyslogEventOpensItsKeyedIncidentAndRepeatsFoldIntoIt) {
  EXPECT_EQ(0, sink.Consume(Syslog(3, "sshd", "auth.fail", "10.0.0.1")));
  EXPECT_EQ(0, sink.Consume(Syslog(4, "sshd", "auth.fail", "10.0.0.1")));  // level 4: stored only
  ASSERT_EQ(2u, next.seen.size());
  EXPECT_EQ(router, next.seen[0].did);
  EXPECT_EQ(std::vector<std::string>{std::to_string(router) + "|error|active|sshd:auth.fail|1|1"}, Incidents());

  ASSERT_EQ(0, WriteEventAlert(2, db(), router, "sshd", "auth.fail", "worse", 1001, "r", 1, "", ""));
  Exec("UPDATE nrvn_s_alert SET notify_pending=0");
  // A lower severity folds in without lowering the stored one or notifying again.
  ASSERT_EQ(0, WriteEventAlert(4, db(), router, "sshd", "auth.fail", "milder", 1002, "r", 1, "", ""));
  EXPECT_EQ(std::vector<std::string>{std::to_string(router) + "|critical|active|sshd:auth.fail|3|0"}, Incidents());
}

TEST_P(EventAlertSink, RulesDecideInPriorityOrderAndOverrideTheSeverity) {
  Exec(
      "INSERT INTO nrvn_s_event_alert_rule (app, msgid, sev_floor, suppress, enabled, priority, sev_override) VALUES "
      "('cron', '*', 3, 1, 1, 10, -1), ('cr*', '*', 3, 0, 1, 20, 1), ('kern*', '', 3, 0, 1, 30, 1), "
      "('kernel', '', 3, 0, 0, 5, -1)");
  std::vector<EventAlertRule> rules;
  ASSERT_EQ(0, LoadEventAlertRules(db(), &rules));
  ASSERT_EQ(3u, rules.size());
  sink.SetRules(rules);
  EXPECT_EQ(0, sink.Consume(Syslog(0, "CRON", "job", "10.0.0.1")));     // suppressed by the first rule
  EXPECT_EQ(0, sink.Consume(Syslog(6, "Kernel", "oops", "10.0.0.1")));  // overridden to 1
  EXPECT_EQ(1, next.seen[1].severity);
  EXPECT_EQ(std::vector<std::string>{std::to_string(router) + "|critical|active|Kernel:oops|1|1"}, Incidents());
}

TEST_P(EventAlertSink, KindsOffWordsAreExactAndAvailabilityStillAlerts) {
  Exec(
      "INSERT INTO nrvn_s_appstate (k, v) VALUES ('evalert_kinds_off', 'trap,winevent, syslog,Flow'), "
      "('evalert_floor', 'warning')");
  bool restored = false;
  ASSERT_EQ(0, LoadEventAlertSettings(db(), &sink, &restored));
  EXPECT_TRUE(restored);
  EXPECT_EQ(4, sink.Floor());
  for (int kind : {2, 3, 1, 6, 4}) {
    TelemetryEvent e = Syslog(3, "a", "k" + std::to_string(kind), "10.0.0.1");
    e.kind = kind;
    sink.Consume(e);
  }
  EXPECT_EQ((std::vector<std::string>{"a:k1", "a:k6", "a:k4"}),
            Rows("SELECT triggered_value FROM nrvn_s_alert ORDER BY aid"));
}

TEST_P(EventAlertSink, RecoveryClearsOnlyFromAvailabilityEvents) {
  TelemetryEvent down;
  down.kind = 4;
  down.did = 12;
  down.severity = 3;
  down.app = "norvane";
  down.msgid = "device.down";
  down.ts_unix = 50;
  ASSERT_EQ(0, sink.Consume(down));
  TelemetryEvent asSyslog = down;
  asSyslog.kind = 1;
  asSyslog.msgid = "device.up";
  asSyslog.severity = 6;
  ASSERT_EQ(0, sink.Consume(asSyslog));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active'"));
  TelemetryEvent up = asSyslog;
  up.kind = 4;
  up.ts_unix = 60;
  ASSERT_EQ(0, sink.Consume(up));
  EXPECT_EQ(std::vector<std::string>{"12|error|cleared|norvane:device.down|1|0"}, Incidents());
}

TEST_P(EventAlertSink, UnknownSourcesGetTheirAddressInTheKeyAndACachedMiss) {
  EXPECT_EQ(0, sink.Consume(Syslog(2, "app", "boom", "10.9.9.9")));
  EXPECT_EQ(std::vector<std::string>{"0|critical|active|app:boom@10.9.9.9|1|1"}, Incidents());
  const int64_t later = AddDevice("late", "10.9.9.9");
  EXPECT_EQ(0, sink.DeviceForAddress("10.9.9.9", 1059));  // cached miss for 60 s
  EXPECT_EQ(later, sink.DeviceForAddress("10.9.9.9", 1060));
  EXPECT_EQ(0, sink.DeviceForAddress("10.0.0.1'--", 1000));
  int64_t did = 0;
  EXPECT_EQ(0, FindDeviceByAddress(db(), std::string(46, '1'), &did));
  EXPECT_EQ(0, FindDeviceByAddress(db(), "10.0.0.g", &did));
  Exec("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (" +
       std::to_string(router) + ", 'fe80::1', 'ipv6', 0)");
  EXPECT_EQ(1, FindDeviceByAddress(db(), "fe80::1", &did));
  EXPECT_EQ(router, did);
}

NV_ALERT_DIALECTS(EventAlertSink);

// A write that does not land answers -21, the event still reaches the store.
TEST(EventAlertSinkSqlite, FailedIncidentWriteAnswersMinus21AfterForwarding) {
  dbtest::SqliteDb s("sinkfail");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(s.get()));
  ASSERT_GE(s->Update("CREATE TRIGGER refuse BEFORE INSERT ON nrvn_s_alert BEGIN SELECT RAISE(ABORT, 'no'); END", -1),
            0);
  CRecordingSink next;
  CEventAlertSink sink;
  sink.Init(&next, s.get(), 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(-21, sink.Consume(Syslog(1, "a", "b", "")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, next.seen.size());
}

TEST(EventAlertRules, KeysKindsOffAndRecoveryWords) {
  EXPECT_EQ("norvane:device.down", EventAlertKey("norvane", "device.down", 12, "h", "1.2.3.4"));
  EXPECT_EQ("app:k@host", EventAlertKey("app", "k", 0, "host", "1.2.3.4"));
  EXPECT_EQ("app:k@1.2.3.4", EventAlertKey("app", "k", 0, "", "1.2.3.4"));
  const std::string longKey = EventAlertKey(std::string(300, 's'), "kind", 5, "", "");
  EXPECT_EQ(std::string(128, 's') + ":kind", longKey);
  EXPECT_EQ(-1 & ~(1 << 2) & ~(1 << 3), ParseKindsOffMask("trap,winevent"));
  EXPECT_EQ(-1, ParseKindsOffMask("Trap, winevent,probe"));
  EXPECT_EQ("flow.silent", RecoveredKindFor("flow.resumed"));
  EXPECT_EQ("", RecoveredKindFor("device.down"));
  EXPECT_TRUE(IsRecoveryEvent(6, "flow.resumed"));
  EXPECT_FALSE(IsRecoveryEvent(4, "flow.resumed"));
  EXPECT_FALSE(IsRecoveryEvent(1, "device.up"));
}

TEST(EventAlertRules, NoRuleMeansTheFloorDecides) {
  std::vector<EventAlertRule> none;
  EXPECT_TRUE(EvaluateEventAlertRules(3, 1, "a", "b", "", "", none, 3).alert);
  EXPECT_FALSE(EvaluateEventAlertRules(4, 1, "a", "b", "", "", none, 3).alert);
  EXPECT_FALSE(EvaluateEventAlertRules(0, 1, "a", "b", "", "", none, -1).alert);
  EventAlertRule trapsOnly;
  trapsOnly.kind = 2;
  trapsOnly.sev_floor = 7;
  trapsOnly.erid = 9;
  const std::vector<EventAlertRule> rules{trapsOnly};
  EXPECT_EQ(9, EvaluateEventAlertRules(6, 2, "a", "b", "", "", rules, 3).erid);
  EXPECT_EQ(0, EvaluateEventAlertRules(6, 1, "a", "b", "", "", rules, 3).erid);
}

}  // namespace
