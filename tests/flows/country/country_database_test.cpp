// The process-wide country database: read once per process (each test
// begins and ends with it forgotten, as in a new process), absent and
// unusable files, an unreadable file for an unprivileged reader, and the
// look-ups over it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "flows/country/country_database.h"
#include "flows/country/country_texts.h"
#include "flows/country/mmdb_image.h"
#include "tests/flows/country/country_files.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

class CountryDatabase : public ::testing::Test {
 protected:
  void SetUp() override { CountryDatabaseForget(); }
  void TearDown() override { CountryDatabaseForget(); }
};

std::string HandMadeFile(const std::string& type = "DBIP-Country-Lite") {
  return nvtest::MmdbFile(nvtest::OneNodeTree(), nvtest::CountryRecord("de", "Germany", "EU"),
                          nvtest::StandardMeta(1, 24, 4, type));
}

TEST_F(CountryDatabase, WithoutAFileClassesStillAnswer) {
  const auto dir = nvtest::TempDir("country-none");
  CountryDatabaseStatus status;
  status.node_count = 7;
  std::string detail = "old";
  EXPECT_EQ(0, CountryDatabaseOpen(&status, (dir / "dbip-country-lite.mmdb").c_str(), &detail));
  EXPECT_EQ(0u, status.node_count);
  EXPECT_EQ("", detail);
  const std::pair<const char*, const char*> cases[] = {{"8.8.8.8", "nodb"}, {"10.1.2.3", "private"},
                                                       {"::1", "loopback"}, {"2a00::1", "nodb"},
                                                       {"1.2.3.4.5", "unknown"}};
  for (const auto& [addr, key] : cases) EXPECT_EQ(key, CountryKeyOf(CountryLookup(addr))) << addr;
  EXPECT_EQ(-1, CountryLookup("8.8.8.8").kind);
  EXPECT_EQ(0, CountryDatabaseStatusGet(&status));
  EXPECT_EQ(",\"geo\":{\"state\":\"absent\",\"release\":\"\",\"credit\":\"none\",\"names\":{}}",
            CountryDbStateJson({}, nullptr));
  // A file put there later is not read before a restart.
  nvtest::WriteBytes(dir / "dbip-country-lite.mmdb", HandMadeFile());
  EXPECT_EQ(0, CountryDatabaseOpen(nullptr, (dir / "dbip-country-lite.mmdb").c_str(), &detail));
  EXPECT_EQ("the country database is read once per start (restart the service to read a replaced file)", detail);
  std::filesystem::remove_all(dir);
}

TEST_F(CountryDatabase, DatedFilesBesideAreNamedInTheDetail) {
  const auto dir = nvtest::TempDir("country-dated-open");
  nvtest::WriteBytes(dir / "dbip-country-lite-2026-09.mmdb", HandMadeFile());
  nvtest::WriteBytes(dir / "dbip-country-lite-2026-11.mmdb", HandMadeFile());
  CountryDatabaseStatus status;
  std::string detail;
  const std::string path = (dir / "dbip-country-lite.mmdb").string();
  const int state = CountryDatabaseOpen(&status, path.c_str(), &detail);
  EXPECT_EQ(0, state);
  EXPECT_EQ("dbip-country-lite-2026-11.mmdb", detail);
  EXPECT_EQ("[geoip] WARNING: the country database dbip-country-lite.mmdb was not found beside norvand (" + path +
                "): the Flows page and the reports show no countries -- reinstall, or put the file there and restart "
                "the service (a file named dbip-country-lite-2026-11.mmdb is there: rename it to "
                "dbip-country-lite.mmdb)",
            CountryDatabaseStartLine(path, state, status, detail));
  std::filesystem::remove_all(dir);
}

