// Ownership and permission judges, fixers and folder vetting on the
// owner/mode model, with real files of other owners and real ACLs.
#include "service/datahome/trust.h"

#include <sys/xattr.h>

#include <vector>

#include "service/datahome/safe_files.h"
#include "tests/service/datahome/trust_test_support.h"

using namespace trust_test;

namespace {

// Writes an access ACL with one named-user entry (rw- for uid) straight
// into its extended attribute, the form the kernel keeps.
bool AddUserAcl(const std::string& path, uint32_t uid, uint16_t perm) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  std::vector<Entry> entries = {{0x01, 7, 0xffffffff}, {0x02, perm, uid}, {0x04, 5, 0xffffffff},
                                {0x10, 7, 0xffffffff}, {0x20, 5, 0xffffffff}};
  std::string blob("\x02\x00\x00\x00", 4);
  for (const Entry& e : entries) blob.append(reinterpret_cast<const char*>(&e), sizeof e);
  return ::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleRun(false);
    SetAdministratorMode(false);
  }
  void TearDown() override { SetConsoleRun(false); }
  ScratchDir dir_;
};

TEST_F(TrustTest, LenientJudgeAsksWhoCouldHaveWritten) {
  REQUIRE_ROOT();
  struct {
    std::string name;
    mode_t mode;
    uid_t owner;
    int flags;
    std::string reason;
  } cases[] = {
      {"private", 0600, 0, 0, ""},
      {"readable", 0644, 0, 0, ""},
      {"group-writable", 0664, 0, kJudgeAccess, "it lets group 0 write to it"},
      {"world-writable", 0666, 0, kJudgeAccess, "it lets others write to it"},
      {"foreign", 0644, kOtherUid, kJudgeOwner, "it is owned by uid 4242"},
      {"both", 0666, kOtherUid, kJudgeOwner | kJudgeAccess, "it is owned by uid 4242; it lets others write to it"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ / c.name;
    WriteFile(path, "x", c.mode);
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    std::string reason;
    EXPECT_EQ(JudgePathSecurity(path, &reason), c.flags) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST_F(TrustTest, AclEntriesCountAsExtraAccess) {
  const std::string path = dir_ / "acl";
  WriteFile(path, "x", 0600);
  if (!AddUserAcl(path, kOtherUid, 6)) GTEST_SKIP() << "no POSIX ACLs on this file system";
  std::string reason;
  EXPECT_EQ(JudgePathSecurity(path, &reason), kJudgeAccess);
  EXPECT_EQ(reason, "it lets uid 4242 write to it");
  EXPECT_TRUE(CheckRestriction(path, kAccessPrivate, &reason));
  EXPECT_EQ(reason, path + ": it carries POSIX ACL entries (access beyond its mode)");
  std::string note;
  EXPECT_FALSE(RestrictPath(path, kAccessPrivate, false, &note)) << note;
  EXPECT_FALSE(CheckRestriction(path, kAccessPrivate));
}

TEST_F(TrustTest, StrictCheckWantsTheExactModeOfEachKind) {
  struct {
    std::string name;
    bool folder;
    mode_t mode;
    int kind;
    std::string problem;  // empty: passes
  } cases[] = {
      {"d1", true, 0700, kAccessPrivate, ""},
      {"d2", true, 0750, kAccessPrivate, ": its mode is 0750, not 0700"},
      {"d3", true, 0755, kAccessShared, ""},
      {"d4", true, 0775, kAccessShared, ": its mode is 0775, not 0755"},
      {"f1", false, 0600, kAccessPrivate, ""},
      {"f2", false, 0644, kAccessPrivate, ": its mode is 0644, not 0600"},
      {"f3", false, 0644, kAccessShared, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ / c.name;
    if (c.folder)
      MakeDir(path, c.mode);
    else
      WriteFile(path, "x", c.mode);
    std::string reason;
    EXPECT_EQ(CheckRestriction(path, c.kind, &reason), !c.problem.empty()) << c.name;
    if (!c.problem.empty()) {
      EXPECT_EQ(reason, path + c.problem);
    }
  }
  std::string reason;
  EXPECT_TRUE(CheckRestriction(dir_ / "none", kAccessPrivate, &reason));
  EXPECT_EQ(reason, dir_ / "none" + " does not exist");
}

TEST_F(TrustTest, RestrictPathTakesOwnershipAndSetsTheMode) {
  REQUIRE_ROOT();
  const std::string path = dir_ / "cert.pem";
  WriteFile(path, "x", 0666);
  ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0);
  std::string note;
  EXPECT_FALSE(RestrictPath(path, kAccessPrivate, false, &note));
  EXPECT_EQ(note, "ownership taken from uid 4242");
  EXPECT_EQ(OwnerOf(path), 0u);
  EXPECT_EQ(ModeOf(path), 0600u);
  // Already in line: nothing changes, the note is empty.
  EXPECT_FALSE(RestrictPath(path, kAccessPrivate, false, &note));
  EXPECT_EQ(note, "");
}

TEST_F(TrustTest, RestrictPathNeverFollowsALink) {
  const std::string target = dir_ / "target";
  WriteFile(target, "x", 0666);
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "link").c_str()), 0);
  std::string note;
  EXPECT_TRUE(RestrictPath(dir_ / "link", kAccessPrivate, false, &note));
  EXPECT_EQ(ModeOf(target), 0666u);
}

