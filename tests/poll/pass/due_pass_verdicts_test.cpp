// The pass's verdicts end to end on both databases: every held input, the
// debounce into incidents, maintenance and keep-status, frozen sensors, the
// report lines (failed walks, remote sensors without news), and the cycle's
// overrun and WMI lists.
#include "alerts/canary/network_canary.h"
#include "alerts/maintenance/maintenance_windows.h"
#include "telemetry/telemetry_receiver.h"
#include "poll/pass/sensor_names.h"
#include "tests/poll/pass/pass_fixture.h"

namespace {

using passtest::kNow;
using passtest::Reading;

struct RecordingSink : ITelemetrySink {
  std::vector<TelemetryEvent> events;
  int Consume(const TelemetryEvent& e) override {
    events.push_back(e);
    return 0;
  }
};

class PassVerdicts : public passtest::PassFixture {
 protected:
  std::string Alerts(int64_t dpid) {
    std::string out;
    for (const std::string& r : db_->Rows("SELECT severity, state FROM nrvn_s_alert WHERE dpid=" +
                                          std::to_string(dpid) + " ORDER BY aid"))
      out += (out.empty() ? "" : ";") + r;
    return out;
  }
  std::string Logged(int64_t now, PollCycleSummary* sum, const PollCycleContext* ctx = nullptr, int* rc = nullptr) {
    testing::internal::CaptureStdout();
    const int r = Run(now, sum, ctx);
    if (rc) *rc = r;
    return testing::internal::GetCapturedStdout();
  }
};

TEST_P(PassVerdicts, EachFailingInputHoldsEverySensorAndIsNamedOnce) {
  struct Case {
    const char* drop;  // table made unreadable
    const char* held;  // text it leaves in the held line
  } cases[] = {
      {"nrvn_s_maint_window", "the maintenance windows"},
      {"nrvn_s_dependency", "the dependencies"},
      {"nrvn_s_param_threshold_default", "the thresholds"},
      {"nrvn_s_threshold", "the dependencies, the threshold overrides"},
      {nullptr, "the stored sensor statuses (the debounce seed)"},
  };
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  for (const Case& c : cases) {
    PollCycleContext ctx;
    if (c.drop)
      db_->Run(std::string("DROP TABLE ") + c.drop);
    else
      ctx.held = c.held;
    PollCycleSummary sum;
    int rc = -5;
    const std::string log = Logged(kNow, &sum, &ctx, &rc);
    EXPECT_EQ(0, rc) << c.held;
    EXPECT_EQ(1, sum.held) << c.held;
    EXPECT_TRUE(fake_.seen.empty()) << c.held;
    EXPECT_NE(std::string::npos, log.find(std::string("[db] poll cycle: ") + c.held +
                                          " could not be read -- 1 sensor(s) HELD this cycle"))
        << log;
    EXPECT_EQ(0, LastPolled(dp)) << "held sensors stay due";
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db()));
  }
}

TEST_P(PassVerdicts, SustainedVerdictsRaiseAndClearOneIncident) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  db_->Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, trigger_count, "
           "is_default, enabled) VALUES (" + std::to_string(dp) + ", 'warning', '>', '50', 0, 2, 0, 1)");
  struct Step {
    double value;
    std::string status, alerts;
  } steps[] = {
      {80, "ok|80", ""},  // the first of two
      {90, "warning|90", "warning|active"},
      {95, "warning|95", "warning|active"},
      {10, "ok|10", "warning|cleared"},
  };
  int64_t now = kNow;
  for (const Step& s : steps) {
    fake_.readings["icmp_rtt"] = {Reading("", s.value)};
    PollCycleSummary sum;
    EXPECT_EQ(1, Run(now, &sum));
    EXPECT_EQ(s.status, Status(dp)) << s.value;
    EXPECT_EQ(s.alerts, Alerts(dp)) << s.value;
    now += 60;
  }
}