TEST_F(CountryDatabase, LoadedFileIsReadOnceAndLookedUp) {
  const auto dir = nvtest::TempDir("country-loaded");
  const auto path = dir / "dbip-country-lite.mmdb";
  nvtest::WriteBytes(path, HandMadeFile("GeoLite2-Country"));
  CountryDatabaseStatus status;
  std::string detail = "old";
  ASSERT_EQ(1, CountryDatabaseOpen(&status, path.c_str(), &detail));
  EXPECT_EQ("", detail);
  EXPECT_EQ("GeoLite2-Country", status.database_type);
  EXPECT_EQ(1u, status.node_count);
  // Replaced by an unusable file and then removed: the first reading stays.
  nvtest::WriteBytes(path, "broken");
  CountryDatabaseStatus again;
  EXPECT_EQ(1, CountryDatabaseOpen(&again, path.c_str(), &detail));
  EXPECT_EQ("the country database is read once per start (restart the service to read a replaced file)", detail);
  EXPECT_EQ("GeoLite2-Country", again.database_type);
  std::filesystem::remove_all(dir);
  const CountryResult de = CountryLookup("8.8.8.8");
  EXPECT_EQ(1, de.kind);
  EXPECT_EQ("DE", de.code);
  EXPECT_EQ("Germany", de.name);
  EXPECT_EQ("EU", de.continent);
  EXPECT_EQ("unknown", CountryKeyOf(CountryLookup("200.1.1.1")));
  EXPECT_EQ(1, CountryDatabaseStatusGet(&again));
  EXPECT_FALSE(CountryDbIsDbIp(again));
  std::vector<CountryRow> rows;
  std::vector<std::pair<std::string, std::string>> names;
  CountryTotalsFromTalkers({"8.8.8.8", "10.0.0.1", "8.8.4.4"}, {5, 9, 6}, &rows, &names);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("DE", rows[0].key);
  EXPECT_EQ(11u, rows[0].bytes);
  EXPECT_EQ(2u, rows[0].addrs);
  const std::string addr = "8.8.8.8";
  EXPECT_EQ(",\"geo\":{\"state\":\"ok\",\"release\":\"2026-01-01\",\"credit\":\"other\",\"names\":{\"DE\":\"Germany\"},"
            "\"addr\":\"8.8.8.8\"}",
            CountryDbStateJson(names, &addr));
}

// The file is seen through a view of it, or read whole while another
// process holds it open for writing; either way what the start read stays
// the answers when another process then cuts the file or copies another
// database over it in place.
TEST_F(CountryDatabase, AFileChangedOnDiskAnswersAsAtTheStart) {
  for (const bool heldForWriting : {false, true}) {
    SCOPED_TRACE(heldForWriting ? "held open for writing at the start" : "seen through a view");
    CountryDatabaseForget();
    const auto dir = nvtest::TempDir("country-changed");
    const auto path = dir / "dbip-country-lite.mmdb";
    nvtest::WriteBytes(path, HandMadeFile());
    nvtest::WriteBytes(dir / "other.mmdb", nvtest::MmdbFile(nvtest::OneNodeTree(),
                                                            nvtest::CountryRecord("fr", "France", "EU"),
                                                            nvtest::StandardMeta(1, 24, 4, "DBIP-Country-Lite")));
    const int writer = heldForWriting ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    std::string detail;
    ASSERT_EQ(1, CountryDatabaseOpen(nullptr, path.c_str(), &detail)) << detail;
    if (writer >= 0) close(writer);
    EXPECT_EQ("DE", CountryLookup("8.8.8.8").code);
    const std::string quoted = "'" + path.string() + "'";
    for (const std::string& change : {"cp '" + (dir / "other.mmdb").string() + "' " + quoted, ": > " + quoted}) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        execl("/bin/sh", "sh", "-c", change.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      int st = 0;
      waitpid(child, &st, 0);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << change;
      const CountryResult r = CountryLookup("8.8.8.8");
      EXPECT_EQ(1, r.kind) << change;
      EXPECT_EQ("Germany", r.name) << change;
    }
    std::vector<CountryRow> rows;
    CountryTotalsFromTalkers({"8.8.8.8"}, {5}, &rows, nullptr);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("DE", rows[0].key);
    std::filesystem::remove_all(dir);
  }
}

