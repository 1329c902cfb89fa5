// Data-home resolution from the key files, its start-up report, the path
// rules and the derived layout.
#include "service/datahome/data_home.h"

#include <gtest/gtest.h>

#include "tests/service/data_home_env.h"
#include "service/datahome/data_home_layout.h"
#include "service/datahome/data_home_report.h"

namespace {

class DataHomeTest : public DataHomeEnvTest {
 protected:
  std::string Home() {
    char buffer[kDataHomeMax + 1];
    return DataHomeGet(buffer, sizeof buffer);
  }
  int Report(std::string* line, std::string* warnings) { return DataHomeReport(line, warnings); }
};

TEST_F(DataHomeTest, MonitorKeyFileNamesTheDataHome) {
  const std::string chosen = Root() + "/chosen";
  WriteKeyFile(false, chosen + "/\n");
  WriteKeyFile(true, Root() + "/legacy");
  EXPECT_EQ(chosen, Home());
  std::string line, warnings;
  EXPECT_EQ(kDataHomeFromMonitorKey, Report(&line, &warnings));
  EXPECT_EQ("[data] data home " + chosen + " -- from the key file " + KeyFolder() +
                "/monitor/AppDataPath; the legacy key file " + KeyFolder() + "/AppDataPath (" + Root() +
                "/legacy) is ignored",
            line);
  EXPECT_EQ("", warnings);
}

TEST_F(DataHomeTest, LegacyKeyFileWinsWhenMonitorIsAbsentOrTheDefault) {
  const std::string legacy = Root() + "/legacy";
  WriteKeyFile(true, legacy);
  EXPECT_EQ(legacy, Home());
  std::string line, warnings;
  EXPECT_EQ(kDataHomeFromLegacyKey, Report(&line, &warnings));
  EXPECT_EQ("[data] data home " + legacy + " -- from the LEGACY key file " + KeyFolder() + "/AppDataPath, because " +
                KeyFolder() + "/monitor/AppDataPath is absent or still the installer's default; put this folder in " +
                KeyFolder() + "/monitor/AppDataPath and delete the legacy one",
            line);

  DataHomeResetForTest();
  WriteKeyFile(false, DefaultHome());
  EXPECT_EQ(legacy, Home());
  EXPECT_EQ(kDataHomeFromLegacyKey, Report(&line, &warnings));
}

TEST_F(DataHomeTest, MissingKeyFilesGiveTheDefaultAndCreateIt) {
  EXPECT_EQ(DefaultHome(), Home());
  EXPECT_TRUE(std::filesystem::is_directory(DefaultHome()));
  std::string line, warnings;
  EXPECT_EQ(kDataHomeDefault, Report(&line, &warnings));
  EXPECT_EQ("[data] data home " + DefaultHome() + " -- from the built-in default (no key file " + KeyFolder() +
                "/monitor/AppDataPath)",
            line);
  EXPECT_EQ("", warnings);
}

TEST_F(DataHomeTest, UnusableKeyFilesAreReportedAndPassedOver) {
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    const char* problem;
  } cases[] = {
      {"empty", "", 0644, "is empty"},
      {"relative", "relative/folder", 0644, "is not a full path (/folder)"},
      {"too long", "/" + std::string(389, 'a'), 0644, "is longer than 389 characters"},
      {"two lines", "/a\n/b\n", 0644, "is not a plain file holding one line of text"},
      {"others may write it", Root() + "/x", 0666, "is not owned by root or may be written by other accounts"},
  };
  for (const Case& c : cases) {
    DataHomeResetForTest();
    WriteKeyFile(false, c.text, c.mode);
    EXPECT_EQ(DefaultHome(), Home()) << c.what;
    std::string line, warnings;
    EXPECT_EQ(kDataHomeDefault, Report(&line, &warnings)) << c.what;
    EXPECT_EQ("[data] data home " + DefaultHome() +
                  " -- from the built-in default, because an AppDataPath key file under " + KeyFolder() +
                  " is there but cannot be used (see the WARNING below)",
              line)
        << c.what;
    EXPECT_EQ("[data] WARNING: " + KeyFolder() + "/monitor/AppDataPath " + c.problem +
                  " and was NOT used; only a plain file, owned by root and holding one full folder path, names the "
                  "data home -- correct or delete it and restart",
              warnings)
        << c.what;
  }
  // An unusable Monitor key file with a usable legacy one: the legacy wins.
  DataHomeResetForTest();
  WriteKeyFile(false, "");
  WriteKeyFile(true, Root() + "/legacy");
  std::string line, warnings;
  EXPECT_EQ(kDataHomeFromLegacyKey, Report(&line, &warnings));
  EXPECT_NE(std::string::npos, line.find("/monitor/AppDataPath cannot be used (see the WARNING below)"));
  WriteKeyFile(true, "also/relative");
  DataHomeResetForTest();
  Report(&line, &warnings);
  EXPECT_NE(std::string::npos, warnings.find("\n[data] WARNING: the legacy key file " + KeyFolder() +
                                             "/AppDataPath is not a full path (/folder) and was NOT used"));
}

