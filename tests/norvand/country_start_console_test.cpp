// End to end: the start line about the country database, with a country
// file beside a copy of norvand and with only dated files there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/flows/country/country_files.h"
#include "tests/norvand/norvand_fixture.h"

namespace {

class CountryStartConsoleTest : public nvtest::NorvandFixture {
 protected:
  std::string Run() {
    std::filesystem::remove(dir_ / "stdout");
    Start({"-console"});
    EXPECT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    return Stdout();
  }
};

TEST_F(CountryStartConsoleTest, FileBesideIsReadAndDatedFilesAreNamed) {
  WriteConfig();
  std::filesystem::create_directories(dir_ / "bin");
  const std::string copy = (dir_ / "bin" / "norvand").string();
  std::filesystem::copy_file(program_, copy);
  program_ = copy;
  const auto file = dir_ / "bin" / "dbip-country-lite.mmdb";
  nvtest::WriteBytes(file, nvtest::MmdbFile(nvtest::OneNodeTree(), nvtest::CountryRecord("DE", "Germany", "EU"),
                                            nvtest::StandardMeta(1, 24, 6)));
  std::string out = Run();
  EXPECT_NE(std::string::npos, out.find("[geoip] country database: DBIP-Country-Lite, built 2026-01-01, 1 nodes, IPv6 (" +
                                        file.string() + ")\n"))
      << out;

  std::filesystem::remove(file);
  for (const char* name : {"dbip-country-lite-2026-09.mmdb", "dbip-country-lite-2026-11.mmdb"})
    std::filesystem::copy_file(dir_ / "stdout", dir_ / "bin" / name);
  out = Run();
  EXPECT_NE(std::string::npos,
            out.find("[geoip] WARNING: the country database dbip-country-lite.mmdb was not found beside norvand (" +
                     file.string() +
                     "): the Flows page and the reports show no countries -- reinstall, or put the file there and "
                     "restart the service (a file named dbip-country-lite-2026-11.mmdb is there: rename it to "
                     "dbip-country-lite.mmdb)\n"))
      << out;
}

}  // namespace