TEST_F(CountryDatabase, UnusableFileIsRefusedForTheProcess) {
  const auto dir = nvtest::TempDir("country-unusable");
  const auto path = dir / "dbip-country-lite.mmdb";
  nvtest::WriteBytes(path, nvtest::MmdbFile(nvtest::OneNodeTree(), nvtest::CountryRecord("de", "Germany", "EU"),
                                            nvtest::StandardMeta(1, 20, 4)));
  CountryDatabaseStatus status;
  std::string detail;
  const int state = CountryDatabaseOpen(&status, path.c_str(), &detail);
  EXPECT_EQ(-1, state);
  EXPECT_EQ("record_size 20 is not 24, 28 or 32", detail);
  EXPECT_EQ(0u, status.node_count);
  EXPECT_EQ("nodb", CountryKeyOf(CountryLookup("8.8.8.8")));
  EXPECT_EQ(-1, CountryDatabaseStatusGet(&status));
  EXPECT_EQ(",\"geo\":{\"state\":\"unusable\",\"release\":\"\",\"credit\":\"none\",\"names\":{}}",
            CountryDbStateJson({}, nullptr));
  std::filesystem::remove_all(dir);
}

// Mode 000 on the file and on its folder for a reader without the right to
// override it (a child that drops to the unprivileged user when the test
// runs as root), and a link that leads to itself.
TEST_F(CountryDatabase, UnreadableFileGivesTheSystemsReason) {
  const auto dir = nvtest::TempDir("country-mode");
  const auto path = dir / "dbip-country-lite.mmdb";
  nvtest::WriteBytes(path, HandMadeFile());
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  // A file in a folder the reader may not search.
  std::filesystem::create_directories(dir / "closed");
  const auto hidden = dir / "closed" / "dbip-country-lite.mmdb";
  nvtest::WriteBytes(hidden, HandMadeFile());
  ASSERT_EQ(0, chmod((dir / "closed").c_str(), 0));
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    std::string out;
    for (const auto& p : {path, hidden}) {
      CountryDatabaseImage image;
      std::string detail;
      const int state = CountryDatabaseReadFile(p.c_str(), &image, &detail);
      out += std::to_string(state) + "|" + detail + ";";
    }
    if (write(pipeFds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ("-1|it cannot be opened (Permission denied);-1|its attributes cannot be read (Permission denied);", got);
  chmod((dir / "closed").c_str(), 0700);
  // A link that leads to itself.
  std::filesystem::create_symlink(dir / "loop.mmdb", dir / "loop.mmdb");
  CountryDatabaseImage image;
  std::string detail;
  EXPECT_EQ(-1, CountryDatabaseReadFile((dir / "loop.mmdb").c_str(), &image, &detail));
  EXPECT_EQ("its attributes cannot be read (Too many levels of symbolic links)", detail);
  std::filesystem::remove_all(dir);
}

// The database the set-up installs (scripts/prepare.d/country.sh) is the
// file and format the reader expects: public addresses get their country and
// English name, private ones their class, with the data's date and its
// source named.
TEST_F(CountryDatabase, TheInstalledDatabasePlacesPublicAddresses) {
  const char* given = getenv("NV_COUNTRY_FILE");
  const std::string path = given && *given ? given : NV_COUNTRY_INSTALLED;
  if (access(path.c_str(), R_OK) != 0)
    NV_SKIP_OR_FAIL("no country database at " + path + " (scripts/prepare.d/country.sh installs it)");
  CountryDatabaseStatus status;
  std::string detail;
  ASSERT_EQ(1, CountryDatabaseOpen(&status, path.c_str(), &detail)) << detail;
  EXPECT_EQ("2026-06-17", CountryDbBuildDate(status.build_epoch));
  EXPECT_EQ(6u, status.ip_version);
  EXPECT_NE(std::string::npos, status.description.find("CC BY 4.0 Number Resource Organization")) << status.description;
  const struct {
    const char* address;
    const char* code;
    const char* name;
  } cases[] = {{"81.2.69.1", "GB", "United Kingdom"},
               {"8.8.8.8", "US", "United States"},
               {"193.0.6.139", "NL", "Netherlands"},
               {"2001:67c:2e8::1", "NL", "Netherlands"}};
  for (const auto& c : cases) {
    const CountryResult r = CountryLookup(c.address);
    EXPECT_EQ(1, r.kind) << c.address;
    EXPECT_EQ(c.code, r.code) << c.address;
    EXPECT_EQ(c.name, r.name) << c.address;
  }
  EXPECT_EQ("private", CountryKeyOf(CountryLookup("10.1.0.9")));
  EXPECT_NE(std::string::npos, CountryDbStateJson({}, nullptr).find("\"state\":\"ok\",\"release\":\"2026-06-17\",\"credit\":\"other\""));
}

}  // namespace
