// The probe's certificate renewal under a clock 340 days ahead, and its
// self-update from the central's program: swapped in console mode, the
// restart asked of systemctl in service mode, and a swap that a read-only
// folder refuses.
#include <sys/stat.h>

#include "tests/probes/agent/probe_console/agent_fixture.h"

namespace fs = std::filesystem;

namespace {

class AgentRenewalUpdate : public nvtest::AgentConsoleFixture {
 protected:
  std::string Sha(const fs::path& p) { return Shell("sha256sum " + p.string() + " | cut -c1-64"); }
  // A copy of norvand with 16 bytes appended: another program to the central.
  fs::path OutdatedCopy(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path copy = folder / "norvand";
    fs::copy_file(NV_NORVAND_PATH, copy, fs::copy_options::overwrite_existing);
    std::ofstream(copy, std::ios::app) << "0123456789abcdef";
    return copy;
  }
};

TEST_F(AgentRenewalUpdate, ACertificateUnderThirtyDaysIsRenewedOnceAndThenKept) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  InNamespace([&] {
    ASSERT_NO_FATAL_FAILURE(EnrolProbe());
    ASSERT_TRUE(StopProbe());
    const std::string before = nvtest::Slurp(ProbeData() / "probe_client.pem");
    ASSERT_TRUE(StartProbe(NV_NORVAND_PATH, "faketime '+340 days'"));
    ASSERT_TRUE(WaitProbeLog("[agent] certificate renewed; reconnecting with the new identity")) << ProbeLog();
    ASSERT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] connected to 198.51.100.1:8444") >= 3; }, 60000))
        << ProbeLog();
    EXPECT_TRUE(WaitForLog("[gateway] cert renewed for " + Guid())) << Log();
    // The central's new year ends 25 days after the probe's clock: kept,
    // not asked for again at each connection.
    EXPECT_TRUE(WaitProbeLog("no further renewal until the next start")) << ProbeLog();
    ASSERT_TRUE(StopProbe());
    EXPECT_EQ(1u, CountIn(Log(), "[gateway] cert renewed for ")) << Log();
    const std::string after = nvtest::Slurp(ProbeData() / "probe_client.pem");
    EXPECT_NE(before, after);
    EXPECT_EQ("OK\n", Shell("openssl verify -CAfile " + (ProbeData() / "ca.pem").string() + " " +
                            (ProbeData() / "probe_client.pem").string() + " 2>&1 | sed 's/.*: //'"));
    EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(ProbeData() / "probe_client.key").permissions()));
    EXPECT_FALSE(fs::exists(ProbeData() / "probe_client.pem.new"));
    // Without the clock ahead the new certificate has a year left: no request.
    const size_t renewals = CountIn(Log(), "[gateway] cert renewed for ");
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] connected to 198.51.100.1:8444") >= 4; }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return CountIn(Log(), "probe session: " + Guid()) >= 4; }, 30000)) << Log();
    nvtest::SleepMs(3000);  // a request would follow the greeting at once
    ASSERT_TRUE(StopProbe());
    EXPECT_EQ(renewals, CountIn(Log(), "[gateway] cert renewed for "));
    EXPECT_EQ(after, nvtest::Slurp(ProbeData() / "probe_client.pem"));
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

TEST_F(AgentRenewalUpdate, AnOutdatedProbeSwapsInTheCentralsProgram) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  InNamespace([&] {
    const fs::path copy = OutdatedCopy(dir_ / "pbin");
    ASSERT_NO_FATAL_FAILURE(EnrolProbe(copy.string(), {"NORVANE_VERSION_TEXT=1.1"}));
    // Console mode: swapped, and the run ends for the operator to start it.
    ASSERT_TRUE(WaitProbeLog("[update] executable swapped; start it again to run the new version", 120000))
        << ProbeLog();
    ASSERT_TRUE(probe_->WaitExit(30000)) << ProbeLog();
    EXPECT_EQ(Sha(NV_NORVAND_PATH), Sha(copy));
    EXPECT_TRUE(fs::exists(copy.string() + ".old"));
    ASSERT_TRUE(StartProbe(copy.string()));
    ASSERT_TRUE(WaitProbeLog(copy.string() + ".old left by the previous update was deleted")) << ProbeLog();
    // The note spooled before the swap leaves with the new program's session.
    EXPECT_TRUE(WaitUntil([&] { return CentralNotes().find("binary update to 1.2 staged; restarting to apply") !=
                                       std::string::npos; }, 60000))
        << CentralNotes();
    EXPECT_FALSE(fs::exists(copy.string() + ".old"));
    ASSERT_TRUE(StopProbe());

    // Service mode: the restart is asked of systemctl, without a shell.
    OutdatedCopy(dir_ / "pbin");
    const fs::path args = dir_ / "systemctl.args";
    const fs::path script = dir_ / "systemctl.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << args.string() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(StartProbe(copy.string(), "",
                           {"NORVANE_VERSION_TEXT=1.1", "NOTIFY_SOCKET=" + (dir_ / "no-notify").string(),
                            "NORVANE_SYSTEMCTL=" + script.string()}));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(args); }, 120000)) << ProbeLog();
    EXPECT_EQ("restart --no-block NorvaneMonitorService.service\n", nvtest::Slurp(args));
    ASSERT_TRUE(probe_->WaitExit(30000)) << ProbeLog();
    EXPECT_EQ(Sha(NV_NORVAND_PATH), Sha(copy));
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

TEST_F(AgentRenewalUpdate, ASwapThatTheFolderRefusesMovesNothingAndTakesNoFurtherOffer) {
  ASSERT_NO_FATAL_FAILURE(PrepareCentral());
  InNamespace([&] {
    const fs::path folder = dir_ / "robin";
    const fs::path copy = OutdatedCopy(folder);
    const std::string sha = Sha(copy);
    ASSERT_NO_FATAL_FAILURE(StartCentralAndLinks());
    ASSERT_NO_FATAL_FAILURE(WriteProbeConfig());
    // The program's folder read-only in a mount namespace of the probe's own.
    const std::string readOnly = "unshare -m --propagation private sh -c 'mount --bind " + folder.string() + " " +
                                 folder.string() + " && mount -o remount,bind,ro " + folder.string() +
                                 " && exec \"$0\" \"$@\"'";
    ASSERT_TRUE(StartProbe(copy.string(), readOnly, {"NORVANE_VERSION_TEXT=1.1"}));
    ASSERT_TRUE(WaitProbeLog("[update] apply failed: cannot rename running exe (err 30)", 120000)) << ProbeLog();
    ASSERT_TRUE(WaitUntil([&] { return CentralNotes().find("binary update apply FAILED; continuing on current "
                                                           "version") != std::string::npos; },
                          60000))
        << CentralNotes();
    // The next session asks for no update.
    ASSERT_TRUE(WaitUntil([&] { return CountIn(ProbeLog(), "[agent] connected to 198.51.100.1:8444") >= 2; }, 60000))
        << ProbeLog();
    ASSERT_TRUE(WaitUntil([&] { return CountIn(Log(), "probe session: " + Guid()) >= 2; }, 30000));
    nvtest::SleepMs(3000);
    EXPECT_EQ(1u, CountIn(ProbeOut() + ProbeLog(), "staged + verified")) << ProbeOut();
    EXPECT_FALSE(probe_->HasEnded());
    ASSERT_TRUE(StopProbe());
    EXPECT_EQ(sha, Sha(copy));
    EXPECT_FALSE(fs::exists(copy.string() + ".old"));
    kill(pid_, SIGINT);
    EXPECT_TRUE(WIFEXITED(WaitExit()));
  });
}

}  // namespace
