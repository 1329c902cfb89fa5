// A console run polls an ifHCInOctets walk sensor of 127.0.0.1 against snmpd
// on port 161 in its own loopback-only namespace, with the community of
// [probeinfo] snmpcommunity: the first cycle keeps the counter of each
// interface and stores nothing, the second stores the per-second rate (in
// bits) of each interface in the time-series store and writes it back.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using ConsolePollSnmpTest = nvtest::ConsolePollFixture;

// The counter sample "<instance>:c=<counter>,t=<time>" of the state text.
bool Sample(const std::string& state, const std::string& instance, double* counter, int64_t* time) {
  const std::string head = instance + ":c=";
  if (state.rfind(head, 0) != 0) return false;
  const size_t t = state.find(",t=");
  if (t == std::string::npos) return false;
  *counter = strtod(state.c_str() + head.size(), nullptr);
  *time = strtoll(state.c_str() + t + 3, nullptr, 10);
  return true;
}

TEST_F(ConsolePollSnmpTest, AnIfHcInOctetsWalkStoresPerSecondRatesAfterTwoCycles) {
  NV_NEED_PROGRAM(snmpd, "snmpd");
  const std::string community = "nv-console-" + std::to_string(getpid());
  WriteConfig([&](CNVConfig& c) { c.snmpcommunity.Assign(community.data(), static_cast<int32_t>(community.size())); });
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  const int64_t did = AddDevice("agent", "127.0.0.1");
  const int64_t dpid = AddSensor(did, "if_hc_in_octets", "", 30);
  const std::string stateSql = "SELECT rate_state FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid);
  std::string firstState;

  InNamespace([&] {
    CScratchDir dir;
    std::ofstream(dir.Path() + "/snmpd.conf") << "agentaddress udp:127.0.0.1:161\nrocommunity " << community
                                              << " default\n";
    setenv("SNMP_PERSISTENT_DIR", dir.Path().c_str(), 1);
    CPeerProcess agent;
    const bool started = agent.Start({snmpd, "-f", "-C", "-c", dir.Path() + "/snmpd.conf", "-Lo"}, dir.Path() + "/log");
    unsetenv("SNMP_PERSISTENT_DIR");
    ASSERT_TRUE(started);
    const std::string probe =
        "snmpget -v2c -c " + community + " -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1";
    ASSERT_TRUE(WaitUntil([&] { return system(probe.c_str()) == 0; }, 5000)) << agent.Log();
    RunCycles(2, [&](int cycle) {
      if (cycle == 1) firstState = dbtest::Rows(db_.get(), stateSql).at(0);
    });
  });

  // The namespace has loopback only: interface 1, "lo".
  double c1 = 0, c2 = 0;
  int64_t t1 = 0, t2 = 0;
  ASSERT_TRUE(Sample(firstState, "1", &c1, &t1)) << firstState;
  const std::string secondState = dbtest::Rows(db_.get(), stateSql).at(0);
  ASSERT_TRUE(Sample(secondState, "1", &c2, &t2)) << secondState;
  ASSERT_GT(t2, t1);
  ASSERT_GT(c2, c1);  // the polls themselves crossed loopback
  const double rate = (c2 - c1) * 8 / static_cast<double>(t2 - t1);
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find(" due, 1 ok, 0 err (0 WMI timeouts), 0 sample(s)")) << log;
  EXPECT_NE(std::string::npos, log.find(" due, 1 ok, 0 err (0 WMI timeouts), 1 sample(s)")) << log;
  const std::string written = Written("if_hc_in_octets");
  ASSERT_EQ(0u, written.find("ok|")) << written;
  EXPECT_NEAR(rate, strtod(written.c_str() + 3, nullptr), 0.05 + rate * 1e-3) << written;
  // A throughput sensor reports the sum of its instances.
  EXPECT_NE(std::string::npos, written.find(" (Total)|1")) << written;

  CTsdbStoreSet stores((home_ / "tsdb").string());
  CTsdbDeviceStore* store = stores.GetOrOpen(static_cast<uint32_t>(did));
  ASSERT_NE(nullptr, store);
  // One value series, of the sensor's one instance, with the rate at the
  // second cycle's time.
  std::vector<std::string> names;
  for (const std::string& n : store->MetricNames()) {
    if (n.rfind("if_hc_in_octets:", 0) == 0) names.push_back(n);
  }
  ASSERT_EQ(1u, names.size());
  TsdbQueryResult series;
  store->Query(&series, 0, std::numeric_limits<int64_t>::max(), names);
  ASSERT_EQ(1u, series.timestamps.size());
  EXPECT_EQ(t2, series.timestamps[0]);
  ASSERT_EQ(1u, series.values.size());
  EXPECT_DOUBLE_EQ(rate, series.values[0][0]);
}

}  // namespace
