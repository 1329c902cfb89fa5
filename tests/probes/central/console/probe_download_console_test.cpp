// "/probe/download" of a real norvand -console (central mode, SQLite,
// probelistenport set) in a network namespace of the test's own: curl with
// a senior session fetches the Linux zip, which unzip and zipinfo accept;
// the pending download is listed with the caller's address; the package,
// unpacked as its README says into a probe's data folder, starts a norvand
// in remote probe mode naming this central that enrols itself with the
// package's secret and ca.pem and is listed as enrolled; a second download carries another secret; the
// Windows form with no Windows probe shipped answers 409 and mints nothing.
// A package downloaded through the central's IPv6 address names it without
// brackets and enrols a probe whose only way to the central is IPv6.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/service/peer_netns.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPort = 8444;

// p2s256 of "pw" with one iteration.
const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

class ProbeDownloadConsole : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  std::string Jar() const { return (home_ / "cookies.txt").string(); }
  std::string Unpacked(const std::string& name) const { return (dir_ / name).string(); }
  // Downloads into dir_/<name>; the status.
  std::string Download(const std::string& query, const std::string& name) {
    const std::string out =
        Curl("-b '" + Jar() + "' -o '" + Unpacked(name) + "' 'http://127.0.0.1:8080/probe/download" + query + "'");
    return out.substr(out.rfind('\n') + 1);
  }
  static std::string Secret(const std::string& config) {
    const size_t at = config.find("enrollsecret = ");
    return at == std::string::npos ? "" : config.substr(at + 15, 64);
  }
  int64_t Tokens() { return Scalar("SELECT COUNT(*) FROM nrvn_s_enroll_token"); }
  // The senior user the downloads are made by.
  void SeedSeniorUser() {
    const std::string user =
        "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, is_ldap) "
        "VALUES ('senior-user', '', '', '" + std::string(kPwHash) + "', 1, 1, 'senior', 0)";
    ASSERT_GE(db_->Update(user.c_str(), -1), 0) << db_->LastErrorText();
  }
  // A probe machine's norvand -console (the program at program, run through
  // prefix, such as an nsenter) with its folders under machine; its pid.
  static pid_t StartProbe(const fs::path& machine, const std::string& program, const std::string& mapping,
                          const std::string& prefix) {
    const std::string run = "NORVANE_ETC='" + (machine / "etc").string() + "' NORVANE_VARLIB='" +
                            (machine / "varlib").string() + "' NORVANE_RUN='" + (machine / "run").string() +
                            "' NORVANE_STATUS_MAPPING=" + mapping + " " + prefix + "timeout -s INT 180 '" + program +
                            "' -console > '" + (machine / "stdout").string() + "' 2>&1 & echo $!";
    return atoi(Shell(run).c_str());
  }
  static std::string ProbeLog(const fs::path& data) { return nvtest::Slurp(data / "logs" / "norvand.log"); }
  static bool WaitProbeLog(const fs::path& data, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (ProbeLog(data).find(text) != std::string::npos) return true;
      nvtest::SleepMs(100);
    }
    return ProbeLog(data).find(text) != std::string::npos;
  }
  // SIGINT, then SIGKILL when it has not ended within 20 s.
  static void StopProbe(pid_t pid) {
    kill(pid, SIGINT);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = kill(pid, 0) != 0;
      if (!ended) nvtest::SleepMs(20);
    }
    if (!ended) kill(pid, SIGKILL);
  }
};

