// Safe file operations: links never followed, nothing replaced, copies
// verified, set-aside names.
#include "service/datahome/safe_files.h"

#include <unistd.h>

#include "tests/service/datahome/trust_test_support.h"

using namespace trust_test;

namespace {

int64_t FixedClock() { return 1700000000; }

class SafeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { SafeFilesSetClock(FixedClock); }
  void TearDown() override { SafeFilesSetClock(nullptr); }
  ScratchDir dir_;
};

TEST(SafeFilesPaths, JoinAndTrimFollowTheirRules) {
  struct {
    std::string base, name, want;
  } joins[] = {{"", "x", "x"}, {"/a", "b", "/a/b"}, {"/a/", "b", "/a//b"}};
  for (const auto& c : joins) EXPECT_EQ(JoinPath(c.base, c.name), c.want);
  struct {
    const char* in;
    std::string want;
  } trims[] = {{nullptr, ""}, {"/", "/"}, {"\\", "\\"}, {"/a//", "/a/"}, {"/a", "/a"}};
  for (const auto& c : trims) EXPECT_EQ(TrimTrailingSeparator(c.in), c.want) << (c.in ? c.in : "null");
}

TEST_F(SafeFilesTest, PathKindTellsLinksFromWhatTheyPointAt) {
  MakeDir(dir_ / "folder", 0755);
  WriteFile(dir_ / "file", "x");
  ASSERT_EQ(::symlink((dir_ / "folder").c_str(), (dir_ / "link").c_str()), 0);
  EXPECT_EQ(PathKind(dir_ / "folder"), kPathFolder);
  EXPECT_EQ(PathKind(dir_ / "file"), kPathFile);
  EXPECT_EQ(PathKind(dir_ / "link"), kPathLink);
  EXPECT_EQ(PathKind(dir_ / "missing"), kPathMissing);
  EXPECT_EQ(PathKind(dir_ / "file/under-a-file"), kPathMissing);
}

TEST_F(SafeFilesTest, EnsurePlainFolderRefusesLinksAndFiles) {
  MakeDir(dir_ / "real", 0755);
  ASSERT_EQ(::symlink((dir_ / "real").c_str(), (dir_ / "link").c_str()), 0);
  WriteFile(dir_ / "file", "x");
  struct {
    std::string path;
    bool ok;
    std::string reason;
  } cases[] = {
      {dir_ / "link", false, dir_ / "link" + " is a link, not a folder (links are not followed)"},
      {dir_ / "file", false, dir_ / "file" + " is a file, not a folder"},
      {dir_ / "no/such", false, dir_ / "no/such" + " cannot be created (error 2)"},
      {dir_ / "real", true, ""},
      {dir_ / "new", true, ""},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(EnsurePlainFolder(c.path, &reason), c.ok) << c.path;
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_EQ(PathKind(dir_ / "new"), kPathFolder);
}

TEST_F(SafeFilesTest, CopyFileVerifiedNeverReplacesEvenAnIdenticalFile) {
  WriteFile(dir_ / "src", "same");
  WriteFile(dir_ / "dst", "same");
  std::string reason;
  EXPECT_EQ(CopyFileVerified(dir_ / "dst", dir_ / "src", nullptr, &reason), 1);
  EXPECT_EQ(reason, dir_ / "dst" + " already exists (never replaced)");
  // A link at the target counts as something there, and is not followed.
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (dir_ / "lnk").c_str()), 0);
  EXPECT_EQ(CopyFileVerified(dir_ / "lnk", dir_ / "src", nullptr, &reason), 1);
  EXPECT_FALSE(Exists(dir_ / "elsewhere"));
  EXPECT_EQ(ReadFile(dir_ / "src"), "same");
}

TEST_F(SafeFilesTest, CopyFileVerifiedRefusesALinkAsSource) {
  WriteFile(dir_ / "real", "data");
  ASSERT_EQ(::symlink((dir_ / "real").c_str(), (dir_ / "src").c_str()), 0);
  std::string reason;
  EXPECT_EQ(CopyFileVerified(dir_ / "dst", dir_ / "src", nullptr, &reason), 1);
  EXPECT_EQ(reason, dir_ / "src" + " is not a plain file");
  EXPECT_FALSE(Exists(dir_ / "dst"));
}

