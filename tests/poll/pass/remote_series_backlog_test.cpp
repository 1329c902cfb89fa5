// The remote probes' readings a pass could not write reach the series at
// their own times once it can: through passes while history writes are
// paused and after, and while the time-series folder is immutable and after
// (both databases), and through a real time-series store on a tmpfs of a
// private mount namespace that is full, then has room again; the backlog
// keeps a device's rows in time order and within its bound.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "poll/pass/remote_series_backlog.h"
#include "service/process/history_pause.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/poll/pass/pass_fixture.h"
#include "tests/service/test_dirs.h"

namespace remote_backlog_test {

using passtest::kNow;
using passtest::Reading;

class RemoteBacklogPass : public passtest::PassFixture {
 protected:
  void TearDown() override {
    SetHistoryWritesPaused(false);
    passtest::PassFixture::TearDown();
  }
  void Remote(const std::string& code, int64_t time, double value, std::vector<nv_timed_readings_t> earlier = {}) {
    fake_.readings[code] = {Reading("", value)};
    CollectNote note;
    note.sample_time = time;
    note.earlier = std::move(earlier);
    fake_.notes[code] = note;
  }
};

TEST_P(RemoteBacklogPass, ReadingsTakenWhileHistoryWritesArePausedReachTheSeriesAtTheirTimesOnceTheyResume) {
  const int64_t d = db_->AddDevice("10.9.1.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "30");
  CRemoteSeriesBacklog backlog;
  PollCycleContext ctx;
  ctx.remote_backlog = &backlog;
  PollCycleSummary sum;
  SetHistoryWritesPaused(true);
  Remote("icmp_rtt", kNow - 20, 5);
  EXPECT_EQ(1, Run(kNow, &sum, &ctx));
  EXPECT_TRUE(std::isnan(Series(d, "icmp_rtt", kNow - 20)));
  EXPECT_FALSE(backlog.Written()) << "the probe's reading is not let go";
  EXPECT_EQ(1u, backlog.RowCount());
  EXPECT_EQ("history writes are paused", backlog.Why());
  EXPECT_EQ("ok|5", Status(dp)) << "judged all the same";

  SetHistoryWritesPaused(false);
  nv_timed_readings_t earlier;
  earlier.time = kNow + 10;
  earlier.readings = {Reading("", 6)};
  Remote("icmp_rtt", kNow + 40, 7, {earlier});
  db_->Run("UPDATE nrvn_s_device_parameter SET last_polled_at=0 WHERE dpid=" + std::to_string(dp));
  EXPECT_EQ(1, Run(kNow + 60, &sum, &ctx));
  EXPECT_EQ(5, Series(d, "icmp_rtt", kNow - 20));
  EXPECT_EQ(6, Series(d, "icmp_rtt", kNow + 10));
  EXPECT_EQ(7, Series(d, "icmp_rtt", kNow + 40));
  EXPECT_TRUE(backlog.Written());
  EXPECT_EQ(0u, backlog.RowCount());
}

// Sets or clears the immutable flag of path (root on a file system that
// has it). 0, or the errno.
int SetImmutable(const std::filesystem::path& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  int flags = 0;
  int rc = ioctl(fd, FS_IOC_GETFLAGS, &flags);
  if (rc == 0) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    rc = ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  const int err = rc == 0 ? 0 : errno;
  close(fd);
  return err;
}

class RemoteBacklogRefusingStore : public RemoteBacklogPass {
 protected:
  // The time-series folder and every file in it made immutable: no file can
  // be made, written or grown there.
  int Freeze(bool on) {
    int err = SetImmutable(dir_, on);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (const int e2 = SetImmutable(e.path(), on); e2 != 0 && err == 0) err = e2;
    frozen_ = on && err == 0;
    return err;
  }
  void TearDown() override {
    if (frozen_) Freeze(false);
    RemoteBacklogPass::TearDown();
  }
  bool frozen_ = false;
};

TEST_P(RemoteBacklogRefusingStore, ReadingsTheSeriesRefusedReachItAtTheirTimesOnceItTakesWritesAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the immutable flag";
  const int64_t d = db_->AddDevice("10.9.1.2");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "30");
  CRemoteSeriesBacklog backlog;
  PollCycleContext ctx;
  ctx.remote_backlog = &backlog;
  PollCycleSummary sum;
  // A first pass makes the store set's files; then none can be written.
  Remote("icmp_rtt", kNow - 50, 4);
  EXPECT_EQ(1, Run(kNow - 30, &sum, &ctx));
  ASSERT_TRUE(backlog.Written());
  if (const int err = Freeze(true); err != 0) GTEST_SKIP() << "the immutable flag was refused: " << strerror(err);
  Remote("icmp_rtt", kNow - 20, 5);
  db_->Run("UPDATE nrvn_s_device_parameter SET last_polled_at=0 WHERE dpid=" + std::to_string(dp));
  EXPECT_EQ(1, Run(kNow, &sum, &ctx));
  EXPECT_FALSE(backlog.Written()) << "the probe's reading is not let go";
  EXPECT_EQ("ok|5", Status(dp)) << "judged all the same";

  ASSERT_EQ(0, Freeze(false));
  nv_timed_readings_t earlier;
  earlier.time = kNow + 10;
  earlier.readings = {Reading("", 6)};
  Remote("icmp_rtt", kNow + 40, 7, {earlier});
  db_->Run("UPDATE nrvn_s_device_parameter SET last_polled_at=0 WHERE dpid=" + std::to_string(dp));
  EXPECT_EQ(1, Run(kNow + 60, &sum, &ctx));
  EXPECT_TRUE(backlog.Written());
  // Read from the files, by a store set opened afresh.
  stores_.reset(new CTsdbStoreSet(dir_.string()));
  EXPECT_EQ(4, Series(d, "icmp_rtt", kNow - 50));
  EXPECT_EQ(5, Series(d, "icmp_rtt", kNow - 20));
  EXPECT_EQ(6, Series(d, "icmp_rtt", kNow + 10));
  EXPECT_EQ(7, Series(d, "icmp_rtt", kNow + 40));
}

NV_PASS_DIALECTS(RemoteBacklogPass);
NV_PASS_DIALECTS(RemoteBacklogRefusingStore);

constexpr int kSkip = 77;

CRemoteSeriesBacklog::Rows RowsOf(int64_t did, std::initializer_list<std::pair<int64_t, double>> values) {
  CRemoteSeriesBacklog::Rows rows;
  for (const auto& [time, value] : values) rows[did][time]["icmp_rtt"] = value;
  return rows;
}

// In a child: the store on a 2 MiB tmpfs at mountPoint; rows written, the
// tmpfs filled to its last page, more rows than the pages it had begun can
// take (refused and kept), room made, the kept rows written ahead of a new
// one. The backlog at each step and what the series then holds go to
// outFile. 0, or kSkip when the mount was refused.
constexpr int kRefusedRows = 3000;

int RunOnAFullStore(const std::string& mountPoint, const std::string& outFile) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) return kSkip;
  FILE* out = fopen(outFile.c_str(), "w");
  if (!out) return 3;
  constexpr int64_t kT = 1700000000;
  {
    CTsdbStoreSet stores(mountPoint + "/tsdb");
    CRemoteSeriesBacklog backlog;
    std::string error;
    std::set<int64_t> devices;
    fprintf(out, "first %zu\n", backlog.Write(&stores, RowsOf(5, {{kT, 1}, {kT + 30, 2}}), kT, &error, &devices));
    stores.FlushAll();
    {
      // Every page left taken.
      std::ofstream fill(mountPoint + "/filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    CRemoteSeriesBacklog::Rows refused;
    for (int i = 0; i < kRefusedRows; ++i) refused[5][kT + 60 + 30 * i]["icmp_rtt"] = 100 + i;
    refused[6][kT + 60]["icmp_rtt"] = 30;  // a device whose store is not open yet
    error.clear();
    const size_t written = backlog.Write(&stores, std::move(refused), kT + 90, &error, &devices);
    try {
      stores.FlushAll();
      backlog.NoteFlush(true);
    } catch (const std::exception&) {
      backlog.NoteFlush(false);
    }
    fprintf(out, "full: some kept %d, all kept or written %d, let go %d, said why %d\n",
            backlog.RowCount() > 0 ? 1 : 0, written + backlog.RowCount() == kRefusedRows + 1 ? 1 : 0,
            backlog.Written() ? 1 : 0, error.empty() ? 0 : 1);
    std::filesystem::remove(mountPoint + "/filler");
    error.clear();
    backlog.WriteKept(&stores, kT + 120, &error, &devices);
    backlog.Write(&stores, RowsOf(5, {{kT + 60 + 30 * kRefusedRows, 5}}), kT + 120, &error, &devices);
    stores.FlushAll();
    backlog.NoteFlush(true);
    fprintf(out, "room: kept %zu, let go %d, error '%s'\n", backlog.RowCount(), backlog.Written() ? 1 : 0,
            error.c_str());
  }
  CTsdbStoreSet reopened(mountPoint + "/tsdb");
  for (uint32_t did : {5u, 6u}) {
    TsdbQueryResult q;
    reopened.GetOrOpen(did)->Query(&q, kT - 1, kT + 60 + 30 * (kRefusedRows + 1), {"icmp_rtt"});
    int64_t n = 0, wrong = 0;
    for (size_t i = 0; i < q.timestamps.size(); ++i) {
      if (q.values.empty() || i >= q.values[0].size() || std::isnan(q.values[0][i])) continue;
      const int64_t t = q.timestamps[i] - kT;
      const double v = q.values[0][i];
      const double want = did == 6 ? 30 : t == 0 ? 1 : t == 30 ? 2 : t == 60 + 30 * kRefusedRows ? 5 : 100 + (t - 60) / 30;
      if (v != want) ++wrong;
      ++n;
    }
    fprintf(out, "device %u: %lld values, %lld not at their times\n", did, static_cast<long long>(n),
            static_cast<long long>(wrong));
  }
  fclose(out);
  return 0;
}

TEST(RemoteSeriesBacklog, RowsAFullStoreRefusedAreWrittenAtTheirTimesOnceItHasRoomAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::filesystem::path dir = nvtest::TempDir("backlog");
  const std::string mountPoint = (dir / "volume").string();
  const std::string outFile = (dir / "steps.out").string();
  std::filesystem::create_directories(mountPoint);
  fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(RunOnAFullStore(mountPoint, outFile));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "a private mount namespace or tmpfs was refused";
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("first 2\n"
            "full: some kept 1, all kept or written 1, let go 0, said why 1\n"
            "room: kept 0, let go 1, error ''\n"
            "device 5: " + std::to_string(kRefusedRows + 3) + " values, 0 not at their times\n"
            "device 6: 1 values, 0 not at their times\n",
            nvtest::Slurp(outFile));
  std::filesystem::remove_all(dir);
}

TEST(RemoteSeriesBacklog, ADevicesLaterRowsWaitBehindItsKeptOnesAndTheBoundDropsTheOldest) {
  CRemoteSeriesBacklog backlog(4);
  backlog.Keep(RowsOf(5, {{100, 1}, {130, 2}}), "refused", 130);
  // No store: device 5's new row waits behind its kept ones.
  std::string error;
  EXPECT_EQ(0u, backlog.Write(nullptr, RowsOf(5, {{160, 3}}), 160, &error, nullptr));
  EXPECT_EQ(3u, backlog.RowCount());
  EXPECT_EQ(130, backlog.KeptSince());
  backlog.Keep(RowsOf(7, {{90, 9}, {200, 10}}), "refused", 200);
  size_t values = 0;
  EXPECT_EQ(1u, backlog.TakeDroppedRows(&values)) << "five values over a bound of four: the oldest row went";
  EXPECT_EQ(1u, values);
  EXPECT_EQ(4u, backlog.ValueCount());
  EXPECT_FALSE(backlog.Written());
}

}  // namespace remote_backlog_test
