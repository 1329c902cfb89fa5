// The capacity check on SQLite and MariaDB with a recording sink: a sensor
// answering after its interval gets one "sensor.interval_short" event a
// day with the advice that fits it, its state row outlives the probe, the
// fleet event comes at most hourly while the capacity flag is set, and the
// sensor's own interval warning is held back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;
using enginetest::RecordingSink;

constexpr int64_t kNow = 1700000000;

class CapacityCheck : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    did_ = Db().AddDevice("core-sw1", "10.0.0.1");
    dpid_ = Db().AddSensor(did_, Db().AddType("snmp", "if_in_octets", "Inbound traffic"), 60);
    Probe().SetEventSink(&sink_);
  }
  LateRow Row(int32_t took, int32_t interval, int32_t own) const {
    LateRow r;
    r.did = did_;
    r.dpid = dpid_;
    r.code = "if_in_octets";
    r.took = took;
    r.interval = interval;
    r.own = own;
    r.seen_at = kNow;
    return r;
  }
  std::string StoredState() {
    return Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='sensor.interval_short:" + std::to_string(dpid_) + "'");
  }

  RecordingSink sink_;
  int64_t did_ = 0;
  int64_t dpid_ = 0;
};

TEST_P(CapacityCheck, TheAdviceTellsWaitingFromSlowCollection) {
  const struct {
    int32_t own;
    const char* starts;
  } cases[] = {
      {2, "Inbound traffic on core-sw1: its answer came 70 s after it was asked, longer than its 60 s poll "
          "interval, although the collection itself took 2 s: it waited for the device's other sensors or for a "
          "free collection worker - raise pollworkers or lengthen the slower sensors' intervals (or set this one "
          "to 90 s or more)"},
      {65, "Inbound traffic on core-sw1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    CLocalProbe probe(Db().Holder(), 1, "public", "", "", "", "");
    probe.SetEventSink(&sink_);
    Db().Run("DELETE FROM nrvn_s_appstate");
    probe.CheckCapacity(Db().Db(), {Row(70, 60, c.own)}, kNow, false, 1);
    const std::vector<TelemetryEvent> events = sink_.Take();
    ASSERT_EQ(1u, events.size());
    const TelemetryEvent& e = events[0];
    EXPECT_EQ(5, e.kind);
    EXPECT_EQ(4, e.severity);
    EXPECT_EQ("sensor.interval_short", e.msgid);
    EXPECT_EQ("norvane", e.app);
    EXPECT_EQ(did_, e.did);
    EXPECT_EQ("core-sw1", e.host);
    EXPECT_EQ(0u, e.message.rfind(c.starts, 0)) << e.message;
    if (c.own == 65) {
      EXPECT_EQ(std::string::npos, e.message.find("its answer came")) << e.message;
    }
    EXPECT_EQ("dpid=" + std::to_string(dpid_) + " code=if_in_octets took_s=70 interval_s=60 advice_s=90 own_s=" +
                  std::to_string(c.own),
              e.structured);
  }
}

TEST_P(CapacityCheck, OneEventPerSensorADayAndTheStateRowRewrittenEveryTenMinutes) {
  CLocalProbe& p = Probe();
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow, false, 1);
  EXPECT_EQ(1u, sink_.Take().size());
  EXPECT_EQ(std::to_string(kNow) + " 70 60 " + std::to_string(kNow), StoredState());
  p.CheckCapacity(Db().Db(), {Row(80, 60, 2)}, kNow + 300, false, 1);
  EXPECT_TRUE(sink_.Take().empty()) << "a second late answer within a day";
  EXPECT_EQ(std::to_string(kNow) + " 70 60 " + std::to_string(kNow), StoredState()) << "written 300 s ago";
  p.CheckCapacity(Db().Db(), {Row(90, 60, 2)}, kNow + 600, false, 1);
  EXPECT_EQ(std::to_string(kNow + 600) + " 90 60 " + std::to_string(kNow), StoredState());
  p.CheckCapacity(Db().Db(), {Row(90, 60, 2)}, kNow + 86400, false, 1);
  EXPECT_EQ(1u, sink_.Take().size()) << "a day later";
  // A probe of the next run reads the last event back from the state row.
  CLocalProbe next(Db().Holder(), 1, "public", "", "", "", "");
  next.SetEventSink(&sink_);
  next.CheckCapacity(Db().Db(), {Row(90, 60, 2)}, kNow + 86400 + 60, false, 1);
  EXPECT_TRUE(sink_.Take().empty());
}

TEST_P(CapacityCheck, TwoRowsOfOneSensorGiveOneEventForTheSlowerAndAThreeNumberStateReadsAsNoEvent) {
  Db().Run("INSERT INTO nrvn_s_appstate (k, v) VALUES ('sensor.interval_short:" + std::to_string(dpid_) +
           "', '1699999000 70 60')");
  Probe().CheckCapacity(Db().Db(), {Row(70, 60, 2), Row(95, 60, 2), Row(95, 60, 1)}, kNow, false, 2);
  const std::vector<TelemetryEvent> events = sink_.Take();
  ASSERT_EQ(1u, events.size());
  EXPECT_NE(std::string::npos, events[0].structured.find("took_s=95 interval_s=60 ")) << events[0].structured;
  EXPECT_EQ("own_s=2", events[0].structured.substr(events[0].structured.size() - 7)) << "the first of the ties";
}

TEST_P(CapacityCheck, TheFleetEventReplacesThePerSensorOnesAndComesAtMostHourly) {
  const int64_t self = Db().AddSelfDevice();
  CLocalProbe& p = Probe();
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow, true, 25);
  std::vector<TelemetryEvent> events = sink_.Take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(self, events[0].did);
  EXPECT_EQ("25 sensors finished after their interval: the fleet needs more pollworkers (now 1) or longer "
            "intervals. The sensors' own interval warnings are held back while this lasts; their pages still show "
            "the interval notice",
            events[0].message);
  EXPECT_EQ("capacity=1 late_rows=25 pollworkers=1", events[0].structured);
  EXPECT_FALSE(StoredState().empty()) << "the state is kept while the flag is set";
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow + 1800, true, 25);
  EXPECT_TRUE(sink_.Take().empty());
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow + 3600, true, 0);
  events = sink_.Take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(0u, events[0].message.rfind("1 sensors finished after their interval", 0)) << "the list's rows";
}

TEST_P(CapacityCheck, WithoutTheServerDeviceTheFleetEventIsTriedAgainNextPass) {
  CLocalProbe& p = Probe();
  testing::internal::CaptureStdout();
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow, true, 25);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[db] the capacity event (sensor.interval_short) is not raised this cycle: "
                                        "the Norvane server device could not be read"));
  EXPECT_TRUE(sink_.Take().empty());
  Db().AddSelfDevice();
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow + 30, true, 25);
  EXPECT_EQ(1u, sink_.Take().size());
}

TEST_P(CapacityCheck, TheSensorsOwnWarningIsHeldTwiceItsLongerTimePlusATick) {
  CLocalProbe& p = Probe();
  p.CheckCapacity(Db().Db(), {Row(70, 60, 2)}, kNow, false, 1);
  EXPECT_EQ(kNow + 170, p.HeldWarningUntil(dpid_));
  p.CheckCapacity(Db().Db(), {Row(40, 60, 2)}, kNow + 10, false, 1);
  EXPECT_EQ(kNow + 170, p.HeldWarningUntil(dpid_)) << "an earlier end never shortens the hold";
}

NV_ENGINE_DIALECTS(CapacityCheck);

}  // namespace
