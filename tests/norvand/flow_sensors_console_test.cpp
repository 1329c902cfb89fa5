// The flow sensors in a running norvand, in a loopback-only namespace: a
// device whose flows were ingested before the start reads one value per
// interface after the first cycle; a device at 127.0.0.1 is fed minute after
// minute by NetFlow v9 datagrams built with scapy, sent to the console's
// listener and to nfcapd alike, and once the five minutes are whole its
// bits per second and percent of speed are nfdump's input bytes of those
// minutes × 8 / 300 and their share of the interfaces' speeds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "flows/flow_store.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using FlowSensorsConsoleTest = nvtest::ConsolePollFixture;

constexpr int kOraclePort = 9995;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct OracleFlow {
  uint32_t inIf = 0;
  int64_t bytes = 0;
  int64_t start = 0;  // Unix seconds
};

// Every flow nfcapd wrote, as nfdump lists it: input interface, bytes and
// start time (read in UTC).
std::vector<OracleFlow> OracleFlows(const std::string& dir) {
  std::vector<OracleFlow> flows;
  std::istringstream in(Shell("TZ=UTC nfdump -R '" + dir + "' -q -N -o 'fmt:%in %byt %ts' 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    OracleFlow f;
    std::tm tm{};
    char date[64] = {0};
    long long bytes = 0;
    if (sscanf(line.c_str(), "%u %lld %63[0-9: -]", &f.inIf, &bytes, date) != 3) continue;
    if (!strptime(date, "%Y-%m-%d %H:%M:%S", &tm)) continue;
    f.bytes = bytes;
    f.start = timegm(&tm);
    flows.push_back(f);
  }
  return flows;
}

// nfdump's input bytes of the interface in the five whole minutes before
// the minute of t: what a reading at t sums.
int64_t WindowBytes(const std::vector<OracleFlow>& flows, uint32_t inIf, int64_t t) {
  const int64_t to = t - t % 60;
  int64_t sum = 0;
  for (const OracleFlow& f : flows) {
    if (f.inIf == inIf && f.start >= to - 300 && f.start < to) sum += f.bytes;
  }
  return sum;
}

// The values of one instance's series of the device's sensor of that type,
// by sample time.
std::map<int64_t, double> Series(CTsdbDeviceStore* store, const std::string& code, const std::string& instance) {
  std::map<int64_t, double> out;
  std::vector<std::string> names;
  for (const std::string& n : store->MetricNames()) {
    if (n == code + ":" + instance) names.push_back(n);
  }
  if (names.size() != 1) return out;
  TsdbQueryResult series;
  store->Query(&series, 0, std::numeric_limits<int64_t>::max(), names);
  for (size_t i = 0; i < series.timestamps.size() && !series.values.empty(); ++i) {
    out[series.timestamps[i]] = series.values[0][i];
  }
  return out;
}

std::string Names(CTsdbDeviceStore* store) {
  std::string out;
  for (const std::string& n : store->MetricNames()) out += n + " ";
  return out;
}

void AddInterface(CDBU* db, int64_t did, int index, int64_t speed) {
  const std::string sql = "INSERT INTO nrvn_s_device_interface (did, if_index, ifname, if_alias, speed_bps) VALUES (" +
                          std::to_string(did) + ", " + std::to_string(index) + ", 'if" + std::to_string(index) +
                          "', '', " + std::to_string(speed) + ")";
  ASSERT_GE(db->Update(sql.c_str(), -1), 0) << db->LastErrorText();
}

TEST_F(FlowSensorsConsoleTest, IngestedAndExportedFlowsAreReadPerInterface) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t router = AddDevice("router", "127.0.0.1");
  ASSERT_NO_FATAL_FAILURE(AddInterface(db_.get(), router, 3, 100000000));
  ASSERT_NO_FATAL_FAILURE(AddInterface(db_.get(), router, 7, 1000000000));
  AddSensor(router, "flow_if_in_bps", "", 30);
  AddSensor(router, "flow_if_in_util", "", 30);
  const int64_t stored = AddDevice("stored", "127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(AddInterface(db_.get(), stored, 5, 1000000));
  AddSensor(stored, "flow_if_in_bps", "", 30);
  AddSensor(stored, "flow_if_in_util", "", 30);

  // 150,000 bytes into interface 5 of 127.0.0.2 two minutes ago, through
  // the store's ingest, written before the service starts.
  {
    FlowStore store;
    ASSERT_EQ(0, store.Open((home_ / "flows.db").string()));
    const int64_t now = static_cast<int64_t>(time(nullptr));
    FlowRecord r;
    r.exporter_ip = "127.0.0.2";
    r.src = "10.5.0.1";
    r.dst = "10.6.0.1";
    r.proto = 17;
    r.dst_port = 53;
    r.in_if = 5;
    r.bytes = 150000;
    r.packets = 100;
    r.ts_unix = now - now % 60 - 120;
    ASSERT_EQ(0, store.AddRecord(r, 0));
    ASSERT_GT(store.Flush(now), 0);
    store.Close();
  }

  const std::string oracle = (home_ / "oracle").string();
  std::filesystem::create_directories(oracle);
  int64_t minute = 0;
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    const std::string oracleLog = (home_ / "nfcapd.log").string();
    const std::string pidFile = (home_ / "nfcapd.pid").string();
    ASSERT_EQ(0, system(("nfcapd -w '" + oracle + "' -p " + std::to_string(kOraclePort) + " -b 127.0.0.1 > '" +
                         oracleLog + "' 2>&1 & echo $! > '" + pidFile + "'")
                            .c_str()));
    // nfcapd ends with the test, also when an assertion below returns early
    struct EndOracle {
      std::string pidFile;
      bool ended = false;
      ~EndOracle() {
        int pid = 0;
        std::ifstream(pidFile) >> pid;
        if (!ended && pid > 0) kill(pid, SIGTERM);
      }
    } endOracle{pidFile};
    ASSERT_TRUE(WaitFor([&] { return nvtest::Slurp(oracleLog); }, "Startup")) << nvtest::Slurp(oracleLog);
    // the minute the datagrams are sent in and the four before it, each
    // stamped 10 s into its minute
    const std::string sent = Shell("/usr/bin/python3 '" + nvtest::SourceFile("tests/norvand/send_netflow_v9.py") +
                                   "' 2055 " + std::to_string(kOraclePort) + " 2>&1");
    minute = atoll(sent.c_str());
    ASSERT_GT(minute, 0) << sent;
    // a cycle of the next minute, when all five are whole
    ASSERT_TRUE(WaitFor([&] { return std::string(time(nullptr) >= minute + 62 ? "next" : ""); }, "next"));
    const int seen = PollCycles();
    ASSERT_TRUE(WaitFor([&] { return std::string(PollCycles() >= seen + 1 ? "done" : ""); }, "done")) << Log();
    StopWithCtrlC();
    std::ifstream pid(pidFile);
    int nfcapd = 0;
    pid >> nfcapd;
    ASSERT_GT(nfcapd, 0);
    kill(nfcapd, SIGTERM);
    endOracle.ended = true;
    // nfcapd writes its file as it ends
    for (int i = 0; i < 3000 && nvtest::Slurp(oracleLog).find("Terminating nfcapd") == std::string::npos; ++i) {
      usleep(20000);
    }
    ASSERT_NE(std::string::npos, nvtest::Slurp(oracleLog).find("Terminating nfcapd")) << nvtest::Slurp(oracleLog);
  });
  const std::vector<OracleFlow> flows = OracleFlows(oracle);
  ASSERT_EQ(10u, flows.size()) << Shell("TZ=UTC nfdump -R '" + oracle + "' -q -N -o 'fmt:%in %byt %ts' 2>&1");
  // all five minutes lie in the window of a reading of the next minute
  for (uint32_t index : {3u, 7u}) {
    int64_t all = 0;
    for (const OracleFlow& f : flows) all += f.inIf == index ? f.bytes : 0;
    EXPECT_EQ(all, WindowBytes(flows, index, minute + 60)) << index;
  }

  const std::string log = Log();
  EXPECT_EQ(std::string::npos, log.find("'flow' collector")) << log;
  CTsdbStoreSet stores((home_ / "tsdb").string());

  // the stored device: after the first cycle, 150,000 × 8 / 300 bit/s, 0.4 %
  CTsdbDeviceStore* s = stores.GetOrOpen(static_cast<uint32_t>(stored));
  ASSERT_NE(nullptr, s);
  const std::map<int64_t, double> sb = Series(s, "flow_if_in_bps", "5"), su = Series(s, "flow_if_in_util", "5");
  ASSERT_FALSE(sb.empty()) << Names(s) << log;
  ASSERT_FALSE(su.empty()) << Names(s);
  EXPECT_DOUBLE_EQ(4000, sb.begin()->second);
  EXPECT_DOUBLE_EQ(0.4, su.begin()->second);

  // the router: every reading after the five minutes, against nfdump's
  // bytes of its window (the five minutes unless a loaded machine let the
  // cycle slip into a later minute)
  CTsdbDeviceStore* r = stores.GetOrOpen(static_cast<uint32_t>(router));
  ASSERT_NE(nullptr, r);
  const std::map<uint32_t, int64_t> speeds = {{3, 100000000}, {7, 1000000000}};
  for (const auto& [index, speed] : speeds) {
    const std::string instance = std::to_string(index);
    int checked = 0;
    for (const auto& [t, v] : Series(r, "flow_if_in_bps", instance)) {
      if (t < minute + 60) continue;
      EXPECT_DOUBLE_EQ(static_cast<double>(WindowBytes(flows, index, t)) * 8 / 300, v) << instance << " at " << t;
      ++checked;
    }
    for (const auto& [t, v] : Series(r, "flow_if_in_util", instance)) {
      if (t < minute + 60) continue;
      const double bps = static_cast<double>(WindowBytes(flows, index, t)) * 8 / 300;
      EXPECT_NEAR(bps * 100 / static_cast<double>(speed), v, 1e-9) << instance << " at " << t;
      ++checked;
    }
    EXPECT_GE(checked, 2) << instance << ": " << Names(r) << "\n" << log;
  }
}

}  // namespace
