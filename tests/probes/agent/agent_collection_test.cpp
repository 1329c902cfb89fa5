// The probe's collection: the due grid, the batches built from results,
// groups of one device's slow method, late results in batches of their own,
// the plan sink's application of a push and the health beat's addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "collect/collect_job.h"
#include "poll/pool/poll_pool.h"
#include "probes/agent/collection.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/plan_spec.h"
#include "probes/link/probe_envelope.h"
#include "service/config/config.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

// The decoded envelopes the spool holds, in order.
std::vector<probe_envelope_t> Spooled(CDiskSpool* spool) {
  std::vector<spool_record_t> records;
  spool->Sync();  // every record on disk: all of them are read
  spool->ReadBatch(0, 1000, &records);
  std::vector<probe_envelope_t> out;
  for (const spool_record_t& r : records) {
    probe_envelope_t e;
    if (DecodeEnvelope(r.data.data(), r.data.size(), &e) == 0) out.push_back(e);
  }
  return out;
}
void Release(std::vector<probe_envelope_t>* envelopes) {
  for (probe_envelope_t& e : *envelopes) ReleaseEnvelope(&e);
}

TEST(AgentCollection, TheDueGridIsOffsetBeforeEachMultipleOfTheInterval) {
  const int64_t ten = 1700000000 - 1700000000 % 3600;  // a whole hour: 10:00:00
  struct Case {
    int64_t interval, now, next;
  } cases[] = {
      {60, ten + 50, ten + 105},  {60, ten + 105, ten + 165}, {60, ten + 44, ten + 45},
      {30, ten + 10, ten + 15},   {30, ten + 15, ten + 45},   {0, ten + 50, ten + 105},
      {10, ten + 3, ten + 5},     {300, ten + 1, ten + 285},  {60, -5, 45},
  };
  for (const Case& c : cases) EXPECT_EQ(c.next, NextDueTime(c.interval, c.now)) << c.interval << " " << c.now;
}

TEST(AgentCollection, BatchesCountSamplesAndStatesPerDevice) {
  std::vector<PollResult> results(5);
  results[0].finished = 1;  // code 0 without readings
  results[1].finished = 1;
  results[1].rc = -1;
  results[1].note.code = 3;
  results[1].note.reason = "no answer from 203.0.113.2";
  results[2].finished = 1;
  results[2].readings = {{"", "", 4.5}, {"eth0", "Ethernet", 7}};
  results[2].note.missing_instances = {"eth1", ""};
  results[2].note.missing_reasons = {"eth1 is gone"};
  results[2].elapsed_ms = 12;
  results[3].finished = 0;  // not collected
  results[4].finished = 1;
  results[4].rc = -2;
  results[4].note.code = 9;
  const std::vector<std::string> guids = {"g-b", "g-b", "g-a", "g-a", "g-c"};
  const std::vector<std::string> codes = {"c0", "c1", "c2", "c3", "c4"};
  metric_batch_t batch;
  int samples = 0, without = 0;
  // c2 is a sensor whose own series the plan named 262: each of its
  // samples and states says so; the rest are their codes' own.
  EXPECT_EQ(6, BuildMetricBatch(guids, codes, results, 1234, &batch, &samples, &without, {0, 0, 262, 0, 0}));
  EXPECT_EQ(2, samples);
  EXPECT_EQ(4, without);
  ASSERT_EQ(3u, batch.devices_count);
  EXPECT_TRUE(batch.batch_flag);
  EXPECT_STREQ("g-a", batch.devices[0].device_guid);
  ASSERT_EQ(2u, batch.devices[0].samples_count);
  EXPECT_EQ(7.0, batch.devices[0].samples[1].value);
  EXPECT_STREQ("eth0", batch.devices[0].samples[1].instance);
  EXPECT_EQ(12u, batch.devices[0].samples[1].elapsed_ms);
  EXPECT_EQ(1234u, batch.devices[0].samples[0].ts);
  ASSERT_EQ(1u, batch.devices[0].states_count);
  EXPECT_STREQ("eth1", batch.devices[0].states[0].subject);
  EXPECT_STREQ("eth1 is gone", batch.devices[0].states[0].reason);
  EXPECT_EQ(-1, batch.devices[0].states[0].result);
  for (pb_size_t k = 0; k < 2; ++k) EXPECT_EQ(262u, batch.devices[0].samples[k].series_id);
  EXPECT_EQ(262u, batch.devices[0].states[0].series_id);
  const metric_device_t& b = batch.devices[1];
  for (pb_size_t k = 0; k < b.states_count; ++k) EXPECT_EQ(0u, b.states[k].series_id);
  ASSERT_EQ(2u, b.states_count);
  EXPECT_EQ(0, b.states[0].result);  // "without a reading", status 0, kind 0
  EXPECT_EQ(0u, b.states[0].note);
  EXPECT_STREQ("", b.states[0].reason);
  EXPECT_EQ(-1, b.states[1].result);
  EXPECT_EQ(3u, b.states[1].note);
  EXPECT_STREQ("no answer from 203.0.113.2", b.states[1].reason);
  EXPECT_EQ(-2, batch.devices[2].states[0].result);
  EXPECT_EQ(3u, batch.devices[2].states[0].note);  // kind 9 becomes 3
  FreeMetricBatch(&batch);
  EXPECT_EQ(0, BuildMetricBatch({}, {}, {}, 1, &batch, &samples, &without));
}

