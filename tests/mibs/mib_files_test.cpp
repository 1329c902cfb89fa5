// Module file discovery and reading: every plain file, folders entered to a
// bounded depth, links and special files passed over.
#include "mibs/parse/mib_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/mibs/mib_store_fixture.h"

namespace {

class MibFilesTest : public nvtest::MibStoreFixture {};

TEST_F(MibFilesTest, FoldersAreEnteredThirtyTwoDeep) {
  std::string deep;
  for (int i = 1; i <= 33; ++i) {
    deep += "/l" + std::to_string(i);
    if (i >= 31) Write(deep.substr(1) + "/f" + std::to_string(i), "x");
  }
  Write("top", "x");
  std::vector<std::string> paths;
  FindMibFiles(Src(), &paths, 0);
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[2], Src() + "/top");
  EXPECT_NE(paths[0].find("/l31/f31"), std::string::npos);
  EXPECT_NE(paths[1].find("/l32/f32"), std::string::npos);  // the 33rd level is not entered
}

TEST_F(MibFilesTest, OnlyPlainFilesAreListedAndRead) {
  Write("a.txt", "IF-MIB DEFINITIONS");
  Write("sub/b", "");
  std::filesystem::create_symlink(dir_ / "src" / "a.txt", dir_ / "src" / "link");
  ASSERT_EQ(mkfifo((dir_ / "src" / "fifo").c_str(), 0600), 0);
  std::vector<std::string> paths;
  ListFolderFiles(Src(), &paths);
  EXPECT_EQ(paths, std::vector<std::string>{Src() + "/a.txt"});
  paths.clear();
  FindMibFiles(Src() + "/", &paths, 0);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{Src() + "/a.txt", Src() + "/sub/b"}));
  std::string text;
  EXPECT_TRUE(ReadMibFile(Src() + "/a.txt", &text));
  EXPECT_EQ(text, "IF-MIB DEFINITIONS");
  EXPECT_TRUE(ReadMibFile(Src() + "/sub/b", &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ReadMibFile(Src() + "/link", &text));
  EXPECT_FALSE(ReadMibFile(Src() + "/fifo", &text));
  EXPECT_FALSE(ReadMibFile(Src() + "/missing", &text));
  EXPECT_FALSE(ReadMibFile(Src(), &text));
  paths.clear();
  FindMibFiles(Src() + "/missing", &paths, 0);
  EXPECT_TRUE(paths.empty());
}

TEST_F(MibFilesTest, BytesAreReadAsTheyAre) {
  std::string bytes("A\0B\xff\r\n", 6);
  Write("bin", bytes);
  std::string text;
  ASSERT_TRUE(ReadMibFile(Src() + "/bin", &text));
  EXPECT_EQ(text, bytes);
}

}  // namespace