TEST_F(ProbeDownloadConsole, LinuxPackageFromTheConsoleEnrolsAProbe) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  ASSERT_NO_FATAL_FAILURE(SeedSeniorUser());
  WriteConfig([](CNVConfig& c) { c.probelistenport = kPort; });
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444")) << Log();
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    const std::string login = Curl("-c '" + Jar() + "' -H 'Origin: http://127.0.0.1:8080' --data "
                                   "'username=senior-user&password=pw' 'http://127.0.0.1:8080/api/login'");
    ASSERT_NE(std::string::npos, login.find("\n200")) << login;

    // The Windows form: nothing shipped beside the program, nothing minted.
    EXPECT_EQ("409", Download("?format=msi", "w.msi"));
    EXPECT_EQ(0, Tokens());

    ASSERT_EQ("200", Download("?format=zip", "p.zip")) << Log();
    const std::string zip = Unpacked("p.zip");
    EXPECT_NE(std::string::npos, Shell("timeout 60 unzip -t " + zip + " 2>&1").find("No errors detected"));
    const std::string info = Shell("timeout 60 unzip -Z " + zip + " 2>&1");
    EXPECT_NE(std::string::npos, info.find("-rwxr-xr-x")) << info;
    EXPECT_NE(std::string::npos, info.find(" norvand\n")) << info;
    EXPECT_NE(std::string::npos, Stdout().find("[probes] package generated for 127.0.0.1:8444 by uid "));
    const std::string list = Curl("-b '" + Jar() + "' 'http://127.0.0.1:8080/api/probes'");
    EXPECT_NE(std::string::npos, list.find("\"kind\":\"download\"")) << list;
    EXPECT_NE(std::string::npos, list.find("\"from\":\"127.0.0.1\"")) << list;

    // Unpacked and installed as the README says, under a probe's own
    // machine folders.
    const fs::path machine = dir_ / "probe-machine";
    const fs::path data = machine / "varlib" / "norvaneprobe";
    fs::create_directories(machine / "etc");
    fs::create_directories(machine / "sbin");
    const std::string install = "cd '" + machine.string() + "' && timeout 60 unzip -q '" + zip +
                                "' && install -m 0755 norvand sbin/ && install -d -m 0700 '" + data.string() +
                                "' && install -m 0600 norvand.cnf ca.pem '" + data.string() + "/' && echo installed";
    ASSERT_EQ("installed\n", Shell("sh -c \"" + install + "\" 2>&1"));
    const std::string config = nvtest::Slurp(data / "norvand.cnf");
    const std::string secret = Secret(config);
    ASSERT_EQ(64u, secret.size()) << config;
    EXPECT_NE(std::string::npos, nvtest::Slurp(machine / "README.txt").find("norvand -installauto"));

    // The probe program reads the package's configuration from its data
    // folder (remote probe mode, this central) and its secret and ca.pem
    // enrol it at the gateway.
    const std::string probeOut = (machine / "stdout").string();
    const pid_t probePid =
        StartProbe(machine, (machine / "sbin" / "norvand").string(), "/nv-probe-download-test", "");
    ASSERT_GT(probePid, 0);
    const auto probeLog = [&] { return ProbeLog(data); };
    EXPECT_TRUE(WaitProbeLog(data, "[agent] enrolled: guid=")) << nvtest::Slurp(probeOut) << probeLog();
    EXPECT_TRUE(WaitProbeLog(data, "[agent] connected to 127.0.0.1:8444")) << probeLog();
    const std::string guid = nvtest::Slurp(data / "probe_guid.txt");
    StopProbe(probePid);
    EXPECT_NE(std::string::npos,
              nvtest::Slurp(probeOut).find("Norvane starting in REMOTE PROBE mode (central: 127.0.0.1:8444)"))
        << nvtest::Slurp(probeOut);
    ASSERT_EQ(36u, guid.size()) << probeLog();
    ASSERT_TRUE(WaitForLog("[gateway] probe enrolled: guid=" + guid)) << Log();
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM nrvn_s_probe WHERE status='enrolled' AND guid='" + guid + "'"));
    const std::string enrolled = Curl("-b '" + Jar() + "' 'http://127.0.0.1:8080/api/probes'");
    EXPECT_NE(std::string::npos, enrolled.find("\"guid\":\"" + guid + "\",")) << enrolled;
    EXPECT_NE(std::string::npos, enrolled.find("\"status\":\"enrolled\"")) << enrolled;
    EXPECT_EQ(std::string::npos, enrolled.find("\"kind\":\"download\"")) << "the used secret is still pending";
    EXPECT_EQ(std::string::npos, (probeLog() + nvtest::Slurp(probeOut)).find(secret)) << "the secret was logged";

    // A second download carries another secret.
    ASSERT_EQ("200", Download("", "q.zip"));
    const std::string again = Secret(Shell("timeout 60 unzip -p " + Unpacked("q.zip") + " norvand.cnf"));
    EXPECT_EQ(64u, again.size());
    EXPECT_NE(secret, again);
    EXPECT_EQ(2, Tokens());
  });
}

