// The reach pass: which devices are candidates and in which order (SQLite
// and MariaDB), and the pass's limits on an injected clock with an injected
// check: the device count, the time budget, a stop request.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "poll/reach/reach_pass.h"
#include "service/log/log.h"
#include "tests/poll/reach/reach_test_db.h"

namespace {

constexpr int64_t kNow = 1700000000;

class ReachPass : public reachtest::ReachDbTest {
 protected:
  int64_t ProbeFound(const std::string& address) {
    const int64_t did = AddDevice(address);
    AddEndpoint(did, 2, "{}", kNow);
    return did;
  }
};

TEST_P(ReachPass, CandidatesAreProbeFoundDevicesOutsideTheScopesNeverTriedFirst) {
  const int64_t tried = ProbeFound("10.1.0.1");
  const int64_t fresh = ProbeFound("10.1.0.2");
  const int64_t older = ProbeFound("10.1.0.3");
  const int64_t inScope = ProbeFound("192.168.1.20");
  const int64_t ipv6 = ProbeFound("fe80::1");
  const int64_t serverOnly = AddDevice("10.1.0.4");
  AddEndpoint(serverOnly, 1, "{}", kNow);
  const int64_t group = AddDevice("10.1.0.5", "group");
  AddEndpoint(group, 3, "{}", kNow);
  const int64_t retired = AddDevice("10.1.0.6", "device", "retired");
  AddEndpoint(retired, 3, "{}", kNow);
  const int64_t builtIn = AddDevice("10.1.0.7", "device", "up", "norvane-");
  AddEndpoint(builtIn, 3, "{}", kNow);
  const int64_t twice = ProbeFound("10.1.0.8");
  AddEndpoint(twice, 5, "{}", kNow);
  ASSERT_EQ(1, RecordDeviceReach(db(), true, tried, 1, kNow - 60, "icmp", "", 0));
  ASSERT_EQ(1, RecordDeviceReach(db(), true, older, 1, kNow - 3600, "icmp", "", 0));
  ASSERT_EQ(1, RecordDeviceReach(db(), true, tried, 4, kNow - 9999, "poll", "", 0));  // a probe's row: not ours
  Run("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at) VALUES (" + std::to_string(twice) + ", 1, 5)");
  Run("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at) VALUES (" + std::to_string(twice) + ", 1, 7)");

  std::vector<ReachCandidate> out;
  ASSERT_EQ(1, ReadReachCandidates({"192.168.1.0/24", "not a scope", "10.1.0.9"}, db(), &out));
  std::vector<int64_t> dids;
  for (const ReachCandidate& c : out) dids.push_back(c.did);
  EXPECT_EQ((std::vector<int64_t>{fresh, twice, older, tried}), dids);
  EXPECT_EQ("10.1.0.2", out[0].address);
  EXPECT_EQ(0, out[0].last_try_at);
  EXPECT_EQ(kNow - 3600, out[2].last_try_at);
  (void)inScope;
  (void)ipv6;

  ASSERT_EQ(1, ReadReachCandidates({}, db(), &out));
  EXPECT_EQ(5u, out.size());
  EXPECT_EQ(-1, ReadReachCandidates({}, nullptr, &out));
  Run("DROP TABLE nrvn_s_discovered_endpoint");
  EXPECT_EQ(-1, ReadReachCandidates({}, db(), &out));
  ReachPassTally tally;
  tally.checked = 9;
  ReachPassOptions quiet;
  quiet.log = 0;
  EXPECT_EQ(-1, RunReachPass({}, db(), quiet, &tally));
  EXPECT_EQ(0, tally.checked);
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
  EXPECT_EQ(0, ReadReachCandidates({}, db(), &out));
}

NV_REACH_DIALECTS(ReachPass);

// The injected check: every device is checked, even dids reached; each check
// takes step_ms of the injected clock; after stop_after checks the stop test
// answers true; dids listed in skip are not checked.
struct FakeWorld {
  int64_t clock_ms = 0;
  int64_t step_ms = 0;
  int stop_after = -1;
  std::vector<int64_t> seen;
  std::vector<int64_t> skip;
  const ReachCheckOptions* options = nullptr;
};

int64_t WorldClock(void* context) { return static_cast<FakeWorld*>(context)->clock_ms; }

bool WorldStop(void* context) {
  const FakeWorld* w = static_cast<FakeWorld*>(context);
  return w->stop_after >= 0 && static_cast<int>(w->seen.size()) >= w->stop_after;
}

int WorldCheck(void* context, CDBU*, int64_t did, ReachCheckResult* out) {
  FakeWorld* w = static_cast<FakeWorld*>(context);
  w->seen.push_back(did);
  w->clock_ms += w->step_ms;
  ReachCheckResultInit(out);
  if (std::find(w->skip.begin(), w->skip.end(), did) != w->skip.end()) return 0;
  out->checked = 1;
  out->reached = did % 2 == 0 ? 1 : 0;
  return 1;
}

class ReachPassLimits : public reachtest::ReachDbTest {
 protected:
  void SetUp() override {
    reachtest::ReachDbTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    for (int i = 0; i < 40; ++i) {
      const int64_t did = AddDevice("10.2.0." + std::to_string(i + 1));
      AddEndpoint(did, 2, "{}", kNow);
    }
  }
  ReachPassOptions Options(FakeWorld* w) {
    ReachPassOptions o;
    o.check_fn = WorldCheck;
    o.check_context = w;
    o.clock = WorldClock;
    o.clock_context = w;
    o.stop = WorldStop;
    o.stop_context = w;
    o.log = 0;
    return o;
  }
};

TEST_P(ReachPassLimits, AtMostTheDeviceCountPerPass) {
  FakeWorld w;
  w.skip = {3};
  ReachPassTally t;
  EXPECT_EQ(25, RunReachPass({}, db(), Options(&w), &t));
  EXPECT_EQ(40, t.candidates);
  EXPECT_EQ(25, t.checked);
  EXPECT_EQ(26u, w.seen.size());  // the one not checked counts nothing
  EXPECT_EQ(25u, t.devices.size());
  EXPECT_EQ(1, t.devices[0]);
  EXPECT_EQ(4, t.devices[2]);
  EXPECT_EQ(13, t.reached);  // 2, 4 ... 26
  EXPECT_EQ(12, t.not_reached);
  EXPECT_EQ(0, t.stopped);
  EXPECT_EQ(0, t.out_of_time);
}

TEST_P(ReachPassLimits, TenSecondsPerCheckEndsAfterTheSixth) {
  FakeWorld w;
  w.step_ms = 10000;
  ReachPassTally t;
  EXPECT_EQ(6, RunReachPass({}, db(), Options(&w), &t));
  EXPECT_EQ(1, t.out_of_time);
  EXPECT_EQ(0, t.stopped);
  EXPECT_EQ(60000, t.elapsed_ms);
}

TEST_P(ReachPassLimits, AStopBetweenDevicesEndsThePass) {
  FakeWorld w;
  w.stop_after = 3;
  ReachPassTally t;
  EXPECT_EQ(3, RunReachPass({}, db(), Options(&w), &t));
  EXPECT_EQ(1, t.stopped);
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), t.devices);
}

