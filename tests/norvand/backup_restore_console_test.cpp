// A backup of a live data home made as the README says (its "Backing up a
// live data home" commands, read from README.md and run as they stand)
// while norvand -console writes to it, restored in the data home's place by
// the README's "Restoring a data home" commands, and started there: the administrator signs in with the same
// password, the added device, every syslog line sent before the backup and
// the sensor readings taken before it read back, the credential key is the
// same, and the restored run finds nothing damaged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/dbu/dbu.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/source_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 60;

// The first ```sh block after the README heading, as a person copies it.
std::string ReadmeBlock(const std::string& heading) {
  std::ifstream in(nvtest::SourceFile("README.md"));
  std::string line, block;
  bool seen = false, inside = false;
  while (std::getline(in, line)) {
    if (!seen) {
      seen = line == heading;
      continue;
    }
    if (!inside) {
      if (line.rfind("#", 0) == 0) return "";  // the next heading came first
      inside = line == "```sh";
      continue;
    }
    if (line == "```") return block;
    block += line + "\n";
  }
  return "";
}

class BackupRestoreTest : public nvtest::CtrlCStopped<nvtest::NorvandFixture> {
 protected:
  static std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }
  std::string SignIn(const std::string& user, const std::string& password) {
    return Curl("-c '" + Jar() + "' --data 'username=" + user + "&password=" + password + "' " + kBase + "/api/login");
  }
  std::string Get(const std::string& path) { return Curl("-b '" + Jar() + "' '" + kBase + path + "'"); }
  std::string Jar() const { return (dir_ / "cookies").string(); }
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Waits (two minutes at most) until the events API lists want lines.
  bool WaitLines(int want) {
    for (int i = 0; i < 1200; ++i) {
      if (static_cast<int>(Occurrences(Get("/api/events?kind=1&limit=500"), "\"message\":\"kept line ")) >= want)
        return true;
      nvtest::SleepMs(100);
    }
    return false;
  }
  // Runs a README block with bash, the variables given first; its output.
  int RunBlock(const std::string& vars, const std::string& block, std::string* out) {
    const std::string script = (dir_ / "block.sh").string();
    std::ofstream(script, std::ios::trunc) << "set -eu\n" << vars << block;
    FILE* p = popen(("bash '" + script + "' 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return pclose(p);
  }
  static constexpr const char* kBase = "http://127.0.0.1:8080";
};

TEST_F(BackupRestoreTest, ALiveDataHomeBackedUpTheReadmesWayRestoresWhole) {
  const std::string backupBlock = ReadmeBlock("### Backing up a live data home");
  const std::string restoreBlock = ReadmeBlock("### Restoring a data home");
  ASSERT_FALSE(backupBlock.empty()) << "README.md has no backup commands under its heading";
  ASSERT_FALSE(restoreBlock.empty()) << "README.md has no restore commands under its heading";

  WriteConfig();
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  ASSERT_TRUE(WaitForStdout("[receivers] syslog started")) << Stdout();
  std::string user, password;
  ASSERT_TRUE(ConsoleAdministrator(&user, &password)) << Stdout();
  ASSERT_EQ("200", Status(SignIn(user, password)));

  // What the backup must hold: an added device, syslog lines, readings.
  int64_t did = 0, dpid = 0;
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
    CDBU::SelectFirstInt64(&db, "SELECT MIN(did) FROM nrvn_s_device WHERE primary_address = '127.0.0.1'", &did);
  }
  ASSERT_GT(did, 0);
  const std::string added = Curl("-b '" + Jar() + "' -H 'Origin: " + std::string(kBase) +
                                 "' --data 'display_name=Kept%20name&primary_address=127.0.0.9' " + kBase + "/api/device");
  ASSERT_EQ("200", Status(added)) << added;
  int64_t addedDid = 0;
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str())) << db.LastErrorText();
    CDBU::SelectFirstInt64(&db, "SELECT did FROM nrvn_s_device WHERE display_name = 'Kept name'", &addedDid);
  }
  ASSERT_GT(addedDid, 0) << added;
  {
    std::ofstream lines(dir_ / "lines");
    for (int i = 0; i < kLines; ++i) lines << "kept line " << i << "\n";
  }
  EXPECT_EQ("", Shell("nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net logger --tcp -n 127.0.0.1 -P 514 "
                      "--rfc5424 -t nvbackup -f '" + (dir_ / "lines").string() + "' 2>&1"));
  ASSERT_TRUE(WaitLines(kLines));
  // A sensor of the server's own device with a reading in the series.
  std::string csvBefore;
  for (int i = 0; i < 1800 && csvBefore.empty(); ++i) {
    {
      CDBU db(CDBU::kSqlite);
      if (db.ConnectToDBServer(DbPath().c_str()) == 0)
        CDBU::SelectFirstInt64(&db, "SELECT MIN(dpid) FROM nrvn_s_device_parameter WHERE did = " +
                                        std::to_string(did) + " AND last_value IS NOT NULL AND last_value <> ''",
                               &dpid);
    }
    if (dpid > 0) {
      const std::string csv = Get("/api/sensor.csv?dpid=" + std::to_string(dpid) + "&range=day");
      if (Status(csv) == "200" && Occurrences(csv, "\n") >= 3) csvBefore = csv.substr(0, csv.rfind('\n'));
    }
    if (csvBefore.empty()) nvtest::SleepMs(100);
  }
  ASSERT_FALSE(csvBefore.empty()) << "no reading of the server's own sensors within three minutes";

  // The backup, while the run writes on.
  const fs::path backup = dir_ / "backup";
  std::string out;
  const std::string vars = "home='" + home_.string() + "'\n";
  const int rc = RunBlock(vars, backupBlock + "\necho \"$backup\" > '" + (dir_ / "made").string() + "'\n", &out);
  ASSERT_EQ(0, rc) << out;
  const fs::path made = nvtest::Slurp(dir_ / "made").substr(0, nvtest::Slurp(dir_ / "made").size() - 1);
  ASSERT_TRUE(fs::is_directory(made)) << made << "\n" << out;
  EXPECT_EQ(fs::perms::owner_all, fs::status(made).permissions() & fs::perms::all) << "the backup is private";
  StopWithCtrlC();

  // Restored in the data home's place, the run's own folder moved aside
  // as the README says, and started there.
  out.clear();
  const std::string restoreVars = "backup='" + made.string() + "'\nhome='" + home_.string() + "'\n"
                                  "systemctl() { :; }\n";  // the run here is a console run, not the service
  const std::string before = nvtest::Slurp(home_ / "data" / "dat.bin");
  ASSERT_EQ(0, RunBlock(restoreVars, restoreBlock, &out)) << out;
  ASSERT_TRUE(fs::exists(home_.string() + ".before-restore")) << out;
  EXPECT_EQ(before, nvtest::Slurp(home_ / "data" / "dat.bin")) << "the credential key, without which no sealed "
                                                                  "secret opens";
  fs::remove(dir_ / "stdout");
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  fs::remove(Jar());
  ASSERT_EQ("200", Status(SignIn(user, password))) << "the administrator's account came back";
  EXPECT_NE(std::string::npos, Get("/device?did=" + std::to_string(addedDid)).find("Kept name")) << "the added device";
  EXPECT_TRUE(WaitLines(kLines)) << "every line sent before the backup";
  const std::string csvAfter = Get("/api/sensor.csv?dpid=" + std::to_string(dpid) + "&range=day");
  ASSERT_EQ("200", Status(csvAfter)) << csvAfter;
  EXPECT_EQ(csvBefore, csvAfter.substr(0, csvBefore.size())) << "the readings taken before the backup";
  for (const char* bad : {"damaged", "could not be read"})
    EXPECT_EQ(std::string::npos, Log().find(bad)) << bad << "\n" << Log();
}

}  // namespace
