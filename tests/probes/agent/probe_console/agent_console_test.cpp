// The probe agent against the real central: enrolment with a minted
// secret, the plan of a site device the central cannot reach, polled by the
// probe alone (snmpd and nginx in the site namespace), and a second start
// that enrols no more.
#include <sys/stat.h>

#include "tests/collectors/net/peer_fixtures.h"
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

class AgentConsole : public nvtest::AgentConsoleFixture {
 protected:
  // snmpd (community public) and nginx on the site address.
  void StartSitePeers() {
    const std::string snmpd = FindProgram("snmpd"), nginx = FindProgram("nginx"), nsenter = FindProgram("nsenter");
    ASSERT_FALSE(snmpd.empty() || nginx.empty()) << "snmpd and nginx-light are needed";
    const std::string site = (dir_ / "site").string();
    fs::create_directories(site);
    std::ofstream(site + "/snmpd.conf") << "agentaddress udp:203.0.113.2:161\nrocommunity public default\n";
    std::ofstream(site + "/nginx.conf")
        << "worker_processes 1;\npid " << site << "/nginx.pid;\nerror_log stderr;\n"
        << "events { worker_connections 64; }\nhttp {\n access_log off;\n server {\n  listen 203.0.113.2:80;\n"
        << "  location = / { return 200 'site page'; }\n }\n}\n";
    const std::string ns = std::to_string(site_.Pid());
    ASSERT_TRUE(snmp_.Start({nsenter, "-t", ns, "-n", snmpd, "-f", "-C", "-c", site + "/snmpd.conf", "-Lo"},
                            site + "/snmpd.log"));
    ASSERT_TRUE(web_.Start({nsenter, "-t", ns, "-n", nginx, "-p", site, "-c", site + "/nginx.conf", "-e", "stderr",
                            "-g", "daemon off;"},
                           site + "/nginx.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor(site_.Wrap("snmpget -v2c -c public -t 0.2 -r 0 203.0.113.2 .1.3.6.1.2.1.1.3.0 "
                                               ">/dev/null 2>&1")))
        << snmp_.Log();
    ASSERT_TRUE(CPeerNetns::WaitFor(site_.Wrap("curl -s -o /dev/null http://203.0.113.2/"))) << web_.Log();
  }

  CPeerProcess snmp_;
  CPeerProcess web_;
};

TEST_F(AgentConsole, EnrolsAppliesThePlanAndPollsTheSiteDeviceTheCentralCannotReach) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  const int64_t did = AddDevice("site", "203.0.113.2");
  AddSensor(did, "sysuptime");
  AddSensor(did, "http_status");
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(StartSitePeers());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] enrolled: guid=")) << ProbeLog() << ProbeOut();
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog();
    // The identity is private.
    for (const char* name : {"probe_client.key", "probe_client.pem", "probe_guid.txt"})
      EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(ProbeData() / name).permissions())) << name;
    EXPECT_EQ(0700u, static_cast<unsigned>(fs::status(ProbeData()).permissions()));
    EXPECT_EQ(std::string::npos, ProbeLog().find(secret_)) << "the enrolment secret was logged";
    // The central has no route to the site.
    EXPECT_NE(0, system("ping -c 1 -W 1 203.0.113.2 >/dev/null 2>&1"));

    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));
    ASSERT_TRUE(WaitProbeLog("[agent] config v1 applied: 2 sensor(s), 0 scope(s)")) << ProbeLog() << Log();
    ASSERT_TRUE(WaitProbeLog("[agent] shipped 2 sample(s), 0 without a reading")) << ProbeLog();
    const std::string reached = "SELECT COUNT(*) FROM nrvn_s_device_reach WHERE did=" + std::to_string(did) +
                                " AND pbid=" + std::to_string(Pbid()) + " AND last_ok_at > 0";
    EXPECT_TRUE(WaitUntil([&] { return Scalar(reached) > 0; }, 60000)) << Log();

    // A second start enrols no more, though enrollsecret is still set.
    ASSERT_TRUE(StopProbe()) << ProbeLog();
    const std::string guid = Guid();
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] connected to 198.51.100.1:8444") == 2; }, 60000))
        << ProbeLog();
    EXPECT_EQ(1u, CountIn(ProbeLog(), "[agent] enrolled: guid=" + guid));
    EXPECT_EQ(guid, Guid());
    EXPECT_TRUE(StopProbe());
    if (getenv("NV_DUMP")) printf("%s\n----\n%s\n", ProbeLog().c_str(), Log().c_str());
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
