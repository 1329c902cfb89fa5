// The availability report of a console run (norvand -console in a
// loopback-only namespace) over a device with a TCP sensor on the console's
// own 127.0.0.1 listener: while the service runs the device's measured
// seconds grow and the window holds no unobserved time; after a two-minute
// stop the next run reports the stop (less the one tick the last beat of a
// run still counts for) as unobserved and leaves it out of the measured
// seconds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>

#include "tests/norvand/console_poll_fixture.h"
#include "web/access/accounts/api_token.h"

namespace {

struct Figures {
  bool ok = false;
  int64_t covered = 0, since = 0, gap = 0, blind = 0;
};

class ReportConsoleTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  Figures Availability() {
    const std::string answer = Curl("-H 'Authorization: Bearer " + token_ + "' 'http://127.0.0.1:8080/api/report?"
                                    "type=availability&from=" + std::to_string(from_) + "&to=" +
                                    std::to_string(from_ + 7200) + "'");
    last_ = answer;
    Figures f;
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex("\"label\":\"web\".*?\"covered_s\":(\\d+),\"coverage_pct\":[^,]*,"
                                                 "\"monitored_since\":(\\d+)")))
      return f;
    f.covered = std::stoll(m[1]);
    f.since = std::stoll(m[2]);
    if (!std::regex_search(answer, m, std::regex("\"watch\":\\{\"since\":\\d+,\"gap_s\":(\\d+),\"blind_s\":(\\d+)\\}")))
      return f;
    f.gap = std::stoll(m[1]);
    f.blind = std::stoll(m[2]);
    f.ok = true;
    return f;
  }
  // The figures once pred holds, asked once a second for at most limitS.
  Figures AvailabilityWhen(const std::function<bool(const Figures&)>& pred, int limitS) {
    Figures f;
    for (int i = 0; i < limitS; ++i) {
      f = Availability();
      if (f.ok && pred(f)) return f;
      sleep(1);
    }
    return f;
  }
  void RunTwice();
  void Stop() {
    kill(pid_, SIGINT);
    const int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st)) << st;
  }

  int64_t from_ = 0;
  std::string token_;
  std::string last_;
};

TEST_F(ReportConsoleTest, MeasuredSecondsGrowWhileRunningAndLeaveOutAStop) {
  WriteConfig();
  SeedDatabase();
  const int64_t did = AddDevice("web", "127.0.0.1");
  AddSensor(did, "tcp_https", "{\"port\":\"8080\"}", 30);
  // a namespace with only loopback up runs network-blind: a veth pair
  // inside it (no peer outside) is the host's network being up
  startHere_ = true;
  std::string why;
  const bool ran = RunInPrivateNetns(
      "ip link add nvrpa type veth peer name nvrpb && ip link set nvrpa up && ip link set nvrpb up",
      [&] { RunTwice(); }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

void ReportConsoleTest::RunTwice() {
  from_ = static_cast<int64_t>(time(nullptr)) - 5;
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  std::smatch m;
  const std::string out = Stdout();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Console administrator created: user name (\\w+), password")))
      << out;
  int64_t uid = 0, atid = 0;
  CDBU::SelectFirstInt64(db_.get(), "SELECT uid FROM nrvn_s_user WHERE username='" + m[1].str() + "'", &uid);
  ASSERT_GT(uid, 0);
  ASSERT_EQ(0, CreateApiToken(db_.get(), "reports", uid, false, 0, time(nullptr), &token_, &atid));

  // measured from the first sample, growing while the service runs
  const Figures first = AvailabilityWhen([](const Figures& f) { return f.covered > 0; }, 120);
  ASSERT_TRUE(first.ok && first.covered > 0) << last_;
  EXPECT_GE(first.since, from_);
  const Figures later = AvailabilityWhen([&](const Figures& f) { return f.covered > first.covered; }, 90);
  EXPECT_GT(later.covered, first.covered) << last_;
  EXPECT_EQ(later.gap, 0) << "nothing unobserved while running: " << last_;
  ASSERT_NO_FATAL_FAILURE(Stop());

  // two minutes stopped
  const int64_t stoppedAt = static_cast<int64_t>(time(nullptr));
  sleep(120);
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  const int64_t startedAt = static_cast<int64_t>(time(nullptr));
  const int64_t down = startedAt - stoppedAt;
  // the last beat of a run counts for one more tick (30 s)
  const Figures after = AvailabilityWhen([&](const Figures& f) { return f.gap - f.blind >= down - 35; }, 90);
  ASSERT_TRUE(after.ok) << last_;
  const int64_t stopped = after.gap - after.blind;
  EXPECT_GE(stopped, down - 35) << last_;
  EXPECT_EQ(after.blind, 0) << last_;
  EXPECT_LE(stopped, down + 30) << last_;
  // the stop is not measured time
  const int64_t now = static_cast<int64_t>(time(nullptr));
  EXPECT_LE(after.covered, now - after.since - stopped + 2);
  EXPECT_GT(after.covered, later.covered - 5);
  ASSERT_NO_FATAL_FAILURE(Stop());
}

}  // namespace
