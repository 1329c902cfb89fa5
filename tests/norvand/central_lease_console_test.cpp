// Two centrals on one product database, as a split cluster without fencing
// makes them: a console run that finds the database's lease held by a live
// central on another node stays passive - it says which node and data home
// hold it and neither polls nor serves - until that lease lapses; it then
// takes the database over and serves, renews the lease, and stops as soon
// as another central has taken it from it. The other central is the test,
// writing the lease row as a running central does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "storage/central_lease.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace nvtest {
namespace {

using CentralLeaseConsoleTest = NorvandFixture;

TEST_F(CentralLeaseConsoleTest, ASecondCentralStaysPassiveUntilTheLeaseLapsesAndStopsWhenItIsTaken) {
  WriteConfig();
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  ASSERT_EQ(0, CreateAllTablesIfNeeded(&db)) << db.LastErrorText();
  const char hold[] = "INSERT INTO nrvn_s_central_lease VALUES (1, 'a1b2', 'p1', '/srv/norvane/monitor', "
                      "CAST(strftime('%s', 'now') AS INTEGER), CAST(strftime('%s', 'now') AS INTEGER))";
  ASSERT_EQ(1, db.Update(hold, -1)) << db.LastErrorText();
  // The other central renews its lease every second until it stops.
  std::atomic<bool> renewing{true};
  std::thread other([&] {
    CDBU mine(CDBU::kSqlite);
    if (mine.ConnectToDBServer(DbPath().c_str()) != 0) return;
    while (renewing) {
      mine.Update("UPDATE nrvn_s_central_lease SET renewed_at = CAST(strftime('%s', 'now') AS INTEGER) WHERE "
                  "holder_run = 'a1b2'",
                  -1);
      SleepMs(1000);
    }
  });
  Start({"-console"});
  const bool passive = WaitForStdout("[cluster] the product database is written by the central on node p1 (data "
                                     "home /srv/norvane/monitor), whose lease was renewed ");
  EXPECT_TRUE(passive) << Stdout();
  if (passive) {
    EXPECT_NE(std::string::npos, Stdout().find("this central stays passive - it does not poll, write or serve its "
                                               "console - until that central stops or its lease lapses, 20 s after "
                                               "its last renewal"))
        << Stdout();
    // Passive: no console, no poller.
    EXPECT_EQ(std::string::npos, Stdout().find("Successfully started Web interface")) << Stdout();
    EXPECT_NE(std::string::npos, Curl("http://127.0.0.1:8080/login").find("\n000")) << Stdout();
  }
  // The other central stops renewing: once its lease lapsed (its last
  // renewal set back by the lapse), this one takes the database over.
  renewing = false;
  other.join();
  ASSERT_EQ(1, db.Update("UPDATE nrvn_s_central_lease SET renewed_at = renewed_at - 21", -1)) << db.LastErrorText();
  ASSERT_TRUE(WaitForStdout("[cluster] the central on node p1 (data home /srv/norvane/monitor) no longer holds the "
                            "product database: this central takes it over"))
      << Stdout();
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  EXPECT_EQ(home_.string(), dbtest::FirstText(&db, "SELECT holder_home FROM nrvn_s_central_lease"));
  // Another central takes the lease from it: this one stops.
  ASSERT_EQ(1, db.Update("UPDATE nrvn_s_central_lease SET holder_run = 'c3d4', holder_node = 'p2', holder_home = "
                         "'/srv/norvane/monitor', renewed_at = CAST(strftime('%s', 'now') AS INTEGER)",
                         -1))
      << db.LastErrorText();
  ASSERT_TRUE(WaitForStdout("[cluster] the central on node p2 (data home /srv/norvane/monitor) holds the product "
                            "database's lease now: this central stops, so that one central writes the database"))
      << Stdout();
  EXPECT_EQ(0, WaitExit()) << Stdout();
  // Its stop left the other central's lease as it was.
  EXPECT_EQ("c3d4", dbtest::FirstText(&db, "SELECT holder_run FROM nrvn_s_central_lease"));
}

}  // namespace
}  // namespace nvtest
