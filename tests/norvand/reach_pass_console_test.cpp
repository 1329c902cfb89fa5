// The background reach pass in a running norvand: a console run in a
// loopback-only namespace where 198.51.100.0/24 is local (the kernel answers
// echoes) and 192.0.2.0/24 is routed to loopback but held by nobody. Two
// devices a remote probe found are checked from this server after the first
// sweep, and their reach rows say how or why not.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/norvand/console_poll_fixture.h"

namespace {

class ReachPassConsoleTest : public nvtest::ConsolePollFixture {};

TEST_F(ReachPassConsoleTest, FirstSweepIsFollowedByAReachPassOverProbeFoundDevices) {
  WriteConfig();
  SeedDatabase();
  ASSERT_EQ(0, AppStateSetText("disc_scopes", db_.get(), "203.0.113.0/28"));
  const int64_t answers = AddDevice("answers", "198.51.100.7");
  const int64_t silent = AddDevice("silent", "192.0.2.9");
  for (const std::string& sql : {
           std::string("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (2, "
                       "'00000000-0000-0000-0000-0000000000b2', 'branch', 0, 'online')"),
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
           "discovered_at) VALUES (2, '198.51.100.7', '{\"methods\":[\"icmp\"]}', " + std::to_string(answers) +
               ", 1700000000)",
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
           "discovered_at) VALUES (2, '192.0.2.9', '{\"methods\":[\"icmp\"]}', " + std::to_string(silent) +
               ", 1700000000)",
       })
    ASSERT_GE(db_->Update(sql.c_str(), -1), 1) << db_->LastErrorText();

  std::string why;
  startHere_ = true;
  const bool ran = RunInPrivateNetns("ip route add local 198.51.100.0/24 dev lo", [&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[reach] pass: ")) << Log();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(0, WEXITSTATUS(st));
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);

  const std::string log = Log();
  const size_t sweep = log.find("[probe] sweep done: ");
  const size_t pass = log.find("[reach] pass: 2 device(s) checked, 1 reached, 1 not reached, ");
  ASSERT_NE(std::string::npos, pass) << log;
  EXPECT_LT(sweep, pass);
  for (const char* stand_in : {"the reachability pass", "the device reach records", "the probe list of the polling places"})
    EXPECT_EQ(std::string::npos, log.find(stand_in)) << log;
  EXPECT_EQ(std::vector<std::string>{"1|icmp|"},
            dbtest::Rows(db_.get(), "SELECT pbid, how, detail FROM nrvn_s_device_reach WHERE last_ok_at > 0 AND did=" +
                                        std::to_string(answers)));
  EXPECT_EQ(std::vector<std::string>{"1|0||no reply to ping"},
            dbtest::Rows(db_.get(), "SELECT pbid, last_ok_at, how, detail FROM nrvn_s_device_reach WHERE did=" +
                                        std::to_string(silent)));
}

}  // namespace
