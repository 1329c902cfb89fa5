// Five devices, each a net-snmp snmpd on port 161 of its own loopback
// address in a network namespace of the test's own, polled through the pool
// with the SNMP batch hook: one agent hangs (stopped), and its sensors each
// fail after their own time-out with the reason they get alone, after one
// datagram each, while the other devices read what their sensors read
// alone; the hung agent's late answers, once it runs again, count for
// nothing; an agent restarted under a new engine ID is discovered again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collector_registry.h"
#include "poll/pool/poll_pool.h"
#include "protocols/snmp/snmp_batch_collector.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/snmp/snmp_requests.h"
#include "tests/protocols/snmp/snmp_test_agent.h"
#include "tests/service/netns_fixture.h"

// A named namespace: the unity build joins this file with the other SNMP tests.
namespace snmp_get_flight_agents {

const char kCommunity[] = "nvflight";
const char kPass[] = "nvflight-pass-phrase";
const OidArcs kInPkts = {1, 3, 6, 1, 2, 1, 11, 1, 0};  // snmpInPkts

// One snmpd on udp:<address>:161 under its own folder.
class CNetnsSnmpd {
 public:
  CNetnsSnmpd(const std::filesystem::path& dir, std::string address, std::string engineId)
      : dir_(dir), address_(std::move(address)), engineId_(std::move(engineId)) {}
  ~CNetnsSnmpd() { Stop(); }
  CNetnsSnmpd(const CNetnsSnmpd&) = delete;
  CNetnsSnmpd& operator=(const CNetnsSnmpd&) = delete;

  const std::string& Address() const { return address_; }

  // Starts the agent (fresh persistent state) and waits until it answers.
  bool Start() { return Launch() && Ready(); }
  // Starts the agent without waiting for it.
  bool Launch() {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "persist");
    std::ofstream(dir_ / "snmpd.conf") << "agentaddress udp:" << address_ << ":161\n"
                                       << "engineID " << engineId_ << "\n"
                                       << "rocommunity " << kCommunity << " default\n"
                                       << "createUser nvshaaes SHA \"" << kPass << "\" AES \"" << kPass << "\"\n"
                                       << "rouser nvshaaes priv\n";
    const std::string d = dir_.string();
    const std::string cmd = "SNMP_PERSISTENT_DIR=" + d + "/persist snmpd -f -C -c " + d + "/snmpd.conf -Lf " + d +
                            "/log </dev/null >/dev/null 2>&1 & echo $!";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return false;
    if (fscanf(f, "%d", &pid_) != 1) pid_ = 0;
    pclose(f);
    return pid_ > 0;
  }
  // Waits (bounded) until the agent answers.
  bool Ready() const {
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      SnmpVarbindList out;
      if (SnmpGet(address_, 161, kCommunity, 200, {kInPkts}, &out) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Running()) kill(pid_, SIGKILL);
    pid_ = 0;
  }
  // Alive and not a zombie (the agent is no child of this process: the
  // shell that started it has gone, and its new parent reaps it).
  bool Running() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }
  void Pause() { kill(pid_, SIGSTOP); }
  void Resume() { kill(pid_, SIGCONT); }
  void SetEngineId(const std::string& id) { engineId_ = id; }
  // The agent's count of datagrams received, this request's included; -1
  // when it does not answer.
  int64_t InPackets() const {
    SnmpVarbindList out;
    if (SnmpGet(address_, 161, kCommunity, 3000, {kInPkts}, &out) != 0 || out.empty()) return -1;
    return out[0].number;
  }

 private:
  std::filesystem::path dir_;
  std::string address_;
  std::string engineId_;
  int pid_ = 0;
};

// Values that stand still: ipForwarding, ipDefaultTTL, ifNumber,
// snmpEnableAuthenTraps.
const char* const kSensorOids[] = {"1.3.6.1.2.1.4.1.0", "1.3.6.1.2.1.4.2.0", "1.3.6.1.2.1.2.1.0",
                                   "1.3.6.1.2.1.11.30.0"};

struct Fleet {
  std::vector<CollectJob> jobs;
  std::vector<std::vector<int32_t>> groups;
  std::vector<int64_t> keys;
};

// Four GET sensors per agent, one group per device; the fourth device
// reads with an SNMPv3 user.
Fleet MakeFleet(const std::vector<std::unique_ptr<CNetnsSnmpd>>& agents) {
  Fleet f;
  for (size_t d = 0; d < agents.size(); ++d) {
    f.groups.emplace_back();
    f.keys.push_back(static_cast<int64_t>(d + 1) * 65536);
    for (const char* oid : kSensorOids) {
      CollectJob job;
      job.method = "snmp";
      job.did = static_cast<int64_t>(d + 1);
      job.dpid = static_cast<int64_t>(f.jobs.size() + 1);
      job.address = agents[d]->Address();
      job.oid = oid;
      if (d == 3) {
        job.v3_user = "nvshaaes";
        job.v3_auth = SnmpUsmParams::kAuthSha1;
        job.v3_apass = kPass;
        job.v3_priv = SnmpUsmParams::kPrivAes128;
        job.v3_ppass = kPass;
      } else {
        job.community = kCommunity;
      }
      f.groups.back().push_back(static_cast<int32_t>(f.jobs.size()));
      f.jobs.push_back(job);
    }
  }
  return f;
}

