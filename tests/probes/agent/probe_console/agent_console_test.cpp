// The probe agent against the real central: enrolment with a minted
// secret, the plan of a site device the central cannot reach, polled by the
// probe alone (snmpd and nginx in the site namespace), and a second start
// that enrols no more; and the console's own path: a secret minted on the
// probes card enrols the probe, the list shows it, and the card's push,
// pause, resume and disable reach it, and its delete counts the device it
// monitored.
#include <sys/stat.h>

#include "service/process/product_version.h"

#include "tests/collectors/net/peer_fixtures.h"
#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSeed = "seeded-community-7f3a";

class AgentConsole : public nvtest::AgentConsoleFixture {
 protected:
  // snmpd (its community the seeded secret) and nginx on the site address.
  void StartSitePeers() {
    const std::string snmpd = FindProgram("snmpd"), nginx = FindProgram("nginx"), nsenter = FindProgram("nsenter");
    ASSERT_FALSE(snmpd.empty() || nginx.empty()) << "snmpd and nginx-light are needed";
    const std::string site = (dir_ / "site").string();
    fs::create_directories(site);
    std::ofstream(site + "/snmpd.conf") << "agentaddress udp:203.0.113.2:161\nrocommunity " << kSeed << " default\n";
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
    ASSERT_TRUE(CPeerNetns::WaitFor(site_.Wrap("snmpget -v2c -c " + std::string(kSeed) + " -t 0.2 -r 0 203.0.113.2 .1.3.6.1.2.1.1.3.0 "
                                               ">/dev/null 2>&1")))
        << snmp_.Log();
    ASSERT_TRUE(CPeerNetns::WaitFor(site_.Wrap("curl -s -o /dev/null http://203.0.113.2/"))) << web_.Log();
  }

  std::string Get(const std::string& route) { return Curl("-b " + jar_ + " http://127.0.0.1:8080" + route); }
  // The list's answer once it holds every one of the texts (30 s at most).
  std::string WaitList(const std::vector<std::string>& texts, int limitMs = 30000) {
    std::string list;
    WaitUntil([&] {
      list = Get("/api/probes");
      for (const std::string& t : texts)
        if (list.find(t) == std::string::npos) return false;
      return true;
    }, limitMs);
    return list;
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
    const std::string saved = Post("/api/device/snmp/save", "did=" + std::to_string(did) + "&version=v2c&community=" +
                                                                std::string(kSeed));
    ASSERT_NE(std::string::npos, saved.find("\"ok\":true")) << saved;
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));
    ASSERT_TRUE(WaitProbeLog("[agent] config v1 applied: 2 sensor(s), 0 scope(s)")) << ProbeLog() << Log();
    ASSERT_TRUE(WaitProbeLog("[agent] shipped 2 sample(s), 0 without a reading")) << ProbeLog();
    const std::string reached = "SELECT COUNT(*) FROM nrvn_s_device_reach WHERE did=" + std::to_string(did) +
                                " AND pbid=" + std::to_string(Pbid()) + " AND last_ok_at > 0";
    EXPECT_TRUE(WaitUntil([&] { return Scalar(reached) > 0; }, 60000)) << Log();
    // The plan's community lives only in the probe's memory.
    EXPECT_NE(0, system(("grep -rqa " + std::string(kSeed) + " " + ProbeData().string() + " " +
                         (dir_ / "probe.out").string()).c_str()))
        << "the community reached the probe's log or spool";

    // A second start enrols no more, though enrollsecret is still set.
    ASSERT_TRUE(StopProbe()) << ProbeLog();
    const std::string guid = Guid();
    // The session's end line counts what it stored: the batch, the notes, the beat.
    const std::string ended = "[gateway] probe session ended: " + guid + " (";
    ASSERT_TRUE(WaitForLog(ended)) << Log();
    const std::string central = Log();
    EXPECT_GE(atoll(central.c_str() + central.find(ended) + ended.size()), 3) << central;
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

