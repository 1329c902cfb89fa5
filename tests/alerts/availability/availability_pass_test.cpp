// The availability pass and the start-up reconciliation through the real
// event-alert sink.
#include "alerts/availability/availability_pass.h"

#include <gtest/gtest.h>

#include "alerts/event_alert_sink.h"
#include "inventory/status/availability_counts.h"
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

class Availability : public alertstest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    sink.Init(&store, db(), 3);
  }
  int Pass(int64_t now, int hostDown = 0) {
    testing::internal::CaptureStdout();
    const int n = RunAvailabilityPass(db(), &sink, &state, hostDown, now);
    out = testing::internal::GetCapturedStdout();
    return n;
  }
  CRecordingSink store;
  CEventAlertSink sink;
  AvailabilityState state;
  std::string out;
};

TEST_P(Availability, DownDeviceRaisesAtFirstPassThenClearsWhenASensorAnswers) {
  const int64_t web = AddDevice("web", "10.0.0.5");
  const int64_t ping = AddSensor(web, "error");
  AddSensor(AddDevice("db", "10.0.0.6"), "warning");
  EXPECT_EQ(0, Pass(100, 1));  // host network down: nothing evaluated
  EXPECT_TRUE(state.empty());
  EXPECT_EQ(1, Pass(100));
  ASSERT_EQ(1u, store.seen.size());
  EXPECT_EQ("device web down (detected at service start -- the outage may have begun while monitoring was stopped)",
            store.seen[0].message);
  EXPECT_NE(std::string::npos, out.find("1 device(s) already down"));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active' AND "
                     "triggered_value='norvane:device.down' AND did=" +
                     std::to_string(web)));
  EXPECT_EQ(0, Pass(110));
  Exec("UPDATE nrvn_s_device_parameter SET last_status='ok' WHERE dpid=" + std::to_string(ping));
  EXPECT_EQ(1, Pass(120));
  EXPECT_EQ("device web up (a sensor is answering again)", store.seen.back().message);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='cleared' AND cleared_at=120"));
}

// A sensor made critical by a threshold still answered (a reading of
// 0.07 ms beyond its level): its device stays up, so no device-down
// incident says "no sensor is answering" while one is; a failed collection
// alone turns the device down.
TEST_P(Availability, ASensorCriticalByAThresholdKeepsItsDeviceUp) {
  const int64_t breached = AddDevice("breached", "10.0.0.9");
  const int64_t rtt = AddSensor(breached, "ok");
  EXPECT_EQ(0, Pass(100));  // the baseline: both up
  Exec("UPDATE nrvn_s_device_parameter SET last_status='critical' WHERE dpid=" + std::to_string(rtt));
  EXPECT_EQ(0, Pass(130));
  EXPECT_TRUE(store.seen.empty());
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE triggered_value='norvane:device.down'"));
  Exec("UPDATE nrvn_s_device_parameter SET last_status='error' WHERE dpid=" + std::to_string(rtt));
  EXPECT_EQ(1, Pass(160));
  ASSERT_EQ(1u, store.seen.size());
  EXPECT_EQ("device breached down (no sensor is answering)", store.seen[0].message);
  Exec("UPDATE nrvn_s_device_parameter SET last_status='critical' WHERE dpid=" + std::to_string(rtt));
  EXPECT_EQ(1, Pass(190));
  EXPECT_EQ("device breached up (a sensor is answering again)", store.seen.back().message);
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE triggered_value='norvane:device.down' AND "
                     "state='cleared' AND cleared_at=190"));
}

TEST_P(Availability, ReconcileClosesStaleDownIncidentsOnly) {
  const int64_t up = AddDevice("up", "10.0.0.7");
  AddSensor(up, "suppressed");
  AddSensor(up, "error");
  const int64_t down = AddDevice("down", "10.0.0.8");
  AddSensor(down, "error");
  for (int64_t did : {up, down, int64_t{99}})
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES (" +
         std::to_string(did) + ", 0, 'error', 'active', 'norvane:device.down', 1)");
  testing::internal::CaptureStdout();
  EXPECT_EQ(2, ReconcileAvailabilityAt(db(), &sink, 500));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("[avail] 2 stale device-down alert(s) reconciled against the current "
                                        "availability rule\n"));
  EXPECT_EQ((std::vector<std::string>{std::to_string(up) + "|cleared", std::to_string(down) + "|active", "99|cleared"}),
            Rows("SELECT did, state FROM nrvn_s_alert ORDER BY did"));
  ASSERT_EQ(2u, store.seen.size());
  EXPECT_EQ("device up up (upgrade reconciliation: it is not down under the current availability rule)",
            store.seen[0].message);
  EXPECT_EQ("device ? up (upgrade reconciliation: it is not down under the current availability rule)",
            store.seen[1].message);
}

NV_ALERT_DIALECTS(Availability);

// Monitoring of a device turned on after the start: its first judging
// raises its outage, saying when it was detected -- not at the start.
TEST_P(Availability, ADeviceMonitoredAfterTheStartIsDetectedWhenMonitoringBegan) {
  const int64_t web = AddDevice("web", "10.0.0.5");
  AddSensor(web, "error");
  Exec("UPDATE nrvn_s_device SET is_monitored=0 WHERE did=" + std::to_string(web));
  EXPECT_EQ(0, Pass(100));  // the start: nothing monitored
  EXPECT_TRUE(store.seen.empty());
  EXPECT_EQ(0, Pass(130));
  Exec("UPDATE nrvn_s_device SET is_monitored=1 WHERE did=" + std::to_string(web));
  EXPECT_EQ(1, Pass(160));
  ASSERT_EQ(1u, store.seen.size());
  EXPECT_EQ("device.down", store.seen[0].msgid);
  EXPECT_EQ("device web down (detected when monitoring began)", store.seen[0].message);
  EXPECT_NE(std::string::npos, out.find("[avail] 1 device(s) down with no standing alert when their monitoring began"))
      << out;
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='active' AND "
                     "triggered_value='norvane:device.down' AND did=" +
                     std::to_string(web)));
  EXPECT_EQ(0, Pass(190));
}

TEST(AvailabilityRule, ReachSourcesDecideAloneOtherwiseAnAnsweringSourceKeepsTheDeviceUp) {
  struct Case {
    int64_t fail, ok, supp, reach, reachFail;
    bool down;
  } cases[] = {{1, 1, 0, 0, 0, false}, {1, 0, 1, 0, 0, false}, {2, 0, 0, 0, 0, true},
               {0, 0, 0, 0, 0, false}, {3, 0, 0, 2, 1, false}, {0, 5, 0, 2, 2, true}};
  for (const Case& c : cases)
    EXPECT_EQ(c.down, AvailabilityIsDown(c.fail, c.ok, c.supp, c.reach, c.reachFail)) << c.fail << c.ok << c.reach;
  EXPECT_TRUE(IsAvailabilityDownEvent("", 4));
  EXPECT_FALSE(IsAvailabilityDownEvent("device.up", 0));
  EXPECT_FALSE(IsAvailabilityDownEvent("other", 5));
  EXPECT_EQ("(COALESCE(primary_dpid,0) = 0 OR COALESCE(avail_role,'') IN ('reach','reach_value'))",
            AvailabilitySourceSql(""));
}

}  // namespace
