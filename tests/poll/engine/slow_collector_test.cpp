// A collector slower than its sensor's interval, through the whole engine
// on SQLite and MariaDB: the cycle stops waiting at its budget and says the
// device is still collecting, the result is recorded between slots, the
// next cycle's summary names it and the answer that came after the
// interval, and the sensor gets one "sensor.interval_short" event with its
// advice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;
using enginetest::RecordingSink;

constexpr int64_t kNow = 1700000010;

// Answers after 1.6 s: past the 1 s cycle wait and the 1 s interval.
int SlowCollect(void*, const CollectJob&, std::vector<nv_reading_t>* out) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  nv_reading_t r;
  r.value = 1;
  out->push_back(r);
  return 0;
}

class SlowCollector : public DialectTest {};

TEST_P(SlowCollector, ItsLateAnswerIsRecordedNamedAndAdvisedOnce) {
  const int64_t did = Db().AddDevice("slow-host", "127.0.0.1");
  const int64_t dpid = Db().AddSensor(did, Db().AddType("slowm", "slow_value", "Slow value"), 1);
  RecordingSink sink;
  CLocalProbe& p = Probe();
  p.Registry().RegisterCollector("slowm", SlowCollect, nullptr, 0);
  p.SetCollectDispatch(RunCollector, &p.Registry());
  p.SetEventSink(&sink);
  p.SetPollWorkers(2);
  p.SetPollBudget(1);
  testing::internal::CaptureStdout();
  p.RunCycle(kNow, kNow, 0, 0);
  for (int i = 0; i < 500 && p.Pool().FinishedCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int32_t written = p.RecordLateResults(kNow + 2);
  Db().Run("UPDATE nrvn_s_device_parameter SET enabled=0");  // the next cycle only reports
  p.RunCycle(kNow + 30, kNow + 30, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, written);
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 1 due, 0 ok, 0 err (0 WMI timeouts), 0 sample(s) -> 0 device "
                                        "record(s), 1 pending (still collecting)\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[poll] 1 device(s) still collecting when the cycle's 1 s wait ended"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 0 due, 0 ok, 0 err (0 WMI timeouts), 0 sample(s) -> 0 device "
                                        "record(s), 1 late result(s) recorded (1 ok, 0 err), 1 took longer than "
                                        "their interval\n"))
      << out;
  EXPECT_EQ("ok", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid)));
  const std::vector<TelemetryEvent> events = sink.Take();
  size_t intervalShort = 0;
  for (const TelemetryEvent& e : events) {
    if (e.msgid != "sensor.interval_short") continue;
    ++intervalShort;
    EXPECT_EQ(did, e.did);
    EXPECT_EQ(0u, e.message.rfind("Slow value on slow-host: ", 0)) << e.message;
    EXPECT_NE(std::string::npos, e.structured.find("code=slow_value took_s=")) << e.structured;
    EXPECT_NE(std::string::npos, e.structured.find(" interval_s=1 advice_s=60 ")) << e.structured;
  }
  EXPECT_EQ(1u, intervalShort);
}

NV_ENGINE_DIALECTS(SlowCollector);

}  // namespace
