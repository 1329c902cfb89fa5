// The start compiles the local MIB store: a console run of the built norvand
// with a module file in the data home's mibs/mib-local leaves miblocal.db
// holding its objects, named through the shipped mibdefault.db that the build
// puts beside norvand.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "mibs/store/mib_store.h"
#include "tests/norvand/norvand_fixture.h"

namespace {

using MibCompileStartTest = nvtest::NorvandFixture;

TEST_F(MibCompileStartTest, ConsoleRunCompilesMibLocalWithTheShippedStoresNames) {
  const std::filesystem::path shippedStore = std::filesystem::path(NV_NORVAND_PATH).parent_path() / "mibdefault.db";
  sqlite3* shipped = OpenMibStoreReadOnly(shippedStore.c_str());
  ASSERT_NE(shipped, nullptr) << shippedStore;
  std::string name;
  EXPECT_TRUE(MibStoreLookupPrefix("1.3.6.1.4.1.8072", shipped, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(name, "netSnmp");
  MibStoreClose(shipped);

  WriteConfig();
  const std::filesystem::path local = home_ / "mibs" / "mib-local";
  std::filesystem::create_directories(local);
  std::filesystem::permissions(home_ / "mibs", std::filesystem::perms(0755));
  std::filesystem::permissions(local, std::filesystem::perms(0755));
  std::ofstream(local / "NV-TEST-MIB.txt") << "NV-TEST-MIB DEFINITIONS ::= BEGIN\n"
                                             "IMPORTS netSnmp FROM NET-SNMP-MIB;\n"
                                             "nvTest OBJECT IDENTIFIER ::= { netSnmp 99 }\n"
                                             "nvTestState OBJECT-TYPE SYNTAX INTEGER { on(1), off(2) }\n"
                                             "  MAX-ACCESS read-only STATUS current ::= { nvTest 1 }\n"
                                             "END\n";
  std::filesystem::permissions(local / "NV-TEST-MIB.txt", std::filesystem::perms(0644));
  Start({"-console"});
  // The compile stage runs before the web server starts.
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  sqlite3* db = OpenMibStoreReadOnly((home_ / "mibs" / "miblocal.db").c_str());
  ASSERT_NE(db, nullptr) << Stdout();
  std::string suffix, enums;
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1.4.1.8072.99.1.0", db, &name, &suffix, nullptr, &enums, nullptr, nullptr));
  EXPECT_EQ(name, "nvTestState");
  EXPECT_EQ(suffix, "0");
  EXPECT_EQ(enums, "1=on;2=off");
  MibStoreClose(db);
  EXPECT_FALSE(std::filesystem::exists(home_ / "mibs" / "miblocal.db.tmp"));
  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(0, WEXITSTATUS(st));
}

}  // namespace
