// FolderBytes and VolumeSpace on real folders: files below every level are
// summed, links are not followed, and a folder that cannot be read fails.
#include "platform/files/folder_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/data_volume.h"
#include "platform/host/host_figures.h"

namespace {

namespace fs = std::filesystem;

fs::path Fresh(const char* tag) {
  fs::path p = fs::temp_directory_path() / (std::string("nv-") + tag + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TEST(FolderBytes, SumsFilesAtEveryLevelWithoutFollowingLinks) {
  const fs::path top = Fresh("folderbytes");
  const fs::path outside = Fresh("folderbytes-outside");
  fs::create_directories(top / "a" / "b");
  std::ofstream(top / "one") << std::string(100, 'x');
  std::ofstream(top / "a" / "two") << std::string(20, 'x');
  std::ofstream(top / "a" / "b" / "three") << std::string(3, 'x');
  std::ofstream(outside / "big") << std::string(5000, 'x');
  fs::create_symlink(outside, top / "link-to-folder");
  fs::create_symlink(outside / "big", top / "link-to-file");
  uint64_t bytes = 0;
  ASSERT_TRUE(FolderBytes(top.string(), &bytes));
  EXPECT_EQ(123u, bytes);
  ASSERT_TRUE(FolderBytes((top / "a" / "b").string(), &bytes));
  EXPECT_EQ(3u, bytes);
  EXPECT_FALSE(FolderBytes((top / "missing").string(), &bytes));
  EXPECT_FALSE(FolderBytes("", &bytes));
  fs::remove_all(top);
  fs::remove_all(outside);
}

TEST(VolumeSpace, GivesFreeAndTotalBytesOfTheFoldersVolume) {
  uint64_t freeBytes = 0, total = 0;
  ASSERT_EQ(0, VolumeSpace(fs::temp_directory_path().c_str(), &freeBytes, &total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  EXPECT_EQ(-1, VolumeSpace("/nonexistent/folder/here", &freeBytes, &total));
  EXPECT_EQ(-1, VolumeSpace("", &freeBytes, &total));
}

TEST(HostFigures, WorkingSetIsReadFromTheStatusFile) {
  const fs::path dir = Fresh("workingset");
  std::ofstream(dir / "status") << "Name:\ttest\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\nThreads:\t1\n";
  std::ofstream(dir / "none") << "Name:\ttest\n";
  uint64_t bytes = 0;
  ASSERT_EQ(0, ReadWorkingSetBytes(&bytes, (dir / "status").c_str()));
  EXPECT_EQ(2048u * 1024, bytes);
  EXPECT_EQ(-1, ReadWorkingSetBytes(&bytes, (dir / "none").c_str()));
  EXPECT_EQ(-1, ReadWorkingSetBytes(&bytes, (dir / "missing").c_str()));
  ASSERT_EQ(0, ReadWorkingSetBytes(&bytes));
  EXPECT_GT(bytes, 0u);
  fs::remove_all(dir);
}

}  // namespace