TEST_P(ReachPassLimits, TheDefaultCheckRunsWithThePassStopTest) {
  // The real check on its defaults: the pass's stop test reaches it, so the
  // first device is not finished and nothing is written.
  FakeWorld w;
  w.stop_after = 0;
  ReachPassOptions o = Options(&w);
  o.check_fn = nullptr;
  int calls = 0;
  o.stop = [](void* c) { return ++*static_cast<int*>(c) > 1; };
  o.stop_context = &calls;
  ReachPassTally t;
  EXPECT_EQ(0, RunReachPass({}, db(), o, &t));
  EXPECT_EQ(1, t.stopped);
  EXPECT_EQ(3, calls);  // the pass, the check, the pass again
  EXPECT_TRUE(Rows("SELECT rid FROM nrvn_s_device_reach").empty());
}

TEST_P(ReachPassLimits, LogsThePassAndAFailedCandidateRead) {
  const std::filesystem::path dir = dbtest::TempDir("reach-log");
  const std::string path = (dir / "norvand.log").string();
  ASSERT_EQ(0, LogOpen(path.c_str(), 0, 0));
  FakeWorld w;
  w.step_ms = 1500;
  w.skip = {1};
  ReachPassOptions o = Options(&w);
  o.log = 1;
  o.devices = 3;
  EXPECT_EQ(3, RunReachPass({}, db(), o, nullptr));
  w.skip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
            30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  EXPECT_EQ(0, RunReachPass({}, db(), o, nullptr));  // nothing checked: no line
  Run("DROP TABLE nrvn_s_device_reach");
  EXPECT_EQ(-1, RunReachPass({}, db(), o, nullptr));
  LogClose();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  EXPECT_NE(std::string::npos, log.find("  [reach] pass: 3 device(s) checked, 2 reached, 1 not reached, 6000 ms\n")) << log;
  EXPECT_NE(std::string::npos, log.find("  [reach] pass: the devices to check could not be read from the database "
                                        "(tried again after the next sweep)\n"))
      << log;
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(2u, lines) << log;
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ReachPassLimits, ::testing::Values(CDBU::kSqlite), reachtest::DialectName);

}  // namespace