TEST_F(ProbeDownloadConsole, APackageDownloadedThroughAnIpv6AddressEnrolsAProbeThatHasOnlyIpv6) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  ASSERT_NO_FATAL_FAILURE(SeedSeniorUser());
  WriteConfig([](CNVConfig& c) {
    c.probelistenport = kPort;
    c.httpaddr.Assign("[::]", 4);
  });
  InNamespace([&] {
    // The probe's namespace reaches the central by IPv6 alone.
    CPeerNetns probeNs;
    ASSERT_TRUE(probeNs.Started());
    ASSERT_EQ(0, system(("ip link add nv60 type veth peer name nv61 netns " + std::to_string(probeNs.Pid()) +
                         " && ip -6 addr add fd00::1/64 dev nv60 nodad && ip link set nv60 up").c_str()));
    ASSERT_TRUE(probeNs.Run("ip link set lo up && ip -6 addr add fd00::2/64 dev nv61 nodad && ip link set nv61 up"));
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444 and [::]:8444")) << Log();
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    const std::string login = Curl("-g -c '" + Jar() + "' -H 'Origin: http://[fd00::1]:8080' --data "
                                   "'username=senior-user&password=pw' 'http://[fd00::1]:8080/api/login'");
    ASSERT_NE(std::string::npos, login.find("\n200")) << login;
    const std::string got =
        Curl("-g -b '" + Jar() + "' -o '" + Unpacked("v6.zip") + "' 'http://[fd00::1]:8080/probe/download'");
    ASSERT_EQ("200", got.substr(got.rfind('\n') + 1)) << got << Log();
    EXPECT_NE(std::string::npos, Stdout().find("[probes] package generated for [fd00::1]:8444 by uid ")) << Stdout();

    const fs::path machine = dir_ / "probe-v6";
    const fs::path data = machine / "varlib" / "norvaneprobe";
    fs::create_directories(machine / "etc");
    const std::string install = "cd '" + machine.string() + "' && timeout 60 unzip -q '" + Unpacked("v6.zip") +
                                "' && install -d -m 0700 '" + data.string() + "' && install -m 0600 norvand.cnf ca.pem '" +
                                data.string() + "/' && echo installed";
    ASSERT_EQ("installed\n", Shell("sh -c \"" + install + "\" 2>&1"));
    const std::string config = nvtest::Slurp(data / "norvand.cnf");
    EXPECT_NE(std::string::npos, config.find("centraladdr = fd00::1\x0f")) << config;
    EXPECT_EQ(std::string::npos, config.find("[fd00")) << config;
    EXPECT_NE(std::string::npos, nvtest::Slurp(machine / "README.txt").find("([fd00::1]:8444)"));

    const pid_t probePid = StartProbe(machine, NV_NORVAND_PATH, "/nv-probe-download-v6-test",
                                      "nsenter -t " + std::to_string(probeNs.Pid()) + " -n ");
    ASSERT_GT(probePid, 0);
    EXPECT_TRUE(WaitProbeLog(data, "[agent] enrolled: guid=")) << nvtest::Slurp(machine / "stdout") << ProbeLog(data);
    EXPECT_TRUE(WaitProbeLog(data, "[agent] connected to fd00::1:8444")) << ProbeLog(data);
    const std::string guid = nvtest::Slurp(data / "probe_guid.txt");
    EXPECT_TRUE(WaitForLog("[gateway] probe session: " + guid + " from fd00::2")) << Log();
    StopProbe(probePid);
  });
}

}  // namespace
