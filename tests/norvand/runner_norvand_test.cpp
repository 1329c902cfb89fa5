// End to end through the runner: the built norvand in a network namespace
// of its own brings a SQLite configuration up stage by stage (schema,
// status mapping, web console) and stops in order on Ctrl-C; a service run
// ends with the exit status that says why it stopped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/norvand/norvand_fixture.h"
#include "platform/process/exit_codes.h"
#include "service/control/live_status.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/event_store.h"

namespace {

using RunnerNorvandTest = nvtest::NorvandFixture;

// Each text appears after the one before it.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& p : parts) {
    const size_t found = text.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << p << "\n" << text;
    at = found + p.size();
  }
}

int CountRow(void* user, void* row, const unsigned long*, int) {
  *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}

uint32_t ModeOf(const std::filesystem::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

TEST_F(RunnerNorvandTest, ConsoleRunBringsTheStagesUpInOrderAndStopsOnCtrlC) {
  WriteConfig();
  const mode_t oldMask = umask(022);  // the usual mask: product data is private anyway
  Start({"-console"});
  umask(oldMask);
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  // The database files and stores of a fresh data home are private.
  for (const std::string& file : {DbPath(), DbPath() + "-wal", DbPath() + "-shm", (home_ / "events.db").string(),
                                  (home_ / "flows.db").string()}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(0600u, ModeOf(file));
  }
  EXPECT_EQ(0700u, ModeOf(home_ / "tsdb"));
  // So are the event store's other files, and their folder.
  EXPECT_EQ(0700u, ModeOf(home_ / "events"));
  for (int n = 1; n < CEventStore::DefaultParts(); ++n) {
    const std::filesystem::path file = home_ / "events" / ("events-" + std::to_string(n) + ".db");
    SCOPED_TRACE(file.string());
    EXPECT_EQ(0600u, ModeOf(file));
  }
  const std::string logPath = (home_ / "logs" / "norvand.log").string();
  ExpectInOrder(Stdout(), {
                              "[boot]  Packet capture: ",
                              "[poll] tick 30 s, 16 collection workers, 25 s cycle wait for collection",
                              "Successfully accessed support server database\n",
                              "[service] Norvane starting (console mode); log at " + logPath + ", rollover 20 MB\n",
                              "[data] data home " + home_.string(),
                              "[data] certificate folder " + (home_ / "certs").string(),
                              "[poll] collector timeouts (ms): snmp 1500, icmp 1500 (up to ~4.5 s), tcp 1500, dns "
                              "1500, ntp 1500 [per-target round trip; icmp: per echo, 3 echoes]; http 5000 (up to ~30 "
                              "s), sql 4000 (up to ~8 s), ssh 8000, script 10000, mail 8000, modbus 5000, mqtt 8000, "
                              "opcua 5000, qos 4000, ldap 5000, radius 5000, redis 5000, mongodb 5000, sip 5000, "
                              "prometheus 5000 (up to ~30 s), domain 5000, ct 5000 (up to ~30 s), llm 15000 (up to "
                              "~90 s), vmware 4000 (up to ~24 s), aws 6000 (up to ~36 s), azure 6000 (up to ~36 s), "
                              "gcp 6000 (up to ~36 s) [per operation: in a poll, each sensor's interval (these are the "
                              "defaults outside one), collecttimeout unset; ",
                              "wmi 10000 [wmitimeout]; journey, ipmi [the sensor's own timeout=, 10 s default]\n",
                              "[poll] collectors are bounded by each sensor's interval: a sensor may collect until "
                              "its next poll is due",
                              "[data] growing stores at " + home_.string() + " (tsdb/, events.db, flows.db)\n",
                              "[probe] virgin install: automatic discovery sweeps wait",
                              "[winevent] subscribing to channel 'System'\n",
                              "Web console: ",
                              "Successfully started Web interface\n",
                          });

  EXPECT_EQ(std::string::npos, Stdout().find("UNCLASSIFIED"));
  // The schema is in the configured database.
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    const std::string sql =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'nrvn_s_%' AND name NOT IN "
        "('nrvn_s_device_map_position', 'nrvn_s_mib_object', 'nrvn_s_mib_file', 'nrvn_s_dashboard')";
    int64_t tables = 0;
    ASSERT_GE(db.Select(sql.c_str(), static_cast<int32_t>(sql.size()), CountRow, &tables), 0);
    EXPECT_EQ(SchemaTableCount(), tables);
    // The inventory's own table beyond the product schema.
    const std::string map = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'nrvn_s_device_map_position'";
    int64_t mapTables = 0;
    ASSERT_GE(db.Select(map.c_str(), static_cast<int32_t>(map.size()), CountRow, &mapTables), 0);
    EXPECT_EQ(1, mapTables);
    // The MIB store's two server tables.
    const std::string mib = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('nrvn_s_mib_object', 'nrvn_s_mib_file')";
    int64_t mibTables = 0;
    ASSERT_GE(db.Select(mib.c_str(), static_cast<int32_t>(mib.size()), CountRow, &mibTables), 0);
    EXPECT_EQ(2, mibTables);
  }
  // The status mapping is published under this test's name: HTTPS is off
  // (only httpport is set), so it carries port 0.
  uint32_t words[3] = {1, 1, 1};
  ASSERT_TRUE(ReadLiveStatus(mapping_.c_str(), words));
  EXPECT_EQ(12u, words[0]);
  EXPECT_EQ(0u, words[1]);

  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(0, WEXITSTATUS(st));
  ExpectOrderedStopLines();
  EXPECT_FALSE(ReadLiveStatus(mapping_.c_str(), words)) << "the stopped service's status mapping is still there";
}

