// Local MIB store placement: migration from beside the program, clean-up of
// mib-local, and the upload folder check.
#include "service/datahome/mib_placement.h"

#include <unistd.h>

#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"
#include "tests/service/datahome/trust_test_support.h"

using namespace trust_test;

namespace {

int64_t FixedClock() { return 1700000000; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class MibPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SafeFilesSetClock(FixedClock);
    SetConsoleRun(false);
    home_ = dir_ / "home";
    bin_ = dir_ / "bin";
    MakeDir(home_, 0755);
    MakeDir(bin_, 0755);
    layout_ = ComputeLayout(home_, bin_);
  }
  void TearDown() override { SafeFilesSetClock(nullptr); }

  ScratchDir dir_;
  std::string home_, bin_;
  DataHomeLayout layout_;
  std::vector<std::string> notices_;
};

TEST_F(MibPlacementTest, FreshDataHomeGetsSharedMibFolders) {
  EXPECT_EQ(PlaceMibStore(layout_, notices_, true), 0);
  EXPECT_EQ(ModeOf(home_ + "/mibs"), 0755u);
  EXPECT_EQ(ModeOf(home_ + "/mibs/mib-local"), 0755u);
  EXPECT_EQ(notices_, std::vector<std::string>{"[data] MIB store at " + home_ + "/mibs (new: put MIB files in " +
                                               home_ + "/mibs/mib-local or upload them in the console)"});
  EXPECT_EQ(layout_.mibFolderInUse, home_ + "/mibs/mib-local");
  EXPECT_FALSE(layout_.besideProgram);
}

TEST_F(MibPlacementTest, OldStoreBesideTheProgramMigratesWithVerifiedCopies) {
  MakeDir(bin_ + "/mib-local", 0755);
  MakeDir(bin_ + "/mib-local/vendor", 0755);
  WriteFile(bin_ + "/mib-local/IF-MIB.txt", "IF-MIB DEFINITIONS ::= BEGIN END");
  WriteFile(bin_ + "/mib-local/vendor/X-MIB.txt", "X");
  ASSERT_EQ(::symlink("/etc", (bin_ + "/mib-local/etc").c_str()), 0);
  WriteFile(bin_ + "/miblocal.db", "compiled");
  // A leftover of an interrupted start is removed first.
  MakeDir(home_ + "/mibs", 0755);
  MakeDir(home_ + "/mibs/mib-local.migrating", 0755);
  WriteFile(home_ + "/mibs/mib-local.migrating/half", "h");

  EXPECT_EQ(PlaceMibStore(layout_, notices_, true), 0) << Joined(notices_);
  ASSERT_EQ(notices_.size(), 1u) << Joined(notices_);
  EXPECT_EQ(notices_[0], "[data] MIB store migrated: copied " + bin_ + "/mib-local (2 files, 33 bytes, 1 links not followed) and " +
                             bin_ + "/miblocal.db (8 bytes) to " + home_ +
                             "/mibs, verified identical. The originals are left in place: delete them once this "
                             "server has started cleanly");
  EXPECT_EQ(ReadFile(home_ + "/mibs/mib-local/vendor/X-MIB.txt"), "X");
  EXPECT_EQ(ReadFile(home_ + "/mibs/miblocal.db"), "compiled");
  EXPECT_FALSE(Exists(home_ + "/mibs/mib-local/etc"));
  EXPECT_FALSE(Exists(home_ + "/mibs/mib-local.migrating"));
  EXPECT_EQ(ReadFile(bin_ + "/mib-local/IF-MIB.txt"), "IF-MIB DEFINITIONS ::= BEGIN END");

  std::vector<std::string> next;
  DataHomeLayout layout = ComputeLayout(home_, bin_);
  PlaceMibStore(layout, next, true);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], "[data] MIB store at " + home_ + "/mibs; the old " + bin_ + "/mib-local and " + bin_ +
                         "/miblocal.db no longer read: delete them");
}

TEST_F(MibPlacementTest, TooLongNameKeepsTheStoreBesideTheProgram) {
  MakeDir(bin_ + "/mib-local", 0755);
  WriteFile(bin_ + "/mib-local/" + std::string(240, 'm'), "x");
  EXPECT_NE(PlaceMibStore(layout_, notices_, true), 0);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("would need a"), std::string::npos) << notices_[0];
  EXPECT_TRUE(layout_.besideProgram);
  EXPECT_FALSE(Exists(home_ + "/mibs/mib-local"));
}