// A collector that notes the keys it was given; a held one's tcp sensors
// answer only once the test lets them go.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, int64_t>> calls;
  std::set<std::thread::id> threads;
  std::atomic<bool> hold{false};
};
Recorder* g_recorder = nullptr;
int RecordingCollector(void*, const CollectJob& job, std::vector<nv_reading_t>* out) {
  {
    std::lock_guard<std::mutex> lock(g_recorder->mutex);
    g_recorder->calls.emplace_back(job.code, job.schedule_key);
  }
  if (job.method == "tcp")
    for (int i = 0; i < 60000 && g_recorder->hold.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out->push_back({"", "", 1});
  return 0;
}

class AgentPass : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nvtest::TempDir("agentpass");
    spool_ = std::make_unique<CDiskSpool>((dir_ / "spool").string(), 0);
    shipper_ = std::make_unique<CProbeShipper>(spool_.get(), 1);
    plan_ = std::make_unique<SAgentCfgSink>(shipper_.get());
    g_recorder = &recorder_;
    for (const char* m : {"snmp", "http", "tcp"}) set_.registry.RegisterCollector(m, RecordingCollector, nullptr, 0);
    pool_.SetSize(4);
  }
  void TearDown() override {
    recorder_.hold = false;
    pool_.RequestStop();
    pool_.StopWorkers();
    g_recorder = nullptr;
    fs::remove_all(dir_);
  }
  void AddSensor(const std::string& guid, const std::string& code, const std::string& method) {
    agent_sensor_t s;
    s.deviceGuid = guid;
    s.job.code = code;
    s.job.method = method;
    s.job.address = "203.0.113.2";
    s.interval = 60;
    plan_->sensors.push_back(s);
  }
  fs::path dir_;
  std::unique_ptr<CDiskSpool> spool_;
  std::unique_ptr<CProbeShipper> shipper_;
  std::unique_ptr<SAgentCfgSink> plan_;
  AgentCollectorSet set_;
  CPollPool pool_;
  Recorder recorder_;
};

TEST_F(AgentPass, OneDevicesSnmpSensorsShareAKeyAndEachHttpSensorHasItsOwn) {
  AddSensor("dev-a", "s1", "snmp");
  AddSensor("dev-a", "s2", "snmp");
  AddSensor("dev-a", "h1", "http");
  AddSensor("dev-a", "h2", "http");
  const int64_t now = 1700000050;
  int without = -1;
  EXPECT_EQ(4, CollectDueSensors(plan_.get(), &set_, shipper_.get(), now, &pool_, &without));
  EXPECT_EQ(0, without);
  std::map<std::string, int64_t> keys;
  for (const auto& [code, key] : recorder_.calls) keys[code] = key;
  ASSERT_EQ(4u, keys.size());
  EXPECT_EQ(keys["s1"], keys["s2"]);
  EXPECT_NE(keys["h1"], keys["h2"]);
  EXPECT_EQ(keys["s1"] / 65536, LocalDeviceId("dev-a"));
  for (const agent_sensor_t& s : plan_->sensors) EXPECT_EQ(NextDueTime(60, now), s.nextDue);
  // Nothing is due again before the grid's next point.
  recorder_.calls.clear();
  EXPECT_EQ(0, CollectDueSensors(plan_.get(), &set_, shipper_.get(), now + 30, &pool_, &without));
  EXPECT_TRUE(recorder_.calls.empty());
  auto spooled = Spooled(spool_.get());
  ASSERT_EQ(1u, spooled.size());
  ASSERT_EQ(kBodyMetricBatch, spooled[0].which_body);
  ASSERT_EQ(1u, spooled[0].body.metric_batch->devices_count);
  EXPECT_EQ(4u, spooled[0].body.metric_batch->devices[0].samples_count);
  Release(&spooled);
}

