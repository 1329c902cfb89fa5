// Credential key preparation against real folders and files: fresh data
// home, set-aside cases, the creation race between two processes, legacy
// migration, console runs and the on-demand path.
#include "service/datahome/credential_key_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include "service/datahome/credential_key_file_store.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"
#include "tests/service/datahome/trust_test_support.h"

using namespace trust_test;

namespace {

int64_t FixedClock() { return 1700000000; }

bool Contains(const NoticeLines& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::string Joined(const NoticeLines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class CredentialKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SafeFilesSetClock(FixedClock);
    SetConsoleRun(false);
    SetAdministratorMode(false);
    CredentialKeyWipe();
    home_ = dir_ / "home";
    MakeDir(home_, 0755);
    layout_ = ComputeLayout(home_, dir_ / "bin");
  }
  void TearDown() override {
    SafeFilesSetClock(nullptr);
    SetConsoleRun(false);
  }
  int Prepare(bool startUp = true, bool mayCreate = true) {
    return PrepareCredentialKey(layout_, notices_, startUp, mayCreate);
  }
  std::string KeyPath() const { return home_ + "/data/dat.bin"; }

  ScratchDir dir_;
  std::string home_;
  DataHomeLayout layout_;
  NoticeLines notices_;
};

TEST_F(CredentialKeyTest, FreshDataHomeGetsPrivateFolderAndKey) {
  EXPECT_EQ(Prepare(), 0) << Joined(notices_);
  EXPECT_EQ(ModeOf(home_ + "/data"), 0700u);
  EXPECT_EQ(ModeOf(KeyPath()), 0600u);
  EXPECT_EQ(ReadFile(KeyPath()).size(), 32u);
  EXPECT_TRUE(CredentialKeyLoaded());
  ASSERT_EQ(notices_.size(), 1u) << Joined(notices_);
  EXPECT_EQ(notices_[0], "[data] credential key: none yet -- a new key is created at " + KeyPath());
  EXPECT_EQ(layout_.keyFile, KeyPath());

  // The next start finds and loads the same key.
  NoticeLines second;
  DataHomeLayout layout = ComputeLayout(home_, dir_ / "bin");
  EXPECT_EQ(PrepareCredentialKey(layout, second, true, true), 0);
  EXPECT_EQ(second, NoticeLines{"[data] credential key at " + KeyPath()});
  EXPECT_TRUE(CredentialKeyMatches(ReadFile(KeyPath())));
}

TEST_F(CredentialKeyTest, UnusableKeyFolderOrFileIsSetAsideAndANewKeyMade) {
  struct Case {
    std::string name;
    std::function<void(const std::string& home)> make;
    std::string setAside;  // what is renamed away
    std::string warning;
  };
  const std::string aside = ".untrusted-1700000000";
  std::vector<Case> cases = {
      {"link at data",
       [](const std::string& home) {
         MakeDir(home + "/elsewhere", 0700);
         WriteFile(home + "/elsewhere/dat.bin", std::string(32, 'e'), 0600);
         ASSERT_EQ(::symlink((home + "/elsewhere").c_str(), (home + "/data").c_str()), 0);
       },
       "/data" + aside, "was a link, not a folder (links are not followed): set aside as "},
      {"33-byte key",
       [](const std::string& home) {
         MakeDir(home + "/data", 0700);
         WriteFile(home + "/data/dat.bin", std::string(33, 'x'), 0600);
       },
       "/data/dat.bin" + aside, "was 33 bytes, not a 32-byte key: set aside as "},
      {"hard-linked key",
       [](const std::string& home) {
         MakeDir(home + "/data", 0700);
         WriteFile(home + "/data/dat.bin", std::string(32, 'h'), 0600);
         ASSERT_EQ(::link((home + "/data/dat.bin").c_str(), (home + "/copy").c_str()), 0);
       },
       "/data/dat.bin" + aside, "was a hard link with 2 names, not a plain copy of the key"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string home = scratch / "home";
    MakeDir(home, 0755);
    c.make(home);
    const std::string before = Exists(home + "/data/dat.bin") ? ReadFile(home + "/data/dat.bin") : "";
    DataHomeLayout layout = ComputeLayout(home, scratch / "bin");
    NoticeLines notices;
    EXPECT_NE(PrepareCredentialKey(layout, notices, true, true), 0) << c.name;
    EXPECT_TRUE(Contains(notices, c.warning)) << c.name << "\n" << Joined(notices);
    EXPECT_TRUE(Contains(notices, "values sealed under the old key now open as EMPTY and must be re-entered"))
        << c.name;
    EXPECT_TRUE(Exists(home + c.setAside)) << c.name;
    EXPECT_EQ(PathKind(home + "/data"), kPathFolder) << c.name;
    const std::string key = ReadFile(home + "/data/dat.bin");
    EXPECT_EQ(key.size(), 32u) << c.name;
    EXPECT_NE(key, before) << c.name;
    EXPECT_TRUE(CredentialKeyMatches(key)) << c.name;
    EXPECT_EQ(ModeOf(home + "/data/dat.bin"), 0600u) << c.name;
  }
}

TEST_F(CredentialKeyTest, ForeignKeyFolderIsSetAsideWithEverythingInIt) {
  REQUIRE_ROOT();
  MakeDir(home_ + "/data", 0755);
  WriteFile(home_ + "/data/dat.bin", std::string(32, 'p'), 0600);
  ASSERT_EQ(::chown((home_ + "/data").c_str(), kOtherUid, 0), 0);
  EXPECT_NE(Prepare(), 0);
  EXPECT_TRUE(Contains(notices_, home_ + "/data was not created by this server (it is owned by uid 4242): set aside as " +
                                     home_ + "/data.untrusted-1700000000"))
      << Joined(notices_);
  EXPECT_EQ(ReadFile(home_ + "/data.untrusted-1700000000/dat.bin"), std::string(32, 'p'));
  EXPECT_FALSE(CredentialKeyMatches(std::string(32, 'p')));
  EXPECT_TRUE(CredentialKeyLoaded());
}

TEST_F(CredentialKeyTest, TwoProcessesCreatingTheKeyEndWithTheSameKey) {
  MakeDir(home_ + "/data", 0700);
  const std::string key = KeyPath();
  for (int round = 0; round < 20; ++round) {
    ::unlink(key.c_str());
    int pipes[2][2];
    pid_t pids[2];
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::pipe(pipes[i]), 0);
      pids[i] = ::fork();
      if (pids[i] == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // both start together
        if (!CredentialKeyLoad(key, true)) ::_exit(1);
        std::string read;
        if (CredentialKeyFileRead(key, &read) != 1 || !CredentialKeyMatches(read)) ::_exit(2);
        (void)::write(pipes[i][1], read.data(), read.size());
        ::_exit(0);
      }
      ::close(pipes[i][1]);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::string keys[2];
    for (int i = 0; i < 2; ++i) {
      char buf[64];
      ssize_t n = ::read(pipes[i][0], buf, sizeof buf);
      if (n > 0) keys[i].assign(buf, static_cast<size_t>(n));
      ::close(pipes[i][0]);
      int status = 0;
      ::waitpid(pids[i], &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    ASSERT_EQ(keys[0].size(), 32u);
    EXPECT_EQ(keys[0], keys[1]) << "round " << round;
    EXPECT_EQ(ReadFile(key), keys[0]);
  }
  std::vector<std::string> names;
  ListFolderNames(home_ + "/data", &names);
  EXPECT_EQ(names, std::vector<std::string>{"dat.bin"});  // no temporary left behind
}

TEST_F(CredentialKeyTest, LegacyKeyIsCopiedVerifiedAndLeftInPlace) {
  MakeDir(home_ + "/secret", 0700);
  const std::string legacy = home_ + "/secret/norvane_secret.key";
  WriteFile(legacy, std::string(32, 'L'), 0600);
  EXPECT_EQ(Prepare(), 0) << Joined(notices_);
  EXPECT_TRUE(Contains(notices_, "[data] credential key migrated (legacy layout): copied " + legacy + " to " +
                                     KeyPath() + " (32 bytes, verified identical)"))
      << Joined(notices_);
  EXPECT_TRUE(CredentialKeyMatches(std::string(32, 'L')));
  EXPECT_EQ(ReadFile(legacy), std::string(32, 'L'));

  NoticeLines second;
  DataHomeLayout layout = ComputeLayout(home_, dir_ / "bin");
  PrepareCredentialKey(layout, second, true, true);
  EXPECT_TRUE(Contains(second, "[data] the legacy key " + legacy + " is still in place (" + KeyPath() +
                                   " holds the same key, copied from it)"))
      << Joined(second);

  WriteFile(legacy, std::string(32, 'M'), 0600);
  NoticeLines third;
  layout = ComputeLayout(home_, dir_ / "bin");
  PrepareCredentialKey(layout, third, true, true);
  EXPECT_TRUE(Contains(third, "is still in place and is NOT the key in use")) << Joined(third);
}

TEST_F(CredentialKeyTest, LegacyKeyOthersCouldWriteIsNotCopied) {
  MakeDir(home_ + "/secret", 0777);
  const std::string legacy = home_ + "/secret/norvane_secret.key";
  WriteFile(legacy, std::string(32, 'L'), 0600);
  EXPECT_EQ(Prepare(), 0) << Joined(notices_);
  EXPECT_TRUE(Contains(notices_, "[data] credential key: none yet -- a new key is created at " + KeyPath()));
  EXPECT_FALSE(CredentialKeyMatches(std::string(32, 'L')));
  EXPECT_TRUE(CredentialKeyLoaded());
  EXPECT_EQ(ModeOf(home_ + "/secret"), 0777u);  // the legacy layout is never changed
}

TEST_F(CredentialKeyTest, ConsoleRunWithoutElevationCreatesNothing) {
  SetConsoleRun(true);
  EXPECT_NE(Prepare(true, false), 0);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], "[data] ERROR: no credential key: there is no " + home_ +
                             "/data yet, and a console run without elevation creates none -- the credentials and "
                             "norvand.cnf's database password can be neither read nor stored until this is repaired (" +
                             KeyPath() + ")");
  EXPECT_FALSE(Exists(home_ + "/data"));
  EXPECT_TRUE(layout_.keyFile.empty());

  // A bad key file is reported and left for the service.
  MakeDir(home_ + "/data", 0700);
  WriteFile(KeyPath(), std::string(33, 'x'), 0600);
  notices_.clear();
  layout_ = ComputeLayout(home_, dir_ / "bin");
  EXPECT_NE(Prepare(true, false), 0);
  EXPECT_TRUE(Contains(notices_, KeyPath() + " is 33 bytes, not a 32-byte key; a console run leaves it for the service"))
      << Joined(notices_);
  EXPECT_EQ(ReadFile(KeyPath()).size(), 33u);
}

TEST_F(CredentialKeyTest, UnusableDataHomeGivesTheLineWithoutTail) {
  DataHomeLayout none = ComputeLayout("", dir_ / "bin");
  EXPECT_NE(PrepareCredentialKey(none, notices_, true, true), 0);
  EXPECT_EQ(notices_, NoticeLines{"[data] ERROR: no credential key: the data home is not resolved"});
  const std::string longHome = dir_ / std::string(230, 'h');
  DataHomeLayout tooLong = ComputeLayout(longHome, dir_ / "bin");
  notices_.clear();
  EXPECT_NE(PrepareCredentialKey(tooLong, notices_, true, true), 0);
  EXPECT_EQ(notices_, NoticeLines{"[data] ERROR: no credential key: the data home " + longHome + " is too long for it"});
}

TEST_F(CredentialKeyTest, OnDemandKeyIsDroppedWhenItsFileChanges) {
  auto resolve = [this] { return ComputeLayout(home_, dir_ / "bin"); };
  std::string reason;
  EXPECT_EQ(EnsureCredentialKeyFromFile(resolve, false, &reason), 1);
  EXPECT_EQ(reason, "no credential key exists yet");
  EXPECT_FALSE(Exists(home_ + "/data"));

  EXPECT_EQ(EnsureCredentialKeyFromFile(resolve, true, &reason), 0) << reason;
  EXPECT_TRUE(OnDemandKeyFromFileCurrent());
  ASSERT_EQ(::link(KeyPath().c_str(), (home_ + "/second").c_str()), 0);
  EXPECT_EQ(EnsureCredentialKeyFromFile(resolve, false, &reason), 1);
  EXPECT_FALSE(CredentialKeyLoaded());
  EXPECT_EQ(reason, KeyPath() + " is a hard link with 2 names, not a plain copy of the key (its permissions are "
                                "also the other names', which this server does not restrict; copy a key into "
                                "place, never link it); the control panel leaves it for the service");
}

TEST_F(CredentialKeyTest, StartUpKeyIsNeverExaminedAgainOnDemand) {
  ASSERT_EQ(Prepare(), 0);
  ASSERT_EQ(::link(KeyPath().c_str(), (home_ + "/second").c_str()), 0);
  std::string reason;
  EXPECT_EQ(EnsureCredentialKeyFromFile([this] { return layout_; }, false, &reason), 0);
  EXPECT_TRUE(CredentialKeyLoaded());
  EXPECT_FALSE(OnDemandKeyFromFileCurrent());
}

}  // namespace
