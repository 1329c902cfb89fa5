// The serial pass (one collection worker) over the whole engine on SQLite and
// MariaDB: each collection gets its own budget from when it begins, so an
// SNMP walk reached after a slow collector still walks snmpd; and the cycle
// leaves its database lock while a collection runs, so other threads'
// statements (a console request) are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "poll/engine/local_probe.h"
#include "protocols/snmp/snmp_collector.h"
#include "tests/poll/engine/engine_test_support.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using enginetest::DialectTest;

constexpr int64_t kNow = 1700000010;

// Takes longer than the whole budget of a sensor polled every 4 s (2 s).
int SlowCollect(void*, const CollectJob&, std::vector<nv_reading_t>* out) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  nv_reading_t r;
  r.value = 1;
  out->push_back(r);
  return 0;
}

class SerialCollection : public DialectTest {
 protected:
  std::string Cycle(int64_t slot) {
    testing::internal::CaptureStdout();
    Probe().RunCycle(slot, slot, 0, 0);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_P(SerialCollection, AWalkAfterASlowCollectorStillWalksTheAgent) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  const int64_t slowDid = Db().AddDevice("slow-host", "127.0.0.1");
  const int64_t slowDp = Db().AddSensor(slowDid, Db().AddType("slowm", "slow_value", "Slow value"), 4);
  const int64_t agent = Db().AddDevice("agent", env.host);
  const int64_t walkPid = Db().AddType("snmp", "if_descr_len", "Interface table");
  Db().Run("INSERT INTO nrvn_s_parameter_snmp (pid, oid, snmp_index, is_walk, max_repetitions) VALUES (" +
           std::to_string(walkPid) + ", '1.3.6.1.2.1.2.2.1.1', '1.3.6.1.2.1.2.2.1.2', 1, 10)");
  const int64_t walkDp = Db().AddSensor(agent, walkPid, 4);
  SnmpPollSettings snmp;
  snmp.community = env.community;
  snmp.port = env.port;
  CLocalProbe& p = Probe();
  p.Registry().RegisterCollector("slowm", SlowCollect, nullptr, 0);
  p.Registry().RegisterCollector("snmp", CollectSnmp, &snmp, 0);
  p.SetCollectDispatch(RunCollector, &p.Registry());
  const std::string out = Cycle(kNow);
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 2 due, 2 ok, 0 err")) << out;
  EXPECT_EQ("ok", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(slowDp)));
  EXPECT_EQ("ok", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(walkDp)))
      << "the walk had its own budget, not what was left of the slow collector's";
  EXPECT_EQ(std::string::npos, out.find("snmp walk no-data")) << out;
}

// Holds its collection until another thread's statement got through.
struct HeldCollection {
  std::atomic<bool> started{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> sawAnswer{false};
};

int HeldCollect(void* context, const CollectJob&, std::vector<nv_reading_t>* out) {
  HeldCollection* h = static_cast<HeldCollection*>(context);
  h->started.store(true);
  for (int i = 0; i < 60000 && !h->answered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  h->sawAnswer.store(h->answered.load());
  nv_reading_t r;
  r.value = 1;
  out->push_back(r);
  return 0;
}

TEST_P(SerialCollection, OtherThreadsReachTheDatabaseWhileACollectionRuns) {
  const int64_t did = Db().AddDevice("held-host", "127.0.0.1");
  Db().AddSensor(did, Db().AddType("heldm", "held_value", "Held value"), 60);
  HeldCollection held;
  CLocalProbe& p = Probe();
  p.Registry().RegisterCollector("heldm", HeldCollect, &held, 0);
  p.SetCollectDispatch(RunCollector, &p.Registry());
  int64_t devices = -1;
  std::thread request([&] {
    for (int i = 0; i < 60000 && !held.started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // What a status request does: statements on the probe's connection.
    CDBU::SelectFirstInt64(Db().Db(), "SELECT COUNT(*) FROM nrvn_s_device", &devices);
    held.answered.store(true);
  });
  const std::string out = Cycle(kNow);
  request.join();
  EXPECT_TRUE(held.sawAnswer.load()) << "the request waited for the collection to end";
  EXPECT_EQ(1, devices);
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 1 due, 1 ok, 0 err")) << out;
}

NV_ENGINE_DIALECTS(SerialCollection);

}  // namespace