TEST_P(PassVerdicts, ANewWorstInstanceRefreshesTheOpenIncident) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "if_oper_status", "NULL", "60");
  db_->Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, trigger_count, "
           "is_default, enabled) VALUES (" + std::to_string(dp) + ", 'critical', '!=', '1', 0, 1, 0, 1)");
  const auto port = [](const char* index, const char* name, double v) {
    nv_reading_t r = Reading(index, v);
    r.label = name;
    return r;
  };
  const std::string sql = "SELECT message FROM nrvn_s_alert WHERE state='active' AND dpid=" + std::to_string(dp);
  fake_.readings["if_oper_status"] = {port("1", "eth0", 1), port("2", "eth1", 2)};
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  EXPECT_EQ("critical|1 of 2 failing", Status(dp));
  ASSERT_EQ(1u, db_->Rows(sql).size());
  EXPECT_NE(std::string::npos, db_->Rows(sql)[0].find("Interface operational status: 1 of 2 failing (eth1 2)"))
      << db_->Rows(sql)[0];
  fake_.readings["if_oper_status"] = {port("1", "eth0", 2), port("2", "eth1", 1)};
  EXPECT_EQ(1, Run(kNow + 60, &sum));
  ASSERT_EQ(1u, db_->Rows(sql).size()) << "the same incident";
  EXPECT_NE(std::string::npos, db_->Rows(sql)[0].find("(eth0 2)")) << db_->Rows(sql)[0];
  EXPECT_NE(std::string::npos,
            db_->Rows("SELECT rate_state FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dp))[0].find(
                ";^eth0"));
}

TEST_P(PassVerdicts, AMissingFailingInstanceCarriesItsStatus) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  db_->Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, trigger_count, "
           "is_default, enabled) VALUES (" + std::to_string(dp) + ", 'critical', '>', '90', 0, 1, 0, 1)");
  fake_.readings["icmp_rtt"] = {Reading("a", 95), Reading("b", 10)};
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  EXPECT_EQ("critical|95 (a)", Status(dp));
  fake_.readings["icmp_rtt"] = {Reading("b", 10)};
  EXPECT_EQ(1, Run(kNow + 60, &sum));
  EXPECT_EQ("critical|no reading (a)", Status(dp)) << "a was critical and is gone: the verdict is carried";
  EXPECT_EQ(1, sum.instance_marks);
  EXPECT_EQ(1.0, Series(d, "?icmp_rtt:a", kNow + 60));
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active' AND dpid=" + std::to_string(dp)));
  fake_.readings["icmp_rtt"] = {Reading("a", 20), Reading("b", 10)};
  EXPECT_EQ(1, Run(kNow + 120, &sum));
  EXPECT_EQ("ok|20 (a)", Status(dp));
}

TEST_P(PassVerdicts, MaintenanceGivesOkAndNoReadingKeepsTheStatus) {
  struct Case {
    int window;  // 0 none, 1 the device's, 2 every device
    int rc;
    bool readings;
    std::string before, status, alerts;
  } cases[] = {
      {0, -1, true, "ok", "error|", "error|active"},
      {1, -1, true, "ok", "ok|", ""},
      {0, 0, false, "warning", "warning|7", ""},  // no reading: status and value stay
      {2, -1, true, "ok", "ok|", ""},
  };
  int64_t now = kNow;
  for (const Case& c : cases) {
    db_->Run("DELETE FROM nrvn_s_device_parameter");
    const int64_t d = db_->AddDevice("127.0.0.1");
    const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
    db_->Run("UPDATE nrvn_s_device_parameter SET last_status='" + c.before + "', last_value='7' WHERE dpid=" +
             std::to_string(dp));
    debounce_[dp].current = c.before;
    int64_t mwid = 0;
    if (c.window) {
      ASSERT_EQ(0, AddMaintenanceWindow(db(), "w", c.window == 1 ? d : 0, now - 10, now + 3600, 0, &mwid));
    }
    fake_.rc["icmp_rtt"] = c.rc;
    fake_.readings["icmp_rtt"] = c.readings ? std::vector<nv_reading_t>{Reading("", 1)} : std::vector<nv_reading_t>();
    PollCycleSummary sum;
    EXPECT_EQ(1, Run(now, &sum));
    EXPECT_EQ(c.status, Status(dp)) << c.window << c.rc;
    const std::string alerts = Alerts(dp);
    EXPECT_EQ(c.alerts, alerts.substr(0, c.alerts.size())) << c.window << c.rc;
    EXPECT_EQ(now, LastPolled(dp));
    db_->Run("DELETE FROM nrvn_s_maint_window");
    now += 60;
  }
}

TEST_P(PassVerdicts, AFailedCollectionsIncidentSaysWhyWithOrWithoutTheCollectorsReason) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t said = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t silent = db_->AddSensor(d, "icmp_loss", "NULL", "60");
  fake_.rc["icmp_rtt"] = -1;
  fake_.notes["icmp_rtt"].code = CollectNote::kFailed;
  fake_.notes["icmp_rtt"].reason = "No answer from 127.0.0.1: none of 3 ICMP echo request(s) was answered";
  fake_.rc["icmp_loss"] = -1;  // fails and publishes nothing
  PollCycleSummary sum;
  EXPECT_EQ(2, Run(kNow, &sum));
  const std::string message = "SELECT message FROM nrvn_s_alert WHERE state='active' AND dpid=";
  EXPECT_EQ(std::vector<std::string>{"error: No answer from 127.0.0.1: none of 3 ICMP echo request(s) was answered"},
            db_->Rows(message + std::to_string(said)));
  const std::vector<std::string> engine = db_->Rows(message + std::to_string(silent));
  ASSERT_EQ(1u, engine.size());
  EXPECT_EQ(0u, engine[0].find("error: No reading: the icmp collection from 127.0.0.1 failed")) << engine[0];
  EXPECT_NE(std::string::npos, engine[0].find(" and its collector gave no reason")) << engine[0];
}