struct Alone {
  int rc = 0;
  std::vector<nv_reading_t> readings;
  CollectNote note;
};

Alone CollectAlone(SnmpPollSettings* cfg, const CollectJob& job) {
  Alone a;
  ClearCollectNote();
  a.rc = CollectSnmp(cfg, job, &a.readings);
  TakeCollectNote(&a.note);
  return a;
}

void ExpectSame(const PollResult& r, const Alone& a, const std::string& what) {
  EXPECT_EQ(r.finished, 1) << what;
  EXPECT_EQ(r.rc, a.rc) << what;
  EXPECT_EQ(r.note.code, a.note.code) << what;
  EXPECT_EQ(r.note.reason, a.note.reason) << what;
  ASSERT_EQ(r.readings.size(), a.readings.size()) << what;
  for (size_t k = 0; k < a.readings.size(); ++k) EXPECT_EQ(r.readings[k].value, a.readings[k].value) << what;
}

void Body(const std::filesystem::path& dir) {
  std::vector<std::unique_ptr<CNetnsSnmpd>> agents;
  for (int i = 2; i <= 6; ++i) {
    agents.push_back(std::make_unique<CNetnsSnmpd>(dir / std::to_string(i), "127.0.0." + std::to_string(i),
                                                   "nvflight" + std::to_string(i)));
    ASSERT_TRUE(agents.back()->Launch()) << "snmpd on 127.0.0." << i;
  }
  for (const auto& agent : agents) ASSERT_TRUE(agent->Ready()) << "snmpd on " << agent->Address();
  CNetnsSnmpd& hung = *agents[4];
  SnmpPollSettings cfg;
  cfg.timeoutMs = 300;
  CCollectorRegistry registry;
  registry.RegisterCollector("snmp", CollectSnmp, &cfg, 0);
  registry.SetBatchCollector("snmp", CollectSnmpBatch);
  const Fleet fleet = MakeFleet(agents);
  CPollPool pool;
  pool.SetSize(3);
  auto dispatch = [&] {
    std::vector<PollResult> results(fleet.jobs.size());
    pool.Dispatch(fleet.groups, fleet.jobs, &results, RunCollector, &registry, nullptr, &fleet.keys, 0, nullptr,
                  RunBatchCollector, &registry);
    return results;
  };

  const int64_t before = hung.InPackets();
  ASSERT_GT(before, 0);
  hung.Pause();
  const std::vector<PollResult> first = dispatch();
  for (size_t i = 0; i < fleet.jobs.size(); ++i) {
    const CollectJob& job = fleet.jobs[i];
    ExpectSame(first[i], CollectAlone(&cfg, job), job.address + " " + job.oid);
    if (job.address == hung.Address()) {
      EXPECT_EQ(first[i].rc, -1);
      EXPECT_EQ(first[i].note.reason.rfind("No answer from the SNMP agent at 127.0.0.6 (UDP port 161) within the "
                                           "time-out of 300 ms",
                                           0),
                0u)
          << first[i].note.reason;
    } else {
      EXPECT_EQ(first[i].rc, 0) << job.address + " " + job.oid;
    }
  }
  // Each of its GETs sent once by the pool and once alone, and the count's
  // own request: nothing was sent again.
  hung.Resume();
  EXPECT_EQ(hung.InPackets(), before + 2 * 4 + 1);

  // Its late answers reach the workers' sockets now; they answer nothing
  // of the next cycle. An agent restarted under another engine ID is found
  // again by its SNMPv3 sensors.
  agents[3]->Stop();
  agents[3]->SetEngineId("nvflight5-restarted");
  ASSERT_TRUE(agents[3]->Start());
  const std::vector<PollResult> second = dispatch();
  for (size_t i = 0; i < fleet.jobs.size(); ++i) {
    const CollectJob& job = fleet.jobs[i];
    EXPECT_EQ(second[i].rc, 0) << job.address + " " + job.oid << ": " << second[i].note.reason;
    ExpectSame(second[i], CollectAlone(&cfg, job), job.address + " " + job.oid);
    // The same value wherever it is read (every agent has the same tables).
    ASSERT_EQ(second[i].readings.size(), 1u) << job.address + " " + job.oid;
    EXPECT_EQ(second[i].readings[0].value, second[i % 4].readings[0].value) << job.address + " " + job.oid;
  }
  pool.StopWorkers();
}

TEST(SnmpGetFlightAgents, AHungAgentAmongAnsweringOnesCostsOnlyItsOwnSensors) {
  if (system("command -v snmpd >/dev/null 2>&1") != 0) {
    if (snmptest::InCi()) FAIL() << "snmpd is not installed under CI";
    GTEST_SKIP() << "needs snmpd";
  }
  char tmpl[] = "/tmp/nv-snmp-flight.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  std::string why;
  if (!RunInPrivateNetns("", [&] { Body(dir); }, &why)) {
    std::filesystem::remove_all(dir);
    NV_SKIP_OR_FAIL(why);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace snmp_get_flight_agents
