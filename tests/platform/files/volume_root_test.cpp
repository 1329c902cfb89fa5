// Volume roots: the mount point that holds a path, from the mount table,
// with paths resolved first and mount points compared as they are written.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files/volume_root.h"

namespace {

TEST(VolumeRoot, TheLongestMountPointHoldingThePathWins) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:21 / /var/log rw shared:2 - tmpfs tmpfs rw\n"
      "24 22 0:22 / /srv/My\\040Data rw - tmpfs tmpfs rw\n"
      "25 22 0:23 / /srv/data rw - tmpfs tmpfs rw\n"
      "26 22 0:24 / /Srv rw - tmpfs tmpfs rw\n"
      "garbage line\n"
      "27 22 0:25 / relative rw - tmpfs tmpfs rw\n"
      "28 22 0:26 / /back\\134slash\\9 rw - tmpfs tmpfs rw";
  const struct {
    const char* path;
    const char* root;
  } cases[] = {
      {"/", "/"},
      {"/var/log", "/var/log"},
      {"/var/log/norvand/x.log", "/var/log"},
      {"/var/logs", "/"},  // a name that only begins like the mount point
      {"/srv/My Data/db", "/srv/My Data"},
      {"/srv/data2", "/"},
      {"/srv/data/tsdb", "/srv/data"},
      {"/srv/x", "/"},  // "/Srv" is another folder: case counts
      {"/back\\slash\\9/f", "/back\\slash\\9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.root, MountPointInMountInfo(table, c.path)) << c.path;
  EXPECT_EQ("", MountPointInMountInfo("", "/x"));
  EXPECT_EQ("", MountPointInMountInfo("1 2 3:4 / relative rw - x y z", "/x"));
}

TEST(VolumeRoot, PathsAreResolvedBeforeTheyAreLookedUp) {
  EXPECT_EQ("", VolumeRootOf(""));
  EXPECT_EQ("/", VolumeRootOf("/"));
  EXPECT_EQ("/proc", VolumeRootOf("/proc/self/status"));
  EXPECT_EQ("/proc", VolumeRootOf("/proc/no-such-folder/deeper/file")) << "through the nearest existing parent";
  EXPECT_EQ("/proc", VolumeRootOf("/tmp/../proc"));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("nv-volroot-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::create_directory_symlink("/proc", dir / "link");
  EXPECT_EQ("/proc", VolumeRootOf((dir / "link" / "self").string())) << "links are followed";
  EXPECT_EQ(VolumeRootOf(dir.string()), VolumeRootOf((dir / "not-yet" / "x").string()));
  std::filesystem::remove_all(dir);
}

// A tmpfs mounted in a private mount namespace of a child process is a
// volume of its own, and only below its mount point.
TEST(VolumeRoot, AFolderOnItsOwnMountIsItsOwnVolume) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("nv-volmnt-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "logs");
  dir = std::filesystem::canonical(dir);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
    if (mount("tmpfs", (dir / "logs").c_str(), "tmpfs", 0, "size=1m") != 0) _exit(3);
    const std::string logs = VolumeRootOf((dir / "logs" / "norvand.log").string());
    const std::string beside = VolumeRootOf((dir / "tsdb").string());
    _exit(logs == (dir / "logs").string() && beside != logs ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "mount namespaces are not permitted here";
    GTEST_SKIP() << "mount namespaces are not permitted here";
  }
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