TEST_F(DataHomeTest, KeyFileNamingAnEmptyFolderKeepsTheConfiguredDefault) {
  std::filesystem::create_directories(DefaultHome());
  WriteFile(DefaultHome() + "/norvand.cnf", "dbconfirmed = 1");
  const std::string empty = Root() + "/empty";
  std::filesystem::create_directories(empty);
  WriteKeyFile(false, empty);
  EXPECT_EQ(DefaultHome(), Home());
  std::string line, warnings;
  EXPECT_EQ(kDataHomeDefaultKept, Report(&line, &warnings));
  EXPECT_EQ("[data] data home " + DefaultHome() + " -- the built-in default, NOT " + empty + " from " + KeyFolder() +
                "/monitor/AppDataPath: that folder has no norvand.cnf yet (see the WARNING below)",
            line);
  EXPECT_EQ("[data] WARNING: " + KeyFolder() + "/monitor/AppDataPath names " + empty + ", which has no norvand.cnf, while " +
                DefaultHome() + " has one, so the data home stays there and did NOT move; to move it, stop the "
                "service, copy everything in " + DefaultHome() + " to " + empty +
                " and start it again, or delete the key file to stay",
            warnings);
}

TEST_F(DataHomeTest, UnresolvedDefaultIsReportedAndRetried) {
  setenv("NORVANE_VARLIB", "not/absolute", 1);
  EXPECT_EQ("", Home());
  std::string line, warnings;
  EXPECT_EQ(0, Report(&line, &warnings));
  EXPECT_EQ("[data] data home NOT resolved: no key file " + KeyFolder() +
                "/monitor/AppDataPath and the built-in default failed",
            line);
  setenv("NORVANE_VARLIB", (root_ / "varlib").c_str(), 1);
  EXPECT_EQ(DefaultHome(), Home());
}

TEST(DataHomePaths, FolderValuesAndComparisons) {
  struct Folder {
    const char* in;
    int code;
    const char* out;
  } folders[] = {{"/srv/nv/", 0, "/srv/nv"}, {"/", 0, "/"}, {"srv/nv", 6, "srv/nv"}, {"", 5, ""}, {"/a//", 0, "/a/"}};
  for (const Folder& f : folders) {
    std::string text = f.in;
    EXPECT_EQ(f.code, CheckFolderValue(&text)) << f.in;
    EXPECT_EQ(f.out, text) << f.in;
  }
  struct Pair {
    const char* a;
    const char* b;
    bool equal;
  } pairs[] = {{"/srv/nv", "/srv/nv/", true}, {"/srv/NV", "/srv/nv", false}, {"", "", false}, {"/", "/", true},
               {"/srv/nv//", "/srv/nv", false}};
  for (const Pair& p : pairs) EXPECT_EQ(p.equal, PathsEqual(p.a, p.b)) << p.a << " vs " << p.b;
}

TEST(DataHomeLayoutTest, ValidOnlyWhileDerivedPathsStayShort) {
  DataHomeLayout layout;
  EXPECT_TRUE(DataHomeLayout::Compute("/var/lib/norvane/monitor", "/opt/nv/bin", &layout));
  EXPECT_EQ("/var/lib/norvane/monitor/data/dat.bin", layout.keyFile);
  EXPECT_EQ("/var/lib/norvane/monitor/mibs/mib-local", layout.mibFolderInUse);
  EXPECT_EQ("/opt/nv/bin/mibdefault.db", layout.programMibDefaultStore);
  EXPECT_FALSE(layout.besideProgram);

  // "/data/dat.bin" + 25 reaches 248 with a 210-character data home.
  EXPECT_TRUE(DataHomeLayout::Compute("/" + std::string(208, 'a'), "/opt", &layout));
  EXPECT_FALSE(DataHomeLayout::Compute("/" + std::string(209, 'a'), "/opt", &layout));
  EXPECT_EQ("", layout.keyFile);
  EXPECT_TRUE(layout.besideProgram);
  EXPECT_EQ("/opt/miblocal.db", layout.mibStoreInUse);
  EXPECT_FALSE(DataHomeLayout::Compute("", "/opt", &layout));
}

}  // namespace
