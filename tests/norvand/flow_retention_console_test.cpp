// The flow retention job in a running norvand: a console run in a
// loopback-only namespace over a data home whose flows.db holds two weeks of
// minute rows and an hourly history last rolled two weeks ago. The purge
// pass at start rolls the hours, prunes the rows older than the week kept
// and compacts the file, while softflowd exports a capture as NetFlow v9
// from a monitored device, whose flows are stored all the same.
#include <ctime>
#include <fstream>

#include "flows/flow_store.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using FlowRetentionConsoleTest = nvtest::ConsolePollFixture;

std::string Rows(const std::string& file, const std::string& sql) {
  CDBU db(CDBU::kSqlite);
  if (db.ConnectToDBServer(file.c_str()) != 0) return "cannot open " + file;
  std::string out;
  for (const std::string& r : dbtest::Rows(&db, sql)) out += r + "\n";
  return out;
}

TEST_F(FlowRetentionConsoleTest, TheFirstPurgePassRollsPrunesAndCompactsWhileFlowsAreStored) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
  });
  SeedDatabase();
  AddDevice("exporter", "127.0.0.1");
  const std::string flows = (home_ / "flows.db").string();
  {
    FlowStore store;
    ASSERT_EQ(0, store.Open(flows));
    store.Close();
  }
  const int64_t now = time(nullptr);
  const int64_t from = FloorToHour(now - 14 * 86400);
  const std::string f = std::to_string(from);
  const std::string t = std::to_string(FloorToHour(now) - 60);
  const std::string sql =
      "INSERT INTO nv_flow_meta VALUES ('rollup_until', " + f + "), ('rollup_since', " + f + ");"
      "CREATE TEMP TABLE k (i INTEGER);"
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 19) INSERT INTO k SELECT i FROM c;"
      "CREATE TEMP TABLE m (t INTEGER);"
      "WITH RECURSIVE c(t) AS (SELECT " + f + " UNION ALL SELECT t + 60 FROM c WHERE t < " + t +
      ") INSERT INTO m SELECT t FROM c;"
      "INSERT INTO nv_flow_talker SELECT t, '10.9.0.1', '10.9.1.' || i, 1000 + i, 1, 0 FROM m, k;"
      "INSERT INTO nv_flow_conv SELECT t, '10.9.0.1', '10.9.1.' || i, '10.9.2.1', 6, 443, 1000 + i, 1, 0, 0 "
      "FROM m, k WHERE i < 10;"
      "INSERT INTO nv_flow_dscp SELECT t, '10.9.0.1', 0, 20000, 20, 0 FROM m;"
      "INSERT INTO nv_flow_iface SELECT t, '10.9.0.1', 1, 20000, 0, 0 FROM m;";
  const std::string sqlFile = (home_ / "generate.sql").string();
  {
    std::ofstream out(sqlFile);
    out << sql << "\n";
  }
  ASSERT_EQ(0, system(("/usr/bin/sqlite3 -batch '" + flows + "' < '" + sqlFile + "'").c_str()));
  const std::string capture = (home_ / "capture.pcap").string();
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/flows/listeners/write_capture.py") +
                       "' '" + capture + "'")
                          .c_str()));
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    ASSERT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:2055 -v 9 -c none -p '" +
                         (home_ / "sf.pid").string() + "' -d >/dev/null 2>&1")
                            .c_str()));
    ASSERT_TRUE(WaitForLog("[flows] hourly history: rolled ")) << Log();
    ASSERT_TRUE(WaitForLog(" row(s) older than 7 day(s) (or exporters silent 30 days) pruned\n")) << Log();
    ASSERT_TRUE(WaitForLog("[flows] compacted: ")) << Log();
    StopWithCtrlC();
  });
  const std::string log = Log();
  // eight days of hours, or one more when an hour began since the test's now
  const std::string rolled = " hour(s) from " + UtcMinuteText(from) + "\n";
  EXPECT_TRUE(log.find("[flows] hourly history: rolled 192" + rolled) != std::string::npos ||
              log.find("[flows] hourly history: rolled 193" + rolled) != std::string::npos)
      << log;
  EXPECT_NE(std::string::npos, log.find("[retention] flows: ")) << log;
  EXPECT_EQ(std::string::npos, log.find("flow retention")) << log;  // no "not built" line any more
  EXPECT_EQ("18420|120\n", Rows(flows, "SELECT SUM(bytes), SUM(packets) FROM nv_flow_dscp WHERE exporter_ip = "
                                       "'127.0.0.1'"));
  const int64_t cut = now - 7 * 86400;
  EXPECT_EQ("0\n", Rows(flows, "SELECT COUNT(*) FROM nv_flow_talker WHERE bucket_ts < " + std::to_string(cut - 60)));
  EXPECT_EQ("20\n", Rows(flows, "SELECT COUNT(DISTINCT addr) FROM nv_flow_hour_talker WHERE bucket_ts = " + f));
}

}  // namespace
