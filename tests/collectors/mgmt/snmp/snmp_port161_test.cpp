// The checks on their default port 161: snmpd and this test program run
// again inside a loopback-only network namespace the test makes, so nothing
// listens on or is sent to the host's port 161.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "collectors/mgmt/snmp/snmp_credential_test.h"
#include "collectors/mgmt/snmp/snmp_diagnosis.h"
#include "inventory/credentials/snmp_credential.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

const char* kInner = "NV_SNMP_PORT161_INNER";

void InnerChecks() {
  SnmpTestResult t;
  TestSnmpCommunity("nv161full", "127.0.0.1", &t);
  EXPECT_EQ(t.status, "ok");
  TestSnmpCommunity("nv161sys", "127.0.0.1", &t);
  EXPECT_EQ(t.status, "restricted");
  TestSnmpV3User("127.0.0.1", "nv161", "sha", "nv161-pass-phrase", "aes", "nv161-pass-phrase", &t);
  EXPECT_EQ(t.status, "ok");
  SnmpDiagResult d;
  DiagnoseSnmpV2cSensor("nv161full", "127.0.0.1", 1000, "1.3.6.1.2.1.2.2.1.10", true, &d);
  EXPECT_EQ(d.verdict, "ok");
  SnmpCredential cred;
  cred.found = true;
  cred.v3 = true;
  cred.v3Params = FiveStringRecord{"nv161", "SHA", "nv161-pass-phrase", "AES", "nv161-pass-phrase"};
  SnmpProbeResult p;
  ProbeSnmpV3(0, "127.0.0.1", &cred, "public", 0, &p);
  EXPECT_EQ(p.status, "ok");
}

TEST(SnmpPort161, ChecksReachAnAgentOnTheDefaultPort) {
  if (getenv(kInner)) {
    InnerChecks();
    return;
  }
  const bool haveSnmpd = system("command -v snmpd >/dev/null 2>&1") == 0;
  const bool canUnshare = system("unshare -n true >/dev/null 2>&1") == 0;
  if (!haveSnmpd || !canUnshare) {
    if (snmptest::InCi()) FAIL() << "snmpd or unshare -n is not available under CI";
    GTEST_SKIP() << "needs snmpd and unshare -n";
  }
  char tmpl[] = "/tmp/nv-snmp161.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  std::filesystem::create_directory(dir / "persist");
  {
    std::ofstream conf(dir / "snmpd.conf");
    conf << "agentaddress udp:127.0.0.1:161\n"
            "view all included .1\nview systemonly included .1.3.6.1.2.1.1\n"
            "rocommunity nv161full default -V all\nrocommunity nv161sys default -V systemonly\n"
            "createUser nv161 SHA \"nv161-pass-phrase\" AES \"nv161-pass-phrase\"\nrouser nv161 priv\n";
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string d = dir.string();
  const std::string script =
      "ip link set lo up && SNMP_PERSISTENT_DIR=" + d + "/persist snmpd -f -C -c " + d + "/snmpd.conf -Lf " + d +
      "/log & pid=$!; i=0; while [ $i -lt 50 ] && ! snmpget -v2c -c nv161full -t 0.2 -r 0 127.0.0.1 "
      ".1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; do i=$((i+1)); sleep 0.1; done; " +
      std::string(kInner) + "=1 '" + self + "' --gtest_filter=SnmpPort161.* >" + d +
      "/inner 2>&1; rc=$?; kill $pid; wait $pid; exit $rc";
  {
    std::ofstream run(dir / "run.sh");
    run << script << "\n";
  }
  const std::string cmd = "unshare -n sh " + d + "/run.sh";
  int rc = system(cmd.c_str());
  std::ifstream inner(dir / "inner");
  std::string output((std::istreambuf_iterator<char>(inner)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

}  // namespace