TEST_F(RunnerNorvandTest, ConsoleRunWithoutConfigurationPrintsWhyAndEndsWith1) {
  Start({"-console"});
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(1, WEXITSTATUS(st));
  EXPECT_NE(Stdout().find("[service] Norvane is not configured: norvand.cnf was not found at " +
                          (home_ / "norvand.cnf").string()),
            std::string::npos)
      << Stdout();
  EXPECT_FALSE(std::filesystem::exists(home_ / "logs" / "norvand.log"));
}

TEST_F(RunnerNorvandTest, ServiceRunEndsWithTheStatusThatSaysWhy) {
  struct Case {
    const char* name;
    bool config;
    std::function<void(CNVConfig&)> edit;
    uint32_t win32;
    uint32_t specific;
    const char* logLine;  // a line the service log holds
  } cases[] = {
      {"no configuration", false, nullptr, kExitFileNotFound, 0, "norvand.cnf was not found at"},
      {"database not confirmed", true, [](CNVConfig& c) { c.dbconfirmed = 0; }, kExitDatabaseNotConfirmed, 0,
       "the database has not been confirmed in the control panel"},
      {"MariaDB configured and not running",
       true,
       [](CNVConfig& c) {
         c.dbtype = 2;
         c.dbaddr.Assign("127.0.0.1", 9);
         c.dbport = 9;  // nobody listens in a namespace of its own
       },
       kExitDatabaseUnreachable, 0, "[service] Norvane could not access its database: the start-up lines follow"},
      // The console's address is not on this machine, so the web server
      // cannot listen: a failed start, not a clean stop.
      {"web server cannot start", true, [](CNVConfig& c) { c.httpaddr.Assign("192.0.2.1", 9); },
       kExitServiceSpecific, kExitWebServerFailed, "Failed to start web interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.config) WriteConfig(c.edit);
    Start({});
    const int st = WaitExit();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(ExitStatusFor(c.win32, c.specific), WEXITSTATUS(st));
    char record[96];
    snprintf(record, sizeof record, "win32=%u service_specific=0x%08X status=%d\n", c.win32, c.specific,
             ExitStatusFor(c.win32, c.specific));
    EXPECT_EQ(record, nvtest::Slurp(home_ / "last-exit"));
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
  }
}

TEST_F(RunnerNorvandTest, UnreachableDatabaseShowsTheStartLinesAndStillRunsTheStopSteps) {
  WriteConfig([](CNVConfig& c) {
    c.dbtype = 2;
    c.dbaddr.Assign("127.0.0.1", 9);
    c.dbport = 9;
  });
  Start({"-console"});
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(0, WEXITSTATUS(st));  // a console run that started ends with 0
  ExpectInOrder(Stdout(), {"Failed to access support server database\n", "[data] credential key",
                           "[service] Norvane stopping (probe, receivers, web interface shutting down)",
                           "[service] stopping: receivers", "[service] stopping: releasing the service objects",
                           "[service] Norvane stopped\n"});
}

}  // namespace

namespace {

TEST_F(RunnerNorvandTest, RemoteProbeModeRunsOnlyTheAgentAndStopsWithItsOneStep) {
  WriteConfig([](CNVConfig& c) {
    c.mode = 1;
    c.centraladdr.Assign("127.0.0.1", 9);
  });
  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Norvane starting in REMOTE PROBE mode (central: 127.0.0.1:8444)\n")) << Stdout();
  const std::filesystem::path probeLog = dir_ / "varlib" / "norvaneprobe" / "logs" / "norvand.log";
  ASSERT_TRUE(WaitFor([&] { return nvtest::Slurp(probeLog); }, "[agent] enrollment cannot start: enrollment needs centraladdr and enrollsecret in "))
      << Stdout();
  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(0, WEXITSTATUS(st));
  ExpectInOrder(nvtest::Slurp(probeLog), {"[service] stopping: probe agent ", "[service] stopping: done in "});
  // None of the central road ran.
  EXPECT_EQ(std::string::npos, Stdout().find("support server database"));
  EXPECT_FALSE(std::filesystem::exists(DbPath()));
}

}  // namespace