TEST_F(AgentPass, ALateResultShipsInABatchOfItsOwnWithItsOwnPassTime) {
  // The slow sensor answers only after the pass stopped waiting; the quick
  // one has the whole wait, which a loaded machine may need.
  set_.poolWaitMs = 2000;
  recorder_.hold = true;
  AddSensor("dev-late", "slow", "tcp");
  AddSensor("dev-late", "quick", "http");
  int without = 0;
  EXPECT_EQ(1, CollectDueSensors(plan_.get(), &set_, shipper_.get(), 1700000000, &pool_, &without));
  // Busy while it runs: not dispatched again.
  plan_->sensors[0].nextDue = 0;
  EXPECT_EQ(0, CollectDueSensors(plan_.get(), &set_, shipper_.get(), 1700000001, &pool_, &without));
  recorder_.hold = false;
  int samples = 0;
  for (int i = 0; i < 600 && samples == 0; ++i) {
    ShipLateResults(&pool_, shipper_.get(), &samples, &without);
    if (samples == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(1, samples);
  auto spooled = Spooled(spool_.get());
  ASSERT_EQ(2u, spooled.size());
  const metric_device_t& late = spooled[1].body.metric_batch->devices[0];
  EXPECT_STREQ("dev-late", late.device_guid);
  ASSERT_EQ(1u, late.samples_count);
  EXPECT_STREQ("slow", late.samples[0].code);
  EXPECT_EQ(1700000000u, late.samples[0].ts);
  Release(&spooled);
}

// A spool on a full disk: every write refused.
struct FullSpool : ISpool {
  bool Append(uint64_t, const void*, int, std::string* why) override {
    if (why) *why = "No space left on device";
    return false;
  }
  int ReadBatch(uint64_t, int, std::vector<spool_record_t>*) override { return 0; }
  void AckUpTo(uint64_t) override {}
  uint64_t LastSeq() override { return 0; }
  int Count() override { return 0; }
};

TEST_F(AgentPass, ResultsAFullSpoolCouldNotTakeAreNotCountedAsShipped) {
  AddSensor("dev-full", "h1", "http");
  AddSensor("dev-full", "t1", "tcp");
  FullSpool full;
  CProbeShipper shipper(&full, 1);
  int without = -1;
  EXPECT_EQ(0, CollectDueSensors(plan_.get(), &set_, &shipper, 1700000000, &pool_, &without));
  EXPECT_EQ(0, without);
  EXPECT_EQ(2u, recorder_.calls.size()) << "both were collected";
  EXPECT_EQ(1u, shipper.LostItems()) << "their batch is the loss the shipper reports";
}

TEST_F(AgentPass, WithoutAPoolEveryJobRunsOnThisThread) {
  AddSensor("dev-b", "h", "http");
  int without = 0;
  EXPECT_EQ(1, CollectDueSensors(plan_.get(), &set_, shipper_.get(), 1700000000, nullptr, &without));
}

// A plan of two devices as the central pushes it.
struct PushBuilder {
  std::vector<std::string> specs;
  std::vector<plan_sensor_t> sensors;
  std::vector<plan_device_t> devices;
  std::vector<plan_scope_t> scopes;
  config_push_t push = config_push_t_init_zero;
  const config_push_t& Build(uint64_t version, bool paused) {
    CollectJob icmp;
    icmp.code = "ping";
    icmp.method = "icmp";
    CollectJob http;
    http.code = "http_status";
    http.method = "http";
    http.address = "203.0.113.9";
    specs = {PlanSpecWrite(icmp), PlanSpecWrite(http), "garbage without a method", PlanSpecWrite(icmp)};
    sensors.assign(5, plan_sensor_t_init_zero);
    sensors[0].spec = specs[0].data();
    sensors[0].interval_s = 0;
    sensors[1].spec = specs[1].data();
    sensors[1].interval_s = 45;
    sensors[2].spec = specs[2].data();
    sensors[3].spec = nullptr;
    sensors[4].spec = specs[3].data();
    sensors[4].interval_s = 300;
    devices.assign(3, plan_device_t_init_zero);
    devices[0].guid = const_cast<char*>("dev-1");
    devices[0].address = const_cast<char*>("203.0.113.2");
    devices[0].sensors = sensors.data();
    devices[0].sensors_count = 4;
    devices[1].guid = nullptr;  // skipped
    devices[1].sensors = sensors.data() + 4;
    devices[1].sensors_count = 1;
    devices[2].guid = const_cast<char*>("dev-2");
    devices[2].address = const_cast<char*>("203.0.113.3");
    devices[2].sensors = sensors.data() + 4;
    devices[2].sensors_count = 1;
    scopes.assign(2, plan_scope_t_init_zero);
    scopes[0].value = const_cast<char*>("203.0.113.0/24");
    scopes[1].value = nullptr;
    push.version = version;
    push.devices = devices.data();
    push.devices_count = 3;
    push.scopes = scopes.data();
    push.scopes_count = 2;
    push.paused = paused;
    return push;
  }
};

TEST_F(AgentPass, APushReplacesThePlanWhole) {
  PushBuilder b;
  AddSensor("old", "old", "tcp");
  EXPECT_EQ(7, plan_->Apply(b.Build(7, false)));
  ASSERT_EQ(3u, plan_->sensors.size());
  EXPECT_EQ("203.0.113.2", plan_->sensors[0].job.address);  // the device's address
  EXPECT_EQ(60, plan_->sensors[0].interval);                // 0: 60 s
  EXPECT_EQ("203.0.113.9", plan_->sensors[1].job.address);  // its own
  EXPECT_EQ(60, plan_->sensors[1].interval);                // 45 s: 60 s
  EXPECT_EQ("dev-2", plan_->sensors[2].deviceGuid);
  EXPECT_EQ(300, plan_->sensors[2].interval);
  EXPECT_EQ(0, plan_->sensors[2].nextDue);
  EXPECT_EQ(std::vector<std::string>{"203.0.113.0/24"}, plan_->Scopes());
  EXPECT_EQ(7u, plan_->AppliedVersion());
  EXPECT_FALSE(plan_->Paused());
  EXPECT_EQ(-1, plan_->ApplyPush(nullptr));
  EXPECT_EQ(3u, plan_->sensors.size());

  // Paused twice: one note. Resumed: another.
  auto notes = [&] {
    int n = 0;
    auto spooled = Spooled(spool_.get());
    for (const probe_envelope_t& e : spooled)
      if (e.which_body == kBodyProbeEvents) {
        const char* text = e.body.probe_events->items[0].detail.log_line->text;
        n += strstr(text, "probe paused by central") || strstr(text, "probe resumed by central");
      }
    Release(&spooled);
    return n;
  };
  EXPECT_EQ(8, plan_->Apply(b.Build(8, true)));
  EXPECT_TRUE(plan_->Paused());
  EXPECT_EQ(9, plan_->Apply(b.Build(9, true)));
  EXPECT_EQ(1, notes());
  EXPECT_EQ(10, plan_->Apply(b.Build(10, false)));
  EXPECT_EQ(2, notes());
}

TEST(AgentHealth, MoreThanEightAddressesSendTheFirstEight) {
  std::string setup = "ip link add nvh0 type veth peer name nvh1 && ip link set nvh0 up && ip link set nvh1 up";
  for (int i = 1; i <= 10; ++i) setup += " && ip addr add 10.66.0." + std::to_string(i) + "/24 dev nvh0";
  std::string why;
  const fs::path dir = nvtest::TempDir("agenthealth");
  const bool ran = RunInPrivateNetns(
      setup,
      [&] {
        CDiskSpool spool((dir / "spool").string(), 0);
        CProbeShipper shipper(&spool, 1);
        ASSERT_EQ(1u, ShipHealthBeat(&shipper, &spool, 12));
        auto spooled = Spooled(&spool);
        ASSERT_EQ(1u, spooled.size());
        const probe_health_t* beat = spooled[0].body.probe_health;
        ASSERT_TRUE(beat);
        ASSERT_EQ(8u, beat->addresses_count);
        EXPECT_STREQ("10.66.0.1", beat->addresses[0]);
        EXPECT_EQ(12.0, beat->rate);
        EXPECT_GT(beat->mem_total, 0u);
        EXPECT_FALSE(beat->flow_on);
        Release(&spooled);
      },
      &why);
  fs::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(AgentCollectors, RegisteredInOrderWithTheAgentsTimeOuts) {
  AgentCollectorSet set;
  CNVConfig config;
  config.collecttimeout = 500;
  config.wmitimeout = 99999;
  RegisterAgentCollectors(&set, config);
  std::vector<std::string> names;
  for (const CollectorEntry& e : set.registry.Entries()) names.push_back(e.name);
  EXPECT_EQ((std::vector<std::string>{"snmp", "icmp", "tcp", "sql", "ssh", "http", "journey", "ipmi", "dns", "ntp",
                                      "wmi", "modbus", "opcua", "sip", "prometheus", "redis", "mongodb", "ldap",
                                      "radius", "mqtt", "mail"}),
            names);
  EXPECT_EQ(2000, set.collectTimeoutMs);
  EXPECT_EQ(30000, set.wmi.timeout_ms);
  EXPECT_EQ(1500, set.icmp.timeoutMs);
  EXPECT_EQ(1500, set.tcpMs);
  const std::vector<std::string> announced = AgentAnnouncedMethods(set);
  EXPECT_EQ(announced.end(), std::find(announced.begin(), announced.end(), "wmi"));
  EXPECT_EQ("snmp", announced.front());
}

}  // namespace
