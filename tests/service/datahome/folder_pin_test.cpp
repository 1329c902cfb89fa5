// Folder pinning and key-file examination on descriptors.
#include "service/datahome/folder_pin.h"

#include <unistd.h>

#include "service/datahome/trust.h"
#include "tests/service/datahome/trust_test_support.h"

using namespace trust_test;

namespace {

int g_waits = 0;
void CountWait(int) { ++g_waits; }

class FolderPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_waits = 0;
    FolderPinSetWait(CountWait);
    SetAdministratorMode(false);
  }
  void TearDown() override { FolderPinSetWait(nullptr); }
  ScratchDir dir_;
};

TEST_F(FolderPinTest, PinHoldsAPlainFolderAndRefusesALink) {
  MakeDir(dir_ / "data", 0700);
  ASSERT_EQ(::symlink((dir_ / "data").c_str(), (dir_ / "jump").c_str()), 0);
  PinnedFolder pin;
  std::string message;
  ASSERT_TRUE(PinFolder(dir_ / "data", &pin, &message));
  EXPECT_TRUE(pin.StillAt(dir_ / "data"));
  EXPECT_FALSE(pin.StillAt(dir_ / "jump"));
  // Swapped for another folder under the same name: the pin tells.
  ASSERT_EQ(::rename((dir_ / "data").c_str(), (dir_ / "old").c_str()), 0);
  MakeDir(dir_ / "data", 0700);
  EXPECT_FALSE(pin.StillAt(dir_ / "data"));

  EXPECT_FALSE(PinFolder(dir_ / "jump", &pin, &message));
  EXPECT_EQ(message, dir_ / "jump" + " is not a plain folder (links are not followed)");
  std::string note;
  EXPECT_EQ(PinOwnFolder(dir_ / "jump", &pin, &message, &note), 1);
}

TEST_F(FolderPinTest, MissingFolderIsOneAttemptWithoutTries) {
  PinnedFolder pin;
  std::string message, note;
  EXPECT_EQ(PinOwnFolder(dir_ / "none", &pin, &message, &note), 1);
  EXPECT_EQ(message, dir_ / "none" + " cannot be held open (error 2)");
  EXPECT_EQ(g_waits, 0);
}

TEST_F(FolderPinTest, OtherOpenFailuresAreTriedFiveTimes) {
  const std::string tooLong = dir_ / std::string(300, 'n');
  PinnedFolder pin;
  std::string message, note;
  EXPECT_EQ(PinOwnFolder(tooLong, &pin, &message, &note), 3);
  EXPECT_EQ(message, tooLong + " cannot be held open (error 36, 5 tries)");
  EXPECT_EQ(g_waits, 4);
}

TEST_F(FolderPinTest, UntrustedFolderIsNotPinnedAsOwn) {
  REQUIRE_ROOT();
  MakeDir(dir_ / "data", 0700);
  ASSERT_EQ(::chown((dir_ / "data").c_str(), kOtherUid, 0), 0);
  PinnedFolder pin;
  std::string message, note;
  EXPECT_EQ(PinOwnFolder(dir_ / "data", &pin, &message, &note), 1);
  EXPECT_EQ(message, "it is owned by uid 4242");
}

TEST_F(FolderPinTest, OwnFolderThatRefusesListingIsRepairedThroughItsNode) {
  REQUIRE_ROOT();
  const std::string data = dir_ / "data";
  MakeDir(data, 0300);  // its owner may not list it
  ASSERT_EQ(::chown(data.c_str(), kOtherUid, kOtherUid), 0);
  const std::string rooted = dir_ / "rooted";
  MakeDir(rooted, 0000);  // root's, and the service account may not change it
  int rc = RunAsUid(kOtherUid, [&] {
    PinnedFolder pin;
    std::string message, note;
    if (PinOwnFolder(data, &pin, &message, &note) != 0) return 1;
    if (!pin.fd.Valid()) return 2;
    if (note.find(data + " is this server's folder but did not let this account list it (" + data +
                  " cannot be held open (error 13)): its mode was rewritten (restricted to root and this "
                  "server's account uid 4242)") != 0)
      return 3;
    if (ModeOf(data) != 0700) return 4;
    PinnedFolder other;
    if (PinOwnFolder(rooted, &other, &message, &note) != 2) return 5;
    if (message != rooted + " cannot be held open (error 13); its owner may not re-permission it either") return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(FolderPinTest, KeyFileExaminationWantsOneNameAndRepairsOwnerAndMode) {
  REQUIRE_ROOT();
  const std::string key = dir_ / "dat.bin";
  WriteFile(key, std::string(32, 'k'), 0644);
  ASSERT_EQ(::chown(key.c_str(), kOtherUid, 0), 0);
  std::vector<std::string> notices;
  std::string reason;
  EXPECT_EQ(CheckKeyFileOnHandle(key, &notices, &reason), 0);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "[data] the key file " + key +
                            " was not owned by root or this service's account (ownership taken from uid 4242); it is now");
  EXPECT_EQ(OwnerOf(key), 0u);
  EXPECT_EQ(ModeOf(key), 0600u);

  ASSERT_EQ(::link(key.c_str(), (dir_ / "second").c_str()), 0);
  notices.clear();
  EXPECT_EQ(CheckKeyFileOnHandle(key, &notices, &reason), 1);
  EXPECT_EQ(reason, "it is not a plain 32-byte file with one name (links are not followed)");
  EXPECT_EQ(FileNameCount(key, nullptr), 2);
  EXPECT_EQ(CheckKeyFileOnHandle(dir_ / "none", &notices, &reason), 2);
  EXPECT_EQ(reason, "it could not be opened (error 2)");
}

}  // namespace
