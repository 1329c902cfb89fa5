// The disk guard on a real file system: a small tmpfs in a private mount
// namespace, filled past 95 %, holds the time-series folder; the probe's
// next cycle reads the figure through the platform layer and logs the
// PAUSED line.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/files/data_volume.h"
#include "service/process/history_pause.h"
#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

constexpr int kSkip = 77;

// In a child: mount a 1 MiB tmpfs at mountPoint, fill it to about 97 %, and
// run one cycle of a probe whose time-series folder is on it; its output goes
// to outFile. 0 when the cycle ran, kSkip when the namespace or the mount
// was refused.
int RunOnFullTmpfs(const std::string& dbFile, const std::string& mountPoint, const std::string& outFile) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) return kSkip;
  {
    std::ofstream fill(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 248; ++i) fill << block;  // 992 KiB of 1024
  }
  if (!freopen(outFile.c_str(), "w", stdout)) return 3;
  printf("figure %d\n", DataVolumePercentUsed(mountPoint.c_str()));
  // The child's own connection: one opened before the fork is not used here.
  CDBUHolder holder(CDBU::kSqlite);
  if (holder.Get()->ConnectToDBServer(dbFile.c_str()) != 0) return 4;
  CLocalProbe probe(&holder, 1, "public", "", "", "", "");
  probe.SetTsdbFolder(mountPoint + "/tsdb");
  probe.SetTick(30);
  probe.SetPollWorkers(1);
  probe.RunCycle(1700000010, 0, 0, 0);
  printf("paused %d\n", HistoryWritesPaused() ? 1 : 0);
  fflush(stdout);
  return 0;
}

TEST(DiskGuardVolume, ATmpfsFilledPastNinetyFivePercentPausesHistoryWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  enginetest::EngineDb db(CDBU::kSqlite, "diskguard");
  ASSERT_TRUE(db.Ready());
  const std::string mountPoint = (db.Dir() / "volume").string();
  const std::string outFile = (db.Dir() / "cycle.out").string();
  std::filesystem::create_directories(mountPoint);
  fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(RunOnFullTmpfs((db.Dir() / "engine.db").string(), mountPoint, outFile));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "a private mount namespace or tmpfs was refused";
  ASSERT_EQ(0, WEXITSTATUS(status));
  const std::string out = nvtest::Slurp(outFile);
  int figure = -1;
  ASSERT_EQ(1, sscanf(out.c_str(), "figure %d", &figure)) << out;
  EXPECT_GE(figure, 95);
  EXPECT_LE(figure, 100);
  EXPECT_NE(std::string::npos,
            out.find("% full: history writes PAUSED (polling/alerting continue)\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("paused 1\n")) << out;
  // The disk alert of the guard was written to the database (outside the tmpfs).
  EXPECT_EQ(1, db.Scalar("SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=0 AND severity='critical' AND state='active'"));
  std::filesystem::remove_all(mountPoint);
}

TEST(DiskGuardVolume, AFolderThatCannotBeAskedHasNoFigure) {
  EXPECT_EQ(-1, DataVolumePercentUsed("/nonexistent/norvane/tsdb"));
  EXPECT_EQ(-1, DataVolumePercentUsed(""));
  const int root = DataVolumePercentUsed("/");
  EXPECT_GE(root, 0);
  EXPECT_LE(root, 100);
}

}  // namespace