TEST_F(AgentConsole, ASecretMintedOnTheCardEnrolsAProbeThatTheCardsActionsReach) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  WriteConfig([](CNVConfig& c) { c.probelistenport = 8444; });
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(SignIn());  // the console's administrator: a senior account
    // The card's mint shows the secret once; the list holds it as pending.
    const std::string minted = Post("/api/probe/token", "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(minted, m, std::regex("\"secret\":\"([^\"]+)\""))) << minted;
    secret_ = m[1].str();
    std::string list = Get("/api/probes");
    EXPECT_NE(std::string::npos, list.find("\"kind\":\"token\"")) << list;
    EXPECT_EQ(std::string::npos, list.find(secret_)) << "the list shows the secret again";

    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitProbeLog("[agent] enrolled: guid=")) << ProbeLog() << ProbeOut();
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog();
    const std::string guid = Guid(), pbid = "pbid=" + std::to_string(Pbid());
    list = WaitList({"\"guid\":\"" + guid + "\",", "\"status\":\"enrolled\"",
                     "\"version\":\"" + std::string(ProductVersionText()) + "\"", "\"198.51.100.2\""});
    EXPECT_NE(std::string::npos, list.find("\"status\":\"enrolled\"")) << list;
    EXPECT_NE(std::string::npos, list.find("\"version\":\"" + std::string(ProductVersionText()) + "\"")) << list;
    EXPECT_NE(std::string::npos, list.find("\"198.51.100.2\"")) << list;
    EXPECT_NE(std::string::npos, list.find("\"paused\":false")) << list;
    EXPECT_EQ(std::string::npos, list.find("\"kind\":\"token\"")) << "the used secret is still pending: " << list;

    // "Push config": the probe applies the next plan version.
    const size_t applied = CountIn(ProbeLog(), "[agent] config v");
    std::string answer = Post("/api/probe/pushcfg", pbid);
    ASSERT_NE(std::string::npos, answer.find("\"ok\":true")) << answer;
    ASSERT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] config v") > applied; }, 60000))
        << ProbeLog() << Log();

    // "Pause", then "Resume": the probe says so, and the list shows it.
    answer = Post("/api/probe/pause", pbid + "&on=1");
    ASSERT_NE(std::string::npos, answer.find("\"ok\":true")) << answer;
    ASSERT_TRUE(WaitProbeLog("[agent] PAUSED by central")) << ProbeLog() << Log();
    list = Get("/api/probes");
    EXPECT_NE(std::string::npos, list.find("\"paused\":true")) << list;
    answer = Post("/api/probe/pause", pbid + "&on=0");
    ASSERT_NE(std::string::npos, answer.find("\"ok\":true")) << answer;
    ASSERT_TRUE(WaitProbeLog("[agent] resumed by central")) << ProbeLog() << Log();
    EXPECT_TRUE(WaitUntil([&] { return CentralNotes().find("probe resumed by central") != std::string::npos; }, 30000))
        << CentralNotes();

    // A device the probe monitors, for the delete below.
    const int64_t did = AddDevice("site", "203.0.113.2");
    ASSERT_NO_FATAL_FAILURE(AssignToProbe(did));

    // "Disable" ends the live session at once; the probe is told why, says
    // so once and asks again only minutes later.
    const std::string ended = "[gateway] probe session ended: " + guid;
    const std::string opened = "[gateway] probe session: " + guid;
    answer = Post("/api/probe/enable", pbid + "&on=0");
    ASSERT_NE(std::string::npos, answer.find("\"ok\":true")) << answer;
    ASSERT_TRUE(WaitForLog(ended)) << Log();
    ASSERT_TRUE(WaitProbeLog("[agent] the central says this probe is disabled: it polls nothing until it is enabled "
                             "again (it asks again every 5 minutes)"))
        << ProbeLog();
    const size_t sessions = CountIn(Log(), opened);
    nvtest::SleepMs(15000);
    EXPECT_EQ(sessions, CountIn(Log(), opened)) << "no reconnect within minutes: " << Log();
    EXPECT_EQ(1u, CountIn(Log(), ended)) << Log();
    EXPECT_EQ(0u, CountIn(ProbeLog(), "[agent] session ended; reconnecting")) << ProbeLog();
    list = Get("/api/probes");
    EXPECT_NE(std::string::npos, list.find("\"status\":\"disabled\"")) << list;

    // "Delete" says the devices it monitored (the assigned one and those
    // its own sweep found) are left to reassign.
    const std::string owned = std::to_string(
        Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE monitored_by_probe_id=" + std::to_string(Pbid())));
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM nrvn_s_device WHERE did=" + std::to_string(did) +
                        " AND monitored_by_probe_id=" + std::to_string(Pbid())));
    answer = Post("/api/probe/delete", pbid);
    EXPECT_NE(std::string::npos, answer.find("\"devices_owned\":" + owned + ",")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\"" + owned + " device(s) were monitored by this probe: their sensors "
                                             "are not judged until you reassign them.\"")) << answer;
    list = Get("/api/probes");
    EXPECT_EQ(std::string::npos, list.find(guid)) << list;
    EXPECT_EQ(std::string::npos, ProbeLog().find(secret_)) << "the enrolment secret was logged";
    EXPECT_EQ(std::string::npos, Log().find(secret_)) << "the central logged the secret";
    if (getenv("NV_DUMP")) printf("%s\n----\n%s\n----\n%s\n", list.c_str(), ProbeLog().c_str(), Log().c_str());
    EXPECT_TRUE(StopProbe());
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