TEST_P(PassVerdicts, RemoteSensorsAreFrozenWhileTheHostHasNoNetwork) {
  const int64_t local = db_->AddDevice("127.0.0.1");
  const int64_t remote = db_->AddDevice("192.0.2.10");
  const int64_t l = db_->AddSensor(local, "icmp_rtt", "NULL", "60");
  const int64_t r = db_->AddSensor(remote, "icmp_rtt", "NULL", "60");
  PollCycleSummary sum;
  RecordingSink canarySink;
  CanaryState canary;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, RunDueSensors(db(), stores_.get(), kNow, passtest::FakeCollect, &fake_, &sum, &debounce_, nullptr, 0,
                             &canarySink, &canary, 1, nullptr, kNow, nullptr, 0));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, sum.frozen);
  EXPECT_EQ(1, canary.verdict) << "the canary saw the verdict";
  EXPECT_EQ(1u, canarySink.events.size());
  ASSERT_EQ(1u, fake_.seen.size());
  EXPECT_EQ("127.0.0.1", fake_.seen[0].address);
  EXPECT_EQ(kNow, LastPolled(l));
  EXPECT_EQ(0, LastPolled(r)) << "state preserved";
  EXPECT_NE(std::string::npos, log.find("[probe] monitoring host has no network: 1 remote sensor(s) FROZEN this "
                                        "cycle (state preserved, nothing judged); local sensors still polled"))
      << log;
}

TEST_P(PassVerdicts, FailedWalksAreReportedByHostInOneLine) {
  const int64_t first = db_->AddDevice("10.0.0.1");
  for (int i = 0; i < 7; ++i) db_->AddSensor(first, "if_in_errors", "NULL", "60");
  for (int h = 2; h <= 9; ++h) db_->AddSensor(db_->AddDevice("10.0.0." + std::to_string(h)), "if_in_errors", "NULL", "60");
  db_->AddSensor(first, "sysuptime", "NULL", "60");  // no walk: not listed
  fake_.rc["if_in_errors"] = -1;
  fake_.rc["sysuptime"] = -1;
  PollCycleSummary sum;
  const std::string log = Logged(kNow, &sum);
  EXPECT_NE(std::string::npos,
            log.find("[probe] snmp walk no-data: 15 walk(s), 9 host(s): 10.0.0.1: if_in_errors,if_in_errors,"
                     "if_in_errors,if_in_errors,if_in_errors,if_in_errors,+1; 10.0.0.2: if_in_errors; 10.0.0.3: "
                     "if_in_errors; 10.0.0.4: if_in_errors; 10.0.0.5: if_in_errors; 10.0.0.6: if_in_errors; "
                     "10.0.0.7: if_in_errors; 10.0.0.8: if_in_errors; +1 host(s)\n"))
      << log;
}

TEST_P(PassVerdicts, RemoteSensorsWithoutNewsAreLeftAloneAndReportedOnChange) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  db_->AddSensor(d, "icmp_loss", "NULL", "60");
  PollCycleSummary sum;
  Logged(kNow - 600, &sum);  // a pass without such sensors: the count is 0
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  fake_.rc["icmp_rtt"] = -3;
  fake_.notes["icmp_rtt"].code = CollectNote::kNotJudged;
  fake_.notes["icmp_rtt"].reason = "probe 4 sent nothing new";
  const std::string first = Logged(kNow, &sum);
  EXPECT_EQ(1, sum.not_judged_remote);
  EXPECT_EQ(1, sum.judged_ok + sum.judged_failed) << "only the other sensor";
  EXPECT_NE(std::string::npos, first.find("[probe] 1 remote sensor(s) not judged this cycle: their probe sent "
                                          "nothing new (state preserved, no sample written; e.g. probe 4 sent "
                                          "nothing new)"))
      << first;
  EXPECT_EQ("ok|NULL", Status(dp));
  EXPECT_EQ(0, LastPolled(dp));
  const std::string again = Logged(kNow + 30, &sum);
  EXPECT_EQ(std::string::npos, again.find("not judged this cycle")) << "same count within 10 minutes";
  fake_.notes["icmp_rtt"].reason = "probe 4 is paused";
  const std::string changed = Logged(kNow + 60, &sum);
  EXPECT_NE(std::string::npos, changed.find("not judged this cycle: their probe sent nothing new (state preserved, "
                                            "no sample written; e.g. probe 4 is paused)"))
      << "a new reason is said at once: " << changed;
}

