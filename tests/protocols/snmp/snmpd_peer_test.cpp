// The engine against net-snmp's snmpd: GET, GETNEXT and GETBULK walks and
// SNMPv3 for all seven users give the OIDs, kinds and values the net-snmp
// tools see; wrong credentials and closed ports fail.
#include <gtest/gtest.h>

#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using snmptest::AgentEnv;
using snmptest::ToolRow;

const OidArcs kSystem = {1, 3, 6, 1, 2, 1, 1};
const OidArcs kIfTable = {1, 3, 6, 1, 2, 1, 2, 2};

std::string Target(const AgentEnv& env) { return env.host + ":" + std::to_string(env.port); }

// Same OIDs and kinds in the same order; same values where they cannot move
// between the two walks (texts, integers, OIDs).
void ExpectSameRows(const SnmpVarbindList& ours, const std::vector<ToolRow>& tool) {
  ASSERT_EQ(ours.size(), tool.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(FormatOid(ours[i].name), tool[i].oid) << i;
    EXPECT_EQ(ours[i].kind, tool[i].kind) << tool[i].oid;
    if (ours[i].kind == snmp_varbind_t::kInteger) {
      EXPECT_EQ(std::to_string(ours[i].number), tool[i].value);
    }
    if (ours[i].kind == snmp_varbind_t::kOid) {
      EXPECT_EQ("." + FormatOid(ours[i].oid), tool[i].value);
    }
    if (ours[i].kind == snmp_varbind_t::kOctetString && tool[i].value.size() > 1 && tool[i].value[0] == '"') {
      EXPECT_EQ("\"" + ours[i].text + "\"", tool[i].value);
    }
  }
}

class SnmpdPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    NV_REQUIRE_SNMPD(env_);
    if (!snmptest::ToolsPresent()) {
      if (snmptest::InCi()) FAIL() << "the net-snmp tools are missing under CI";
      GTEST_SKIP() << "no net-snmp tools";
    }
  }
  std::string V2c(const std::string& tool) const { return tool + " -v2c -c " + env_.community + " " + Target(env_); }
  AgentEnv env_;
};

TEST_F(SnmpdPeer, V2cGetMatchesSnmpget) {
  SnmpVarbindList out;
  ASSERT_EQ(SnmpGet(env_.host, env_.port, env_.community.c_str(), 1500,
                    {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {1, 3, 6, 1, 2, 1, 1, 2, 0}, {1, 3, 6, 1, 2, 1, 1, 9, 9, 9}}, &out),
            0);
  auto tool = snmptest::RunTool(V2c("snmpget") + " .1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.2.0 .1.3.6.1.2.1.1.9.9.9");
  ExpectSameRows(out, tool);
  EXPECT_EQ(out[2].kind, snmp_varbind_t::kNoSuch);
}

TEST_F(SnmpdPeer, V2cWalksOfSystemGroupAndIfTableMatchSnmpbulkwalk) {
  for (const OidArcs& root : {kSystem, kIfTable}) {
    auto tool = snmptest::RunTool(V2c("snmpbulkwalk") + " -Cr25 ." + FormatOid(root));
    ASSERT_FALSE(tool.empty());
    SnmpVarbindList bulk, next;
    EXPECT_EQ(SnmpBulkWalk(env_.host, env_.port, env_.community.c_str(), 1500, root, 10000, 25, &bulk, 0),
              static_cast<int>(tool.size()));
    ExpectSameRows(bulk, tool);
    EXPECT_EQ(SnmpWalk(env_.host, env_.port, env_.community.c_str(), 1500, root, 10000, &next, 0),
              static_cast<int>(tool.size()));
    ExpectSameRows(next, tool);
  }
}

TEST_F(SnmpdPeer, BulkWalkStopsAtTheRowMaximum) {
  SnmpVarbindList rows;
  EXPECT_EQ(SnmpBulkWalk(env_.host, env_.port, env_.community.c_str(), 1500, kIfTable, 5, 10, &rows, 0), 5);
  EXPECT_EQ(rows.size(), 5u);
  SnmpVarbindList none;
  EXPECT_EQ(SnmpWalk(env_.host, env_.port, env_.community.c_str(), 1500, kIfTable, 0, &none, 0), 0);
}

