// The probe's sweep request, the pushed scopes it keeps (those its
// discovery can expand; the others skipped with a log line) and the gate
// that drops discovery commands while the central has paused the probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "probes/agent/plan_sink.h"
#include "probes/agent/spool/disk_spool.h"
#include "probes/link/probe_envelope.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/sweeps.h"
#include "service/log/log.h"

namespace {

struct CountingSink : IProbeDiscoverySink {
  void OnDiscoveryRequest(const disc_request_msg_t& message) override { labels.push_back(message.run_label); }
  std::vector<std::string> labels;
};

TEST(AgentSweeps, TheSelfSweepIsLabelledWithItsStartAndCoversTheScopes) {
  const disc_request_msg_t r = SelfSweepRequest({"203.0.113.0/24", "198.51.100.0/24"}, 1700000123);
  EXPECT_EQ("self-1700000123", r.run_label);
  ASSERT_EQ(2u, r.entries.size());
  EXPECT_EQ("198.51.100.0/24", r.entries[1].scope);
  EXPECT_TRUE(r.entries[0].methods.empty());
  EXPECT_EQ(64u, r.number);
  EXPECT_EQ(1500u, r.timeout_ms);
  EXPECT_FALSE(r.passive);
}

// Scopes stored before the central checked them reach the probe as they
// were stored: the probe sweeps only those its discovery can expand and
// names each one it skips in its log, its text made safe for one line.
TEST(AgentSweeps, APushedScopeThatIsNoRangeIsSkippedWithALogLine) {
  const std::filesystem::path dir = nvtest::TempDir("agentscopes");
  const std::string log = (dir / "agent.log").string();
  CProbeShipper shipper(nullptr, 1);
  SAgentCfgSink plan(&shipper);
  plan_scope_t scopes[5] = {plan_scope_t_init_zero, plan_scope_t_init_zero, plan_scope_t_init_zero,
                            plan_scope_t_init_zero, plan_scope_t_init_zero};
  scopes[0].value = const_cast<char*>("203.0.113.0/24");
  scopes[1].value = const_cast<char*>("fd00::/8");
  scopes[2].value = const_cast<char*>("10.1.2.3");
  scopes[3].value = const_cast<char*>("lab\n[agent] forged");
  scopes[4].value = const_cast<char*>("198.51.100.7/32");
  config_push_t push = config_push_t_init_zero;
  push.version = 12;
  push.scopes = scopes;
  push.scopes_count = 5;
  ASSERT_EQ(0, LogOpen(log.c_str(), 0, 0));
  EXPECT_EQ(12, plan.Apply(push));
  LogClose();
  EXPECT_EQ((std::vector<std::string>{"203.0.113.0/24", "198.51.100.7/32"}), plan.Scopes());
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  for (const char* skipped : {"fd00::/8", "10.1.2.3", "lab?[agent] forged"}) {
    EXPECT_NE(std::string::npos,
              text.str().find(std::string("[agent] config v12: scope \"") + skipped +
                              "\" skipped: not a network range (a.b.c.d/n) the discovery can sweep\n"))
        << skipped << "\n" << text.str();
  }
  EXPECT_NE(std::string::npos, text.str().find("config v12 applied: 0 sensor(s), 2 scope(s)")) << text.str();
  std::filesystem::remove_all(dir);
}

TEST(AgentSweeps, ACommandWhilePausedIsDropped) {
  CProbeShipper shipper(nullptr, 1);
  SAgentCfgSink plan(&shipper);
  CountingSink inner;
  SPauseGateDiscSink gate(&inner, &plan);
  disc_request_msg_t command;
  command.run_label = "run-1";
  gate.OnDiscoveryRequest(command);
  plan.paused = true;
  command.run_label = "run-2";
  gate.OnDiscoveryRequest(command);
  plan.paused = false;
  command.run_label = "run-3";
  gate.OnDiscoveryRequest(command);
  EXPECT_EQ((std::vector<std::string>{"run-1", "run-3"}), inner.labels);
  SPauseGateDiscSink ungated(&inner, nullptr);
  ungated.OnDiscoveryRequest(command);
  EXPECT_EQ(3u, inner.labels.size());
}

}  // namespace

namespace {

// The sweep thread over a plan with a scope: that scope is swept at once
// and its finding, labelled "self-<start>", goes through the shipper.
TEST(AgentSweeps, APlanWithScopesSweepsThoseAtOnce) {
  std::string why;
  const std::filesystem::path dir = nvtest::TempDir("agentsweep");
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CDiskSpool spool((dir / "spool").string(), 0);
        CProbeShipper shipper(&spool, 1);
        SAgentCfgSink plan(&shipper);
        plan.scopes = {"127.0.0.1/32"};
        CProbeDiscoveryService discovery(&shipper, "probe-guid", "", "public", "", "", "");
        std::atomic<bool> stop{false};
        const int64_t started = time(nullptr);
        std::thread sweep(AgentSweepLoop, agent_sweep_args_t{&stop, &plan, &discovery});
        std::string label;
        uint32_t targets = 0;
        for (int i = 0; i < 600 && label.empty(); ++i) {
          std::vector<spool_record_t> records;
          spool.Sync();  // every record on disk: all of them are read
          spool.ReadBatch(0, 100, &records);
          for (const spool_record_t& r : records) {
            probe_envelope_t e;
            if (DecodeEnvelope(r.data.data(), r.data.size(), &e) != 0) continue;
            if (e.which_body == kBodyDiscFinding && e.body.disc_finding && e.body.disc_finding->request_id) {
              label = e.body.disc_finding->request_id;
              if (e.body.disc_finding->counters) targets = e.body.disc_finding->counters->targets;
            }
            ReleaseEnvelope(&e);
          }
          if (label.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const int64_t found = time(nullptr);
        stop = true;
        discovery.RaiseStopCounter();
        sweep.join();
        ASSERT_EQ(0u, label.rfind("self-", 0)) << label;
        const int64_t at = atoll(label.c_str() + 5);
        EXPECT_GE(at, started);
        EXPECT_LE(at, found) << "the sweep's own start, however late its thread ran";
        EXPECT_EQ(1u, targets);
      },
      &why);
  std::filesystem::remove_all(dir);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
