// Enrolment against the real central when it cannot succeed: a secret
// already used, a ca.pem of another CA, a probe clock behind the central's
// certificate and a closed gateway port each get their sentence.
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

class AgentEnrolRefusals : public nvtest::AgentConsoleFixture {
 protected:
  void ForgetIdentity() {
    for (const char* name : {"probe_client.key", "probe_client.pem", "probe_guid.txt"}) fs::remove(ProbeData() / name);
  }
};

TEST_F(AgentEnrolRefusals, AUsedSecretAForeignCaAClockBehindAndAClosedPortEachSayWhatIsWrong) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(EnrolProbe());
    ASSERT_TRUE(StopProbe());

    // The secret was used by the first enrolment.
    ForgetIdentity();
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] central refused the enrollment: ")) << ProbeLog();
    EXPECT_TRUE(WaitProbeLog("[agent] download a new probe package from the central console and run its installer "
                             "here (or copy its norvand.cnf and ca.pem into " + ProbeData().string()));
    EXPECT_TRUE(WaitProbeLog("[agent] waiting for a new configuration: norvand.cnf is read again every 10 minutes"));
    ASSERT_TRUE(StopProbe());

    // A ca.pem of another CA.
    const std::string other = (dir_ / "other").string();
    fs::create_directories(other);
    ASSERT_EQ(0, system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=other -days 2 "
                         "-keyout " + other + "/ca.key -out " + (ProbeData() / "ca.pem").string() + " >/dev/null 2>&1")
                            .c_str()));
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] TLS handshake with 198.51.100.1:8444 failed: ca.pem may not match the central's "
                             "gateway CA; copy the ca.pem from a fresh probe package"))
        << ProbeLog();
    ASSERT_TRUE(StopProbe());

    // The right ca.pem, but this probe's clock ten minutes behind a central
    // whose certificate is younger than that: the clock is named.
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    ASSERT_TRUE(StartProbe(NV_NORVAND_PATH, "faketime -f '-10m'"));
    ASSERT_TRUE(WaitProbeLog("[agent] TLS handshake with 198.51.100.1:8444 failed: the central's certificate is valid "
                             "only from "))
        << ProbeLog();
    EXPECT_TRUE(WaitProbeLog(": this probe's clock is behind -- set it right (the certificate chains to the CA in "
                             "ca.pem)"))
        << ProbeLog();
    ASSERT_TRUE(StopProbe());

    // Nothing listens on the port.
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig([](CNVConfig& c) { c.centralport = 8445; }));
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] central unreachable at 198.51.100.1:8445 (TCP connect failed): check the "
                             "central's gateway port and firewall"))
        << ProbeLog();
    ASSERT_TRUE(StopProbe());
    EXPECT_EQ(std::string::npos, ProbeLog().find(secret_)) << "the enrolment secret was logged";
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
