// Credential tests, the reachability probe and the sensor diagnosis against
// snmpd with a full, a system-only and an ifHCInOctets-less view.
#include <gtest/gtest.h>

#include "collectors/mgmt/snmp/snmp_credential_test.h"
#include "collectors/mgmt/snmp/snmp_diagnosis.h"
#include "inventory/credentials/snmp_credential.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

class SnmpChecksPeer : public ::testing::Test {
 protected:
  void SetUp() override { NV_REQUIRE_SNMPD(env_); }
  snmptest::AgentEnv env_;
};

TEST_F(SnmpChecksPeer, CommunityTestClassifiesTheView) {
  SnmpTestResult r;
  TestSnmpCommunity(env_.community, env_.host, &r, env_.port);
  EXPECT_EQ(r.status, "ok");
  EXPECT_GT(r.interfaceRows, 0);
  EXPECT_GT(r.sysUpTime, 0);
  TestSnmpCommunity(env_.sysCommunity, env_.host, &r, env_.port);
  EXPECT_EQ(r.status, "restricted");
  EXPECT_NE(r.message.find("net-snmp 'systemonly'"), std::string::npos);
  TestSnmpCommunity("wrong-community", env_.host, &r, env_.port);
  EXPECT_EQ(r.status, "no_response");
  EXPECT_FALSE(r.reached);
  TestSnmpCommunity(env_.community, "", &r, env_.port);
  EXPECT_EQ(r.message, "Device has no primary address to probe.");
}

TEST_F(SnmpChecksPeer, UserTestAuthenticatesOrReportsNoResponse) {
  SnmpTestResult r;
  TestSnmpV3User(env_.host, "nvshaaes", "SHA", env_.pass, "AES", env_.pass, &r, env_.port);
  EXPECT_EQ(r.status, "ok");
  TestSnmpV3User(env_.host, "nvshaaes", "sha", "wrong-pass-phrase", "aes", "wrong-pass-phrase", &r, env_.port);
  EXPECT_EQ(r.status, "no_response");
  TestSnmpV3User(env_.host, "", "sha", env_.pass, "aes", env_.pass, &r, env_.port);
  EXPECT_EQ(r.message, "No SNMPv3 username set.");
}

TEST_F(SnmpChecksPeer, ProbeGivesOkRefusedAndNoResponse) {
  SnmpCredential cred;
  cred.found = true;
  cred.v3 = true;
  cred.v3Params = FiveStringRecord{"nvmd5des", "MD5", env_.pass, "DES", env_.pass};
  SnmpProbeResult r;
  ProbeSnmpV3(env_.port, env_.host, &cred, "public", 1000, &r);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.v3, 1);
  cred.v3Params.authPass = "not-the-pass-phrase";
  ProbeSnmpV3(env_.port, env_.host, &cred, "public", 500, &r);
  EXPECT_EQ(r.status, "refused");
  // An unknown protocol name is refused without an unauthenticated probe.
  cred.v3Params = FiveStringRecord{"nvnone", "md4", "x", "none", ""};
  ProbeSnmpV3(env_.port, env_.host, &cred, "public", 500, &r);
  EXPECT_EQ(r.status, "refused");

  SnmpCredential v2;
  v2.found = true;
  ProbeSnmpV3(env_.port, env_.host, &v2, env_.community, 500, &r);
  EXPECT_EQ(r.status, "ok");
  ProbeSnmpV3(env_.port, env_.host, nullptr, "wrong-community", 300, &r);
  EXPECT_EQ(r.status, "no_response");
  ProbeSnmpV3(env_.port, "", nullptr, "public", 300, &r);
  EXPECT_EQ(r.status, "no_response");
  EXPECT_EQ(r.elapsedMs, 0);
}

TEST_F(SnmpChecksPeer, DiagnosisVerdictsForEachWayAViewHidesData) {
  struct Case {
    const std::string* community;
    const char* oid;
    bool walk;
    const char* verdict;
  } cases[] = {
      {&env_.community, "1.3.6.1.2.1.2.2.1.10", true, "ok"},
      {&env_.community, "1.3.6.1.2.1.1.5.0", false, "ok"},
      {&env_.community, "1.3.6.1.2.1.1.99.0", false, "oid_excluded"},
      {&env_.nohcCommunity, "1.3.6.1.2.1.31.1.1.1.6", true, "column_excluded"},
      {&env_.sysCommunity, "1.3.6.1.2.1.2.2.1.10", true, "subtree_excluded_or_empty"},
  };
  for (const Case& c : cases) {
    SnmpDiagResult r;
    DiagnoseSnmpV2cSensor(*c.community, env_.host, 1000, c.oid, c.walk, &r, env_.port);
    EXPECT_EQ(r.verdict, c.verdict) << c.oid;
    EXPECT_TRUE(r.answered) << c.oid;
  }
  SnmpDiagResult hc;
  DiagnoseSnmpV2cSensor(env_.nohcCommunity, env_.host, 1000, "1.3.6.1.2.1.31.1.1.1.6", true, &hc, env_.port);
  EXPECT_NE(hc.explanation.find("ifXTable high-capacity counter"), std::string::npos);
  EXPECT_EQ(hc.explanation.find(env_.nohcCommunity), std::string::npos);

  SnmpDiagResult silent;
  DiagnoseSnmpV2cSensor("wrong-community", env_.host, 200, "1.3.6.1.2.1.1.5.0", false, &silent, env_.port);
  EXPECT_EQ(silent.verdict, "no_response");

  SnmpUsmParams user;
  user.user = "monitor";
  SnmpDiagResult v3;
  DiagnoseSnmpV3Sensor(env_.host, user, 200, "1.3.6.1.2.1.1.5.0", false, &v3, env_.port);
  EXPECT_EQ(v3.verdict, "no_response");
  EXPECT_EQ(v3.explanation.rfind("The device isn't answering SNMP with user 'monitor' (no reply).", 0), 0u);
}

TEST(SnmpDiagnosis, EmptyOidIsNoResponseWithoutRequest) {
  SnmpDiagResult r;
  DiagnoseSnmpV2cSensor("public", "127.0.0.1", 100, "", true, &r, 9);
  EXPECT_EQ(r.verdict, "no_response");
  EXPECT_EQ(SnmpDiagVerdictWord(true, 3, false, false), "slow");
  EXPECT_EQ(SnmpDiagExplain("other", "", false, "community"), "No data returned.");
}

}  // namespace