TEST_P(PassVerdicts, OverrunsAndWmiFailuresReachTheCycleLists) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t rtt = db_->AddSensor(d, "icmp_rtt", "NULL", "10");
  const int64_t wmi = db_->AddSensor(d, "iis_queue", "NULL", "60");
  fake_.notes["icmp_rtt"].reported_ms = 11200;  // the collection ended 11.2 s after its start
  fake_.readings["icmp_rtt"] = {Reading("", 1)};
  fake_.rc["iis_queue"] = -1;
  fake_.notes["iis_queue"].reason = "access denied";
  std::vector<LateRow> overruns;
  std::vector<WmiPollFailure> wmiList;
  PollCycleContext ctx;
  ctx.overruns = &overruns;
  ctx.wmi_diag = &wmiList;
  PollCycleSummary sum;
  EXPECT_EQ(2, Run(kNow, &sum, &ctx));
  EXPECT_EQ(1, sum.overruns);
  EXPECT_EQ(12, Series(d, "!icmp_rtt", kNow));
  EXPECT_EQ(10, Series(d, "!icmp_rtt@iv", kNow));
  ASSERT_EQ(1u, overruns.size());
  EXPECT_EQ(rtt, overruns[0].dpid);
  EXPECT_EQ("icmp_rtt", overruns[0].code);
  EXPECT_EQ(12, overruns[0].took);
  EXPECT_EQ(10, overruns[0].interval);
  EXPECT_EQ(-1, overruns[0].own) << "a reported time leaves the own duration unknown";
  EXPECT_EQ(kNow, overruns[0].seen_at);
  ASSERT_EQ(1u, wmiList.size());
  EXPECT_EQ(wmi, wmiList[0].dpid);
  EXPECT_EQ("Win32_PerfFormattedData_Counters_HTTPServiceRequestQueues", wmiList[0].wmi_class);
  EXPECT_EQ("access denied", wmiList[0].note.reason);
  EXPECT_EQ("error|", Status(wmi));
}

TEST_P(PassVerdicts, SensorNamesForIncidents) {
  const int64_t pid = db_->Pid("icmp_rtt");
  EXPECT_EQ("Ping round-trip (avg) above 200 ms", SensorTypeText(db(), pid, "icmp_rtt", " above 200 ms"));
  EXPECT_EQ("icmp_rtt: x", SensorTypeText(db(), 987654321, "icmp_rtt", ": x")) << "no such type: the code";
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  SensorLabelCache cache;
  SensorRef ref{&cache, dp, d, pid, 0, 0, "icmp_rtt"};
  EXPECT_EQ("", SensorPlaceLabel(ref, db())) << "a sensor without copies needs no place";
  EXPECT_EQ(1, cache.primaries_state);
  EXPECT_EQ(0, cache.probes_state) << "the probe list is read only for sensors with copies";
}

NV_PASS_DIALECTS(PassVerdicts);

// A transition the incident store refuses leaves the sensor as it was and is
// tried again at its next poll (a refusing trigger, SQLite only).
class PassTransitions : public passtest::PassFixture {};

TEST_P(PassTransitions, RefusedTransitionIsNotWrittenAndIsRetried) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  db_->Run("CREATE TRIGGER refuse_alert BEFORE INSERT ON nrvn_s_alert BEGIN SELECT RAISE(ABORT, 'refused'); END");
  fake_.rc["icmp_rtt"] = -1;
  PollCycleSummary sum;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, Run(kNow, &sum));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("[db] poll cycle: 1 alert transition(s) could NOT be stored (")) << log;
  EXPECT_NE(std::string::npos, log.find("-- not committed and not notified; each is detected again at the "
                                        "sensor's next poll"))
      << log;
  EXPECT_EQ("ok|NULL", Status(dp)) << "only last_polled_at and the state text moved on";
  EXPECT_EQ(kNow, LastPolled(dp));
  EXPECT_EQ(0u, debounce_.count(dp)) << "the entry made by this pass is removed";
  db_->Run("DROP TRIGGER refuse_alert");
  EXPECT_EQ(1, Run(kNow + 60, &sum));
  EXPECT_EQ("error|", Status(dp));
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=" + std::to_string(dp)));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, PassTransitions, ::testing::Values(CDBU::kSqlite), passtest::DialectName);

}  // namespace