TEST_F(SnmpdPeer, RestrictedViewHidesTheInterfaceTable) {
  SnmpVarbindList rows;
  EXPECT_EQ(SnmpBulkWalk(env_.host, env_.port, env_.sysCommunity.c_str(), 1500, kIfTable, 64, 10, &rows, 0), 0);
  EXPECT_GT(SnmpWalk(env_.host, env_.port, env_.sysCommunity.c_str(), 1500, kSystem, 64, &rows, 0), 0);
}

TEST_F(SnmpdPeer, EveryV3UserGetsAndWalksLikeTheTools) {
  auto v2cSystem = snmptest::RunTool(V2c("snmpbulkwalk") + " -Cr25 .1.3.6.1.2.1.1");
  for (const auto& c : snmptest::V3Users()) {
    SCOPED_TRACE(c.name);
    SnmpUsmParams user = snmptest::UserOf(c, env_.pass);
    char sec[256];
    std::snprintf(sec, sizeof sec, c.toolArgs, env_.pass.c_str(), env_.pass.c_str());
    std::string tool = std::string(" -v3 -u ") + c.name + " " + sec + " " + Target(env_);
    SnmpVarbindList got;
    ASSERT_EQ(SnmpV3Get(env_.host, env_.port, user, 1500, {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {1, 3, 6, 1, 2, 1, 1, 5, 0}},
                        &got),
              0);
    ExpectSameRows(got, snmptest::RunTool("snmpget" + tool + " .1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.5.0"));
    SnmpVarbindList walked;
    auto toolWalk = snmptest::RunTool("snmpbulkwalk" + tool + " .1.3.6.1.2.1.2.2.1.2");
    EXPECT_EQ(SnmpV3Walk(env_.host, env_.port, user, 1500, {1, 3, 6, 1, 2, 1, 2, 2, 1, 2}, 1000, &walked),
              static_cast<int>(toolWalk.size()));
    ExpectSameRows(walked, toolWalk);
  }
}

TEST_F(SnmpdPeer, WrongCredentialsAndClosedPortsFail) {
  SnmpVarbindList out;
  EXPECT_EQ(SnmpGet(env_.host, env_.port, "not-the-community", 300, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 1);
  EXPECT_TRUE(out.empty());

  SnmpUsmParams wrong = snmptest::UserOf(snmptest::V3Users()[6], env_.pass);
  wrong.privPassphrase = "not-the-pass-phrase";
  EXPECT_EQ(SnmpV3Get(env_.host, env_.port, wrong, 500, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), -1);
  wrong = snmptest::UserOf(snmptest::V3Users()[1], "not-the-pass-phrase");
  EXPECT_EQ(SnmpV3Get(env_.host, env_.port, wrong, 500, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), -1);
  SnmpUsmParams unknown;
  unknown.user = "nobody-here";
  EXPECT_EQ(SnmpV3Get(env_.host, env_.port, unknown, 500, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), -1);

  // An authPriv user whose agent-side user only authenticates: the reply
  // would come back at a lower level and must not count.
  SnmpUsmParams upgraded = snmptest::UserOf(snmptest::V3Users()[1], env_.pass);
  upgraded.privProtocol = SnmpUsmParams::kPrivAes128;
  upgraded.privPassphrase = env_.pass;
  EXPECT_EQ(SnmpV3Get(env_.host, env_.port, upgraded, 500, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), -1);

  // A port where nothing listens (the agent's port + 1 is not bound by it).
  EXPECT_EQ(SnmpGet(env_.host, 9, env_.community.c_str(), 300, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 1);
  EXPECT_EQ(SnmpV3Get(env_.host, 9, snmptest::UserOf(snmptest::V3Users()[0], ""), 300, {{1, 3}}, &out), -1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