TEST_F(TrustTest, EnsureTrustedFolderCreatesOrSetsAside) {
  REQUIRE_ROOT();
  std::string reason, aside, security;
  const std::string fresh = dir_ / "fresh";
  EXPECT_EQ(EnsureTrustedFolder(fresh, kAccessPrivate, &reason, &aside, &security, false), 1) << reason;
  EXPECT_FALSE(CheckRestriction(fresh, kAccessPrivate));
  EXPECT_EQ(EnsureTrustedFolder(fresh, kAccessPrivate, &reason, &aside, &security, false), 0);

  const std::string foreign = dir_ / "foreign";
  MakeDir(foreign, 0755);
  WriteFile(foreign + "/planted", "p");
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUid, 0), 0);
  EXPECT_EQ(EnsureTrustedFolder(foreign, kAccessPrivate, &reason, &aside, &security, false), 2);
  EXPECT_EQ(security, "it is owned by uid 4242");
  EXPECT_EQ(ReadFile(aside + "/planted"), "p");  // set aside whole, nothing deleted
  EXPECT_EQ(aside.rfind(foreign + ".untrusted-", 0), 0u);
  EXPECT_FALSE(Exists(foreign + "/planted"));
  EXPECT_FALSE(CheckRestriction(foreign, kAccessPrivate));
}

TEST_F(TrustTest, ConsoleRunLeavesAnUntrustedFolderForTheService) {
  REQUIRE_ROOT();
  const std::string foreign = dir_ / "foreign";
  MakeDir(foreign, 0777);
  SetConsoleRun(true);
  std::string reason, aside, security;
  EXPECT_EQ(EnsureTrustedFolder(foreign, kAccessPrivate, &reason, &aside, &security, false), -1);
  EXPECT_EQ(reason, foreign + " was not created by this account (it lets others write to it); a console run "
                              "leaves it for the service");
  EXPECT_EQ(ModeOf(foreign), 0777u);
  EXPECT_TRUE(aside.empty());
  SetAdministratorMode(true);
  EXPECT_EQ(VetExistingFolder(foreign, &reason, &aside, &security, true), -1);
  EXPECT_EQ(reason, foreign + " was not created by root (it lets others write to it); the control panel leaves "
                              "it for the service");
  SetAdministratorMode(false);
}

TEST_F(TrustTest, RepairCommandQuotesThePathForTheShell) {
  const std::string owner = std::to_string(::geteuid() == 0 ? 0 : ::geteuid());
  EXPECT_EQ(RepairCommandText("/var/lib/it's here", kAccessPrivate, true),
            "chown " + owner + " '/var/lib/it'\\''s here' && chmod 0700 '/var/lib/it'\\''s here'");
  EXPECT_EQ(RepairCommandText("/x", kAccessShared, false), "chown " + owner + " '/x' && chmod 0644 '/x'");
}

TEST_F(TrustTest, DescriptionNamesTheServiceAccountOnlyWhenNotRoot) {
  if (IsRoot()) {
    EXPECT_EQ(DescribeRestriction(kAccessPrivate), "restricted to root");
    EXPECT_EQ(DescribeRestriction(kAccessShared), "writable only by root and readable by others");
    int rc = RunAsUid(kOtherUid, [] {
      return DescribeRestriction(kAccessPrivate) == "restricted to root and this server's account uid 4242" ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
  } else {
    EXPECT_NE(DescribeRestriction(kAccessPrivate).find("this server's account uid"), std::string::npos);
  }
}

TEST_F(TrustTest, AServiceAccountTrustsItselfAndRootOnly) {
  REQUIRE_ROOT();
  WriteFile(dir_ / "mine", "x", 0600);
  ASSERT_EQ(::chown((dir_ / "mine").c_str(), kOtherUid, kOtherUid), 0);
  WriteFile(dir_ / "roots", "x", 0600);
  WriteFile(dir_ / "nobodys", "x", 0600);
  ASSERT_EQ(::chown((dir_ / "nobodys").c_str(), kNobodyUid, kNobodyUid), 0);
  const std::string base = dir_.Path();
  int rc = RunAsUid(kOtherUid, [&] {
    std::string r;
    if (JudgePathSecurity(base + "/mine", &r) != 0) return 1;
    if (JudgePathSecurity(base + "/roots", &r) != 0) return 2;
    if (JudgePathSecurity(base + "/nobodys", &r) != kJudgeOwner) return 3;
    // Without the rights to take it over, the fixer says so.
    std::string note;
    if (!RestrictPath(base + "/nobodys", kAccessPrivate, false, &note)) return 4;
    if (note != base + "/nobodys is owned by uid 65534 and ownership could not be taken (error 1)") return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
