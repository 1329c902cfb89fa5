// A real central and real probes: norvand -console (central mode, SQLite,
// gateway on 8444) in the test's network namespace, each probe a second
// norvand -console with mode = probe in a namespace of its own joined to
// the central by a veth pair (central 198.51.100.1, probe 198.51.100.2),
// and behind the probe a "site" namespace (203.0.113.2) that only the probe
// reaches. Every wait is bounded by a log line, a row or a file.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/process/child_process.h"
#include "probes/central/registry/enroll_tokens.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/service/peer_netns.h"
#include "tests/telemetry/event_store_view.h"

namespace nvtest {

class AgentConsoleFixture : public ConsolePollFixture {
 protected:
  void TearDown() override {
    StopProbe();
    ConsolePollFixture::TearDown();
  }

  static bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 100) {
      if (condition()) return true;
      SleepMs(100);
    }
    return condition();
  }
  static size_t CountIn(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  std::filesystem::path ProbeHome() const { return dir_ / "phome"; }
  std::filesystem::path ProbeData() const { return dir_ / "pvarlib" / "norvaneprobe"; }
  std::string ProbeLog() const { return Slurp(ProbeData() / "logs" / "norvand.log"); }
  std::string ProbeOut() const { return Slurp(dir_ / "probe.out"); }
  bool WaitProbeLog(const std::string& text, int limitMs = 60000) {
    return WaitUntil([&] { return ProbeLog().find(text) != std::string::npos; }, limitMs);
  }
  std::string Guid() const { return Slurp(ProbeData() / "probe_guid.txt"); }
  int64_t Pbid() { return Scalar("SELECT pbid FROM nrvn_s_probe WHERE guid='" + Guid() + "'"); }

  // The central's database, a secret minted into it and the gateway on.
  void PrepareCentral() {
    ASSERT_NO_FATAL_FAILURE(SeedDatabase());
    {
      CEnrollTokenStore tokens(db_.get());
      ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secret_));
    }
    WriteConfig([](CNVConfig& c) { c.probelistenport = 8444; });
  }

  // Starts the central here, joins the probe's and the site's namespaces.
  void StartCentralAndLinks() {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444")) << Log();
    ASSERT_TRUE(probeNs_.Started() && site_.Started());
    const std::string probe = std::to_string(probeNs_.Pid());
    const std::string site = std::to_string(site_.Pid());
    ASSERT_EQ(0, system(("ip link add nva0 type veth peer name nva1 netns " + probe +
                         " && ip addr add 198.51.100.1/24 dev nva0 && ip link set nva0 up").c_str()));
    ASSERT_TRUE(probeNs_.Run("ip link set lo up && ip addr add 198.51.100.2/24 dev nva1 && ip link set nva1 up && "
                             "ip link add nvb0 type veth peer name nvb1 netns " + site +
                             " && ip addr add 203.0.113.1/24 dev nvb0 && ip link set nvb0 up"));
    ASSERT_TRUE(site_.Run("ip link set lo up && ip addr add 203.0.113.2/24 dev nvb1 && ip link set nvb1 up"));
  }

  // The probe's norvand.cnf and the central's ca.pem in its data folder.
  void WriteProbeConfig(const std::function<void(CNVConfig&)>& edit = nullptr) {
    std::filesystem::create_directories(dir_ / "petc" / "norvane" / "monitor");
    std::filesystem::create_directories(ProbeHome());
    std::filesystem::create_directories(ProbeData());
    std::ofstream(dir_ / "petc" / "norvane" / "monitor" / "AppDataPath", std::ios::trunc) << ProbeHome().string();
    CNVConfig c;
    const std::string path = (ProbeHome() / "norvand.cnf").string();
    c.path.Assign(path.data(), static_cast<int32_t>(path.size()));
    c.mode = 1;
    c.centraladdr.Assign("198.51.100.1", 12);
    c.centralport = 8444;
    c.enrollsecret.Assign(secret_.data(), static_cast<int32_t>(secret_.size()));
    c.httpsport = 0;
    c.httpport = 0;
    if (edit) edit(c);
    ASSERT_EQ(0, c.Save()) << c.saveError;
    std::filesystem::copy_file(home_ / "certs" / "ca.pem", ProbeData() / "ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Starts the probe in its namespace: program (norvand by default), the
  // command line's prefix (faketime ...) and extra environment.
  bool StartProbe(const std::string& program = NV_NORVAND_PATH, const std::string& prefix = "",
                  const std::vector<std::string>& env = {}) {
    probe_ = std::make_unique<CChildProcess>();
    int in = -1;
    const std::string command = "exec nsenter -t " + std::to_string(probeNs_.Pid()) + " -n " + prefix + " " +
                                program + " -console >> " + (dir_ / "probe.out").string() + " 2>&1";
    std::vector<std::string> environment = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "NORVANE_ETC=" + (dir_ / "petc").string(),
        "NORVANE_VARLIB=" + (dir_ / "pvarlib").string(),
        "NORVANE_RUN=" + (dir_ / "prun").string(),
        "NORVANE_UNIT_DIR=" + (dir_ / "punits").string(),
        "NORVANE_STATUS_MAPPING=" + mapping_ + ".probe",
        "NORVANE_SYSTEMCTL=/bin/true"};
    environment.insert(environment.end(), env.begin(), env.end());
    if (probe_->Start({"/bin/sh", "-c", command}, environment, &in) != 0) return false;
    close(in);
    return true;
  }
  // SIGINT to its group (a wrapper such as faketime runs norvand as its
  // child), then SIGKILL after 20 s; true when it ended by itself.
  bool StopProbe() {
    if (!probe_ || probe_->Ended()) return true;
    kill(-probe_->Pid(), SIGINT);
    const bool ended = probe_->WaitExit(20000);
    if (!ended) probe_->KillGroup();
    return ended;
  }

  // Signs in as the console's administrator (its password from stdout).
  void SignIn() {
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    std::smatch m;
    const std::string out = Stdout();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Console administrator created: user name (\\w+), password "
                                                     "([A-Za-z0-9]{20})\n")))
        << out;
    jar_ = (dir_ / "cookies").string();
    const std::string answer = Curl("-c " + jar_ + " --data 'username=" + m[1].str() + "&password=" + m[2].str() +
                                    "' http://127.0.0.1:8080/api/login");
    ASSERT_EQ("200", answer.substr(answer.rfind('\n') + 1)) << answer;
  }
  std::string Post(const std::string& route, const std::string& data) {
    return Curl("-b " + jar_ + " -H 'Origin: http://127.0.0.1:8080' --data '" + data + "' http://127.0.0.1:8080" +
                route);
  }
  // Moves the device to the probe through the console.
  void AssignToProbe(int64_t did) {
    const std::string answer = Post("/api/device/probe", "dids=" + std::to_string(did) + "&pbid=" +
                                                             std::to_string(Pbid()));
    ASSERT_NE(std::string::npos, answer.find("\"ok\":true")) << answer;
  }

  // Central up, links joined, the probe enrolled and connected (inside
  // InNamespace, after PrepareCentral).
  void EnrolProbe(const std::string& program = NV_NORVAND_PATH, const std::vector<std::string>& env = {}) {
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    ASSERT_TRUE(StartProbe(program, "", env));
    ASSERT_TRUE(WaitProbeLog("[agent] enrolled: guid=")) << ProbeLog() << ProbeOut();
    ASSERT_TRUE(WaitProbeLog("[agent] connected to 198.51.100.1:8444")) << ProbeLog();
  }
  // snmpd in the site namespace on 203.0.113.2, community "public", until
  // it answers.
  void StartSiteSnmpd() {
    const std::string snmpd = FindProgram("snmpd"), nsenter = FindProgram("nsenter");
    ASSERT_FALSE(snmpd.empty()) << "snmpd is needed";
    const std::string site = (dir_ / "site").string();
    std::filesystem::create_directories(site);
    std::ofstream(site + "/snmpd.conf") << "agentaddress udp:203.0.113.2:161\nrocommunity public default\n";
    ASSERT_TRUE(siteSnmpd_.Start({nsenter, "-t", std::to_string(site_.Pid()), "-n", snmpd, "-f", "-C", "-c",
                                  site + "/snmpd.conf", "-Lo"},
                                 site + "/snmpd.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor(site_.Wrap("snmpget -v2c -c public -t 0.2 -r 0 203.0.113.2 .1.3.6.1.2.1.1.3.0 "
                                               ">/dev/null 2>&1")))
        << siteSnmpd_.Log();
  }

  // The messages of the probe's notes the central stored.
  std::string CentralNotes() {
    const std::string events = (home_ / "events.db").string();
    return Shell("sqlite3 " + events + " \"" + teltest::EventStoreViewScript(events) +
                 "SELECT message FROM nv_event WHERE app='norvane-probe' ORDER BY eid\"");
  }

  CPeerNetns probeNs_;
  CPeerNetns site_;
  CPeerProcess siteSnmpd_;
  std::unique_ptr<CChildProcess> probe_;
  std::string secret_;
  std::string jar_;
};

}  // namespace nvtest
