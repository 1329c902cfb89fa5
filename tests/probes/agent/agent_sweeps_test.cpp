// The probe's sweep request and the gate that drops discovery commands
// while the central has paused the probe.
#include <gtest/gtest.h>

#include "probes/agent/plan_sink.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/sweeps.h"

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
