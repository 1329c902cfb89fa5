// End to end: the start line about the shipped MIB set, with the store the
// build writes beside norvand and with a copy of norvand that has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/norvand/norvand_fixture.h"

namespace {

class MibStartConsoleTest : public nvtest::NorvandFixture {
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

TEST_F(MibStartConsoleTest, ShippedSetIsCountedOrItsAbsenceWarnedOnce) {
  WriteConfig();
  const std::string beside = std::filesystem::path(program_).parent_path() / "mibdefault.db";
  ASSERT_TRUE(std::filesystem::exists(beside)) << "the build writes mibdefault.db beside norvand";
  std::string out = Run();
  EXPECT_NE(std::string::npos, out.find(" modules (" + beside + ")\n")) << out;
  EXPECT_NE(std::string::npos, out.find("[mibs] shipped MIB set: ")) << out;

  std::filesystem::create_directories(dir_ / "bin");
  const std::string copy = (dir_ / "bin" / "norvand").string();
  std::filesystem::copy_file(program_, copy);
  program_ = copy;
  out = Run();
  const std::string warning = "[mibs] WARNING: the shipped MIB set mibdefault.db was not found beside norvand (" +
                              (dir_ / "bin" / "mibdefault.db").string() +
                              "): the SNMP walk names only the built-in MIB-II set, and uploaded MIBs cannot "
                              "reference standard nodes -- reinstall or copy the file from the installer\n";
  size_t at = out.find(warning);
  EXPECT_NE(std::string::npos, at) << out;
  EXPECT_EQ(std::string::npos, out.find(warning, at + 1)) << "once";
}

}  // namespace