TEST_F(MibPlacementTest, UntrustedEntriesLeaveMibLocal) {
  ASSERT_EQ(PlaceMibStore(layout_, notices_, true), 0);
  const std::string local = home_ + "/mibs/mib-local";
  WriteFile(local + "/GOOD-MIB.txt", "good", 0644);
  WriteFile(local + "/OPEN-MIB.txt", "open", 0666);
  MakeDir(dir_ / "target", 0755);
  WriteFile(dir_ / "target/kept", "k");
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (local + "/jump").c_str()), 0);
  notices_.clear();
  DataHomeLayout layout = ComputeLayout(home_, bin_);
  EXPECT_EQ(PlaceMibStore(layout, notices_, true), 1);
  ASSERT_EQ(notices_.size(), 1u);
  const std::string quarantined = home_ + "/mibs/quarantine/1700000000-0-OPEN-MIB.txt";
  EXPECT_EQ(ReadFile(quarantined), "open");
  EXPECT_FALSE(Exists(local + "/OPEN-MIB.txt"));
  EXPECT_FALSE(Exists(local + "/jump"));
  EXPECT_EQ(ReadFile(dir_ / "target/kept"), "k");
  EXPECT_EQ(ReadFile(local + "/GOOD-MIB.txt"), "good");
  EXPECT_EQ(notices_[0], "[data] MIB store at " + home_ +
                             "/mibs; WARNING: links removed (the link only, never what it pointed at): " + local +
                             "/jump; WARNING: moved to " + home_ +
                             "/mibs/quarantine and not compiled, because somebody other than root or this account "
                             "could write to them: " + local +
                             "/OPEN-MIB.txt (it lets others write to it) -- to put one back, check it, then run as "
                             "root: chown 0 <file> && chmod go-w <file>, and move it back");
}

TEST_F(MibPlacementTest, ForeignMibsIsSetAsideAndForeignFilesTakenOver) {
  REQUIRE_ROOT();
  MakeDir(home_ + "/mibs", 0755);
  ASSERT_EQ(::chown((home_ + "/mibs").c_str(), kOtherUid, 0), 0);
  EXPECT_EQ(PlaceMibStore(layout_, notices_, true), 1);
  ASSERT_GE(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], "[data] WARNING: " + home_ + "/mibs was not created by this server (it is owned by uid 4242): "
                         "set aside as " + home_ + "/mibs.untrusted-1700000000; nothing in it is compiled -- check "
                         "its files before moving any into " + home_ + "/mibs/mib-local");
  EXPECT_EQ(OwnerOf(home_ + "/mibs"), 0u);

  const std::string file = home_ + "/mibs/mib-local/THEIRS-MIB.txt";
  WriteFile(file, "t", 0644);
  ASSERT_EQ(::chown(file.c_str(), kOtherUid, 0), 0);
  notices_.clear();
  DataHomeLayout layout = ComputeLayout(home_, bin_);
  PlaceMibStore(layout, notices_, true);
  EXPECT_NE(Joined(notices_).find("; ownership taken (still compiled): " + file + " (it is owned by uid 4242)"),
            std::string::npos)
      << Joined(notices_);
  EXPECT_EQ(OwnerOf(file), 0u);
}

TEST_F(MibPlacementTest, UntrustedCompiledStoreIsSetAsideForTheCompileToRebuild) {
  ASSERT_EQ(PlaceMibStore(layout_, notices_, true), 0);
  WriteFile(home_ + "/mibs/miblocal.db", "tampered", 0666);
  notices_.clear();
  DataHomeLayout layout = ComputeLayout(home_, bin_);
  EXPECT_EQ(PlaceMibStore(layout, notices_, true), 1);
  EXPECT_FALSE(Exists(home_ + "/mibs/miblocal.db"));
  const std::string aside = home_ + "/mibs/miblocal.db.untrusted-1700000000";
  EXPECT_EQ(ReadFile(aside), "tampered");
  EXPECT_NE(Joined(notices_).find("; WARNING: " + home_ + "/mibs/miblocal.db was set aside as " + aside +
                                  " (it lets others write to it) -- the start-up compile rebuilds it"),
            std::string::npos)
      << Joined(notices_);
}

TEST_F(MibPlacementTest, WithoutCreatingOnlyChecks) {
  EXPECT_EQ(PlaceMibStore(layout_, notices_, false), 1);
  EXPECT_EQ(notices_, std::vector<std::string>{"[data] MIB store stays beside the executable (there is no " + home_ +
                                               "/mibs yet, and a console run without elevation creates none): " +
                                               bin_ + "/mib-local"});
  EXPECT_FALSE(Exists(home_ + "/mibs"));
  EXPECT_TRUE(layout_.besideProgram);
}

TEST(MibNames, ListsStopAtTenNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 13; ++i) names.push_back("n" + std::to_string(i));
  EXPECT_EQ(JoinNameList(names), "n0, n1, n2, n3, n4, n5, n6, n7, n8, n9 and 3 more");
  names.resize(2);
  EXPECT_EQ(JoinNameList(names), "n0, n1");
}

TEST_F(MibPlacementTest, UploadFolderBesideTheProgramIsMadeWhenMissing) {
  DataHomeLayout beside = ComputeLayout("", bin_);
  std::string reason;
  EXPECT_FALSE(EnsureMibUploadFolder(&beside, &reason)) << reason;
  EXPECT_EQ(PathKind(bin_ + "/mib-local"), kPathFolder);
  EXPECT_FALSE(Exists(home_ + "/mibs"));
  EXPECT_TRUE(EnsureMibUploadFolder(nullptr, &reason));
  EXPECT_EQ(reason, "no MIB store is resolved");
}

}  // namespace
