// End to end: a console start of the built norvand on an empty SQLite file
// seeds the device types, the sensor catalog and the default event rules,
// and says so; a second start on the same file prints none of the seed,
// upgrade or repair lines and changes no catalog row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

using CatalogSeedStartTest = nvtest::NorvandFixture;

const char* const kCatalogTables[] = {
    "nrvn_s_device_type",     "nrvn_s_collection_method",       "nrvn_s_parameter_def",
    "nrvn_s_parameter_snmp",  "nrvn_s_parameter_wmi",           "nrvn_s_param_threshold_default",
    "nrvn_s_device_type_param", "nrvn_s_event_alert_rule",
};

std::vector<std::string> Dump(const std::string& path) {
  CDBU db(CDBU::kSqlite);
  EXPECT_EQ(0, db.ConnectToDBServer(path.c_str()));
  std::vector<std::string> all;
  for (const char* t : kCatalogTables)
    for (const std::string& row : dbtest::Rows(&db, std::string("SELECT * FROM ") + t + " ORDER BY 1"))
      all.push_back(std::string(t) + ": " + row);
  for (const std::string& row : dbtest::Rows(&db, "SELECT k, v FROM nrvn_s_appstate WHERE k LIKE 'evrules%'"))
    all.push_back("appstate: " + row);
  return all;
}

TEST_F(CatalogSeedStartTest, FirstConsoleStartSeedsTheCatalogAndTheSecondIsSilent) {
  WriteConfig();
  std::vector<std::string> dumps[2];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "second start");
    std::filesystem::remove(dir_ / "stdout");  // not the last run's lines
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    const std::string out = Stdout();
    const bool first = run == 0;
    EXPECT_EQ(first, out.find("[seed] default event-alert rules seeded (SNMP traps @ warning, device down @ "
                              "error)\n") != std::string::npos)
        << out;
    EXPECT_EQ(first, out.find("[seed] default event-alert rule seeded (sensor interval too short @ warning)\n") !=
                         std::string::npos)
        << out;
    EXPECT_EQ(first, out.find("[seed] default event-alert rule seeded (flow silence @ warning)\n") != std::string::npos)
        << out;
    if (!first) {
      for (const char* tag : {"[seed]", "[schema] upgraded", "[schema] ALTER", "[poll] normalized", "[classify]"})
        EXPECT_EQ(std::string::npos, out.find(tag)) << tag << "\n" << out;
    }
    dumps[run] = Dump(DbPath());
  }
  size_t types = 0;
  for (const std::string& r : dumps[0]) types += r.rfind("nrvn_s_parameter_def: ", 0) == 0;
  EXPECT_EQ(280u, types);
  EXPECT_EQ(dumps[0], dumps[1]);
}

}  // namespace