TEST_F(SafeFilesTest, CopyFileVerifiedRemovesALeftoverTemporaryAndCopies) {
  std::string big(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  WriteFile(dir_ / "src", big, 0600);
  WriteFile(dir_ / "dst.migrating", "half a copy");
  uint64_t bytes = 0;
  std::string reason;
  ASSERT_EQ(CopyFileVerified(dir_ / "dst", dir_ / "src", &bytes, &reason), 0) << reason;
  EXPECT_EQ(bytes, big.size());
  EXPECT_EQ(ReadFile(dir_ / "dst"), big);
  EXPECT_FALSE(Exists(dir_ / "dst.migrating"));
  EXPECT_EQ(ModeOf(dir_ / "dst"), 0600u);
}

TEST_F(SafeFilesTest, CopyFileVerifiedCopiesAnEmptyFile) {
  WriteFile(dir_ / "src", "");
  uint64_t bytes = 99;
  ASSERT_EQ(CopyFileVerified(dir_ / "dst", dir_ / "src", &bytes), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(FilesEqual(dir_ / "src", dir_ / "dst"));
}

TEST_F(SafeFilesTest, CopyTreeSkipsLinksAndRefusesDeepNesting) {
  MakeDir(dir_ / "src", 0755);
  MakeDir(dir_ / "src/sub", 0755);
  WriteFile(dir_ / "src/a", "aa");
  WriteFile(dir_ / "src/sub/b", "bbb");
  MakeDir(dir_ / "outside", 0755);
  WriteFile(dir_ / "outside/secret", "s");
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (dir_ / "src/jump").c_str()), 0);
  uint64_t files = 0, bytes = 0;
  int32_t links = 0;
  std::string reason;
  ASSERT_TRUE(CopyTree(dir_ / "src", dir_ / "dst", &files, &bytes, &links, &reason, 0)) << reason;
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(links, 1);
  EXPECT_EQ(ReadFile(dir_ / "dst/sub/b"), "bbb");
  EXPECT_FALSE(Exists(dir_ / "dst/jump"));

  EXPECT_FALSE(CopyTree(dir_ / "src", dir_ / "deep", &files, &bytes, &links, &reason, 33));
  EXPECT_EQ(reason, dir_ / "src" + " nests deeper than 32 folders");
  EXPECT_FALSE(Exists(dir_ / "deep"));
}

TEST_F(SafeFilesTest, CopyTreeOfEmptyAndMissingSources) {
  MakeDir(dir_ / "empty", 0755);
  uint64_t files = 0, bytes = 0;
  int32_t links = 0;
  std::string reason;
  EXPECT_TRUE(CopyTree(dir_ / "empty", dir_ / "t1", &files, &bytes, &links, &reason, 0));
  EXPECT_EQ(PathKind(dir_ / "t1"), kPathFolder);
  EXPECT_EQ(files + bytes + static_cast<uint64_t>(links), 0u);
  EXPECT_FALSE(CopyTree(dir_ / "missing", dir_ / "t2", &files, &bytes, &links, &reason, 0));
  EXPECT_EQ(reason, dir_ / "missing" + " cannot be listed (error 2)");
  EXPECT_EQ(PathKind(dir_ / "t2"), kPathFolder);
}

TEST_F(SafeFilesTest, RemoveTreeRemovesLinksButNotTheirTargets) {
  MakeDir(dir_ / "keep", 0755);
  WriteFile(dir_ / "keep/f", "kept");
  MakeDir(dir_ / "gone", 0755);
  MakeDir(dir_ / "gone/sub", 0755);
  WriteFile(dir_ / "gone/sub/x", "x", 0400);
  ASSERT_EQ(::symlink((dir_ / "keep").c_str(), (dir_ / "gone/jump").c_str()), 0);
  EXPECT_TRUE(RemoveTree(dir_ / "gone", 0));
  EXPECT_EQ(ReadFile(dir_ / "keep/f"), "kept");
}

TEST_F(SafeFilesTest, SetAsideUsesTheFirstFreeOfTenNames) {
  const std::string base = dir_ / "thing" + ".untrusted-1700000000";
  WriteFile(dir_ / "thing", "t");
  WriteFile(base, "");
  for (int i = 1; i <= 8; ++i) WriteFile(base + "-" + std::to_string(i), "");
  std::string moved;
  ASSERT_TRUE(SetAside(dir_ / "thing", false, &moved));
  EXPECT_EQ(moved, base + "-9");
  EXPECT_EQ(ReadFile(moved), "t");

  WriteFile(dir_ / "thing", "again");
  EXPECT_FALSE(SetAside(dir_ / "thing", false, &moved));
  EXPECT_EQ(ReadFile(dir_ / "thing"), "again");
}

TEST_F(SafeFilesTest, SetAsideMovesALinkItself) {
  MakeDir(dir_ / "target", 0755);
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "data").c_str()), 0);
  std::string moved;
  ASSERT_TRUE(SetAside(dir_ / "data", true, &moved));
  EXPECT_EQ(PathKind(moved), kPathLink);
  EXPECT_EQ(PathKind(dir_ / "target"), kPathFolder);
  EXPECT_EQ(PathKind(dir_ / "data"), kPathMissing);
}

TEST_F(SafeFilesTest, MoveIfAbsentNeverReplaces) {
  WriteFile(dir_ / "a", "a");
  WriteFile(dir_ / "b", "b");
  EXPECT_FALSE(MoveIfAbsent(dir_ / "a", dir_ / "b", false));
  EXPECT_EQ(ReadFile(dir_ / "b"), "b");
  EXPECT_TRUE(MoveIfAbsent(dir_ / "a", dir_ / "c", false));
  EXPECT_EQ(ReadFile(dir_ / "c"), "a");
}

TEST_F(SafeFilesTest, FilesEqualComparesContentNotOnlySize) {
  WriteFile(dir_ / "a", "abcd");
  WriteFile(dir_ / "b", "abcd");
  WriteFile(dir_ / "c", "abce");
  EXPECT_TRUE(FilesEqual(dir_ / "a", dir_ / "b"));
  EXPECT_FALSE(FilesEqual(dir_ / "a", dir_ / "c"));
  ASSERT_EQ(::symlink((dir_ / "a").c_str(), (dir_ / "l").c_str()), 0);
  EXPECT_FALSE(FilesEqual(dir_ / "a", dir_ / "l"));
}

}  // namespace
