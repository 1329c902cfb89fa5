// Every failure of the "snmp" collector against net-snmp's snmpd publishes a
// reason sentence that names what went wrong: a community the agent does not
// accept, a port nobody listens on, an object or table the agent lacks, an
// SNMPv3 user it does not know or a wrong pass phrase; a working sensor
// publishes no failure.
#include <gtest/gtest.h>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/snmp/snmp_v3.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

struct ReasonCase {
  const char* name;
  const char* oid;
  int walk;
  const char* community;  // "full", "nohc", "wrong" or "" for SNMPv3
  const char* v3User;     // SNMPv3 user, "" for v2c
  bool wrongPass;
  bool closedPort;
  const char* reasonStart;  // the reason's first words
  const char* reasonHas;    // and a part of it that says why
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class SnmpFailureReasons : public ::testing::TestWithParam<ReasonCase> {
 protected:
  void SetUp() override { NV_REQUIRE_SNMPD(env_); }
  snmptest::AgentEnv env_;
};

TEST_P(SnmpFailureReasons, TheNoteSaysWhy) {
  const ReasonCase& c = GetParam();
  SnmpV3ForgetKeptEngines();
  SnmpPollSettings cfg;
  cfg.port = c.closedPort ? snmptest::ClosedUdpPort() : env_.port;
  cfg.timeoutMs = 400;
  CollectJob job;
  job.method = "snmp";
  job.address = env_.host;
  job.oid = c.oid;
  job.walk = c.walk;
  const std::string which = c.community;
  job.community = which == "full" ? env_.community : which == "nohc" ? env_.nohcCommunity : "nv-not-a-community";
  if (*c.v3User) {
    job.v3_user = c.v3User;
    job.v3_auth = SnmpUsmParams::kAuthSha1;
    job.v3_apass = c.wrongPass ? "not-the-pass-phrase" : env_.pass;
  }
  std::vector<nv_reading_t> readings;
  ClearCollectNote();
  const int rc = CollectSnmp(&cfg, job, &readings);
  CollectNote note;
  TakeCollectNote(&note);
  EXPECT_EQ(-1, rc);
  EXPECT_TRUE(readings.empty());
  EXPECT_EQ(CollectNote::kFailed, note.code);
  EXPECT_EQ(0u, note.reason.find(c.reasonStart)) << note.reason;
  EXPECT_NE(std::string::npos, note.reason.find(c.reasonHas)) << note.reason;
  EXPECT_NE(std::string::npos, note.reason.find(env_.host)) << note.reason;
}

const ReasonCase kCases[] = {
    {"CommunityNotAccepted", "1.3.6.1.2.1.1.3.0", 0, "wrong", "", false, false, "No answer from the SNMP agent at",
     "within the time-out of 400 ms"},
    {"NobodyListens", "1.3.6.1.2.1.1.3.0", 0, "full", "", false, true, "Refused: the SNMP agent at",
     "ICMP port unreachable"},
    {"NobodyListensToAWalk", "1.3.6.1.2.1.2.2.1.10", 1, "full", "", false, true, "Refused: the SNMP agent at",
     "nothing listens"},
    {"NoSuchObject", "1.3.6.1.2.1.1.9.9.9", 0, "full", "", false, false, "No such object:", "noSuchObject"},
    {"NoSuchTable", "1.3.6.1.4.1.99999.1", 1, "full", "", false, false, "No such object:", "has no rows under"},
    {"TableOutsideTheView", "1.3.6.1.2.1.31.1.1.1.6", 1, "nohc", "", false, false, "No such object:",
     "view hides it"},
    {"UnknownV3User", "1.3.6.1.2.1.1.3.0", 0, "", "nvnobody", false, false, "Refused by the SNMP agent at",
     "authentication failed: the agent knows no such user"},
    {"WrongV3PassPhrase", "1.3.6.1.2.1.1.3.0", 0, "", "nvsha", true, false, "Refused by the SNMP agent at",
     "authentication failed: wrong authentication pass phrase"},
};

INSTANTIATE_TEST_SUITE_P(Snmpd, SnmpFailureReasons, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& i) { return std::string(i.param.name); });

TEST(SnmpFailureReasonsOk, AWorkingGetAndWalkPublishNoFailure) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  SnmpPollSettings cfg;
  cfg.port = env.port;
  for (int walk : {0, 1}) {
    CollectJob job;
    job.method = "snmp";
    job.address = env.host;
    job.oid = walk ? "1.3.6.1.2.1.2.2.1.10" : "1.3.6.1.2.1.1.3.0";
    job.walk = walk;
    job.community = env.community;
    std::vector<nv_reading_t> readings;
    ClearCollectNote();
    EXPECT_EQ(0, CollectSnmp(&cfg, job, &readings)) << walk;
    CollectNote note;
    TakeCollectNote(&note);
    EXPECT_FALSE(readings.empty());
    EXPECT_EQ(0, note.code) << note.reason;
    EXPECT_EQ("", note.reason);
  }
}

}  // namespace
