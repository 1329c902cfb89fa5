// The data-home step as a whole (service and console runs) and the
// certificate folder and file checks.
#include "service/datahome/data_home_prepare.h"

#include <unistd.h>

#include "service/datahome/credential_key_file_store.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/safe_files.h"
#include "service/datahome/trust.h"
#include "tests/service/datahome/trust_test_support.h"

using namespace trust_test;

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class DataHomePrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleRun(false);
    SetAdministratorMode(false);
    CredentialKeyWipe();
    home_ = dir_ / "home";
    bin_ = dir_ / "bin";
    MakeDir(home_, 0755);
    MakeDir(bin_, 0755);
  }
  void TearDown() override { SetConsoleRun(false); }

  ScratchDir dir_;
  std::string home_, bin_;
};

TEST_F(DataHomePrepareTest, ServiceRunPreparesKeyAndMibStoreAndPublishes) {
  DataHomeLayout layout;
  std::vector<std::string> notices;
  EXPECT_FALSE(PrepareDataHomeIn(home_, bin_, &layout, &notices)) << Joined(notices);
  EXPECT_TRUE(CredentialKeyLoaded());
  EXPECT_EQ(ModeOf(home_ + "/data"), 0700u);
  EXPECT_EQ(ModeOf(home_ + "/data/dat.bin"), 0600u);
  EXPECT_EQ(ModeOf(home_ + "/mibs/mib-local"), 0755u);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].rfind("[data] credential key: none yet", 0), 0u);
  EXPECT_EQ(notices[1].rfind("[data] MIB store at ", 0), 0u);
  DataHomeLayout published;
  ASSERT_TRUE(DataHomeLayoutPublished(&published));
  EXPECT_EQ(published.keyFile, home_ + "/data/dat.bin");
  EXPECT_EQ(published.mibFolderInUse, home_ + "/mibs/mib-local");
  EXPECT_FALSE(IsAdministratorMode());
}

TEST_F(DataHomePrepareTest, NonRootConsoleRunCreatesNothingAndReports) {
  REQUIRE_ROOT();
  const std::string home = home_, bin = bin_;
  int rc = RunAsUid(kNobodyUid, [&] {
    SetConsoleRun(true);
    DataHomeLayout layout;
    std::vector<std::string> notices;
    if (!PrepareDataHomeIn(home, bin, &layout, &notices)) return 1;
    if (CredentialKeyLoaded()) return 2;
    if (notices.size() != 2) return 3;
    if (notices[0].find("there is no " + home + "/data yet, and a console run without elevation creates none") ==
        std::string::npos)
      return 4;
    if (notices[1].find("there is no " + home + "/mibs yet, and a console run without elevation creates none") ==
        std::string::npos)
      return 5;
    if (!layout.keyFile.empty() || !layout.besideProgram) return 6;
    if (IsAdministratorMode()) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  std::vector<std::string> names;
  ListFolderNames(home_, &names);
  EXPECT_TRUE(names.empty());
}

TEST_F(DataHomePrepareTest, RootConsoleRunMayCreateButSetsNothingAside) {
  REQUIRE_ROOT();
  MakeDir(home_ + "/data", 0777);
  SetConsoleRun(true);
  DataHomeLayout layout;
  std::vector<std::string> notices;
  EXPECT_TRUE(PrepareDataHomeIn(home_, bin_, &layout, &notices));
  EXPECT_NE(Joined(notices).find(home_ + "/data was not created by root (it lets others write to it); a console "
                                         "run leaves it for the service"),
            std::string::npos)
      << Joined(notices);
  EXPECT_EQ(ModeOf(home_ + "/data"), 0777u);
  EXPECT_TRUE(Exists(home_ + "/mibs/mib-local"));
}

TEST_F(DataHomePrepareTest, UnusableDataHomeKeepsTheMibStoreBesideTheProgram) {
  DataHomeLayout layout;
  std::vector<std::string> notices;
  EXPECT_TRUE(PrepareDataHomeIn("", bin_, &layout, &notices));
  EXPECT_EQ(notices, std::vector<std::string>{"[data] the data home is not resolved: the MIB store stays beside the "
                                              "executable (" + bin_ + ") and there is no credential key"});
  const std::string longHome = "/srv/" + std::string(240, 'h');
  notices.clear();
  EXPECT_TRUE(PrepareDataHomeIn(longHome, "", &layout, &notices));
  EXPECT_EQ(notices, std::vector<std::string>{"[data] the data home " + longHome +
                                              " is too long for the credential key and MIB store paths (247 "
                                              "characters at most): the MIB store stays beside the executable (the "
                                              "working directory) and there is no credential key"});
  EXPECT_TRUE(layout.keyFile.empty());
  EXPECT_TRUE(layout.besideProgram);
}

TEST_F(DataHomePrepareTest, CertificateFolderThatOthersCanWriteIsRepaired) {
  const std::string certs = home_ + "/certs";
  MakeDir(certs, 0777);
  std::string note, error;
  EXPECT_EQ(EnsureRestrictedFolder(certs, &note, &error), 0) << error;
  EXPECT_EQ(ModeOf(certs), 0700u);
  EXPECT_EQ(note, DescribeRestriction(kAccessPrivate) + " (it was not: it lets others write to it)");
  EXPECT_EQ(EnsureRestrictedFolder(certs, &note, &error), 0);
  EXPECT_EQ(note, "");

  const std::string fresh = home_ + "/certs2";
  EXPECT_EQ(EnsureRestrictedFolder(fresh, &note, &error), 0) << error;
  EXPECT_EQ(note, "created, " + DescribeRestriction(kAccessPrivate));
  ASSERT_EQ(::symlink(certs.c_str(), (home_ + "/certs3").c_str()), 0);
  EXPECT_EQ(EnsureRestrictedFolder(home_ + "/certs3", &note, &error), 1);
  EXPECT_EQ(error, home_ + "/certs3 is a link or reparse point, not a plain folder (links are not followed)");
  EXPECT_EQ(EnsureRestrictedFolder("", &note, &error), 1);
  EXPECT_EQ(error, "no folder was named");
}

TEST_F(DataHomePrepareTest, CertificateFolderOfAnotherOwnerIsTakenOver) {
  REQUIRE_ROOT();
  const std::string certs = home_ + "/certs";
  MakeDir(certs, 0755);
  ASSERT_EQ(::chown(certs.c_str(), kOtherUid, 0), 0);
  std::string note, error;
  EXPECT_EQ(EnsureRestrictedFolder(certs, &note, &error), 0) << error;
  EXPECT_EQ(note, "restricted to root (it was not: it is owned by uid 4242); ownership taken from uid 4242");
  EXPECT_EQ(OwnerOf(certs), 0u);
}

TEST_F(DataHomePrepareTest, FileOwnerCheckStopsAtTheFirstClause) {
  REQUIRE_ROOT();
  const std::string cert = home_ + "/server.pem";
  WriteFile(cert, "c", 0666);
  std::string reason;
  EXPECT_EQ(FileOwnerCheck(cert, &reason), 0);  // others may write: not this check's concern
  ASSERT_EQ(::chown(cert.c_str(), kOtherUid, 0), 0);
  EXPECT_EQ(FileOwnerCheck(cert, &reason), 1);
  EXPECT_EQ(reason, "it is owned by uid 4242");
  EXPECT_EQ(FileOwnerCheck(home_ + "/none.pem", &reason), -1);
  EXPECT_EQ(reason, home_ + "/none.pem does not exist");
}

}  // namespace
