// End to end: console starts of the built norvand on a fresh SQLite data
// home create the server's own device with its "self" sensors once, say so
// once, repair an operator's changes at the next start, and attach the log
// disk sensor when the log folder is a volume of its own; and a run whose
// self sensors report real figures, with a disk alert once the small volume
// of the time-series folder fills past the sensor's limit.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

class SelfMonitorStartTest : public nvtest::NorvandFixture {
 protected:
  // One console run until the web interface is up, then Ctrl-C; its output.
  std::string Run(const std::string& tmpfsFolder = "") {
    std::filesystem::remove(dir_ / "stdout");
    Start({"-console"}, "", tmpfsFolder);
    EXPECT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    return Stdout();
  }
  std::vector<std::string> Query(const std::string& sql) {
    CDBU db(CDBU::kSqlite);
    EXPECT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    return dbtest::Rows(&db, sql);
  }
  void Exec(const std::string& sql) {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    ASSERT_GE(db.Update(sql.c_str(), -1), 0) << sql << ": " << db.LastErrorText();
  }
  // The "self" codes the server device lacks.
  std::vector<std::string> Missing() {
    return Query("SELECT pd.code FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid "
                 "WHERE cm.code = 'self' AND pd.pid NOT IN (SELECT dp.pid FROM nrvn_s_device_parameter dp JOIN "
                 "nrvn_s_device d ON d.did = dp.did WHERE d.guid = 'norvane-self-00000000000000000000000') ORDER BY "
                 "pd.code");
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(SelfMonitorStartTest, TheServerDeviceIsMadeOnceRepairedLaterAndFollowsTheLogVolume) {
  WriteConfig();
  std::string out = Run();
  const std::regex created(R"(\[selfmon\] 'Self-Monitor' group created, 'Norvane server' device created \(did (\d+)\), )"
                           R"(\d+ self sensor\(s\) attached, 0 misplaced sensor\(s\) removed\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, created)) << out;
  const std::string did = m[1].str();
  EXPECT_EQ(1, Count(out, "[selfmon] 'Self-Monitor' group present, 'Norvane server' device present (did " + did +
                              "), 1 self sensor(s) attached, 0 misplaced sensor(s) removed\n"))
      << "the second call attaches the database size: " << out;
  EXPECT_EQ((std::vector<std::string>{"self_db_disk_pct", "self_log_disk_pct"}), Missing()) << "one volume";

  out = Run();
  EXPECT_EQ(0, Count(out, "[selfmon]")) << out;

  // An operator renames the group and copies a "self" sensor elsewhere; the
  // log folder gets a volume of its own.
  Exec("UPDATE nrvn_s_device SET display_name = 'Ops' WHERE guid = 'norvane-group-0000000000000000000000'");
  Exec("INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, is_custom) VALUES ('d-plain', 'plain', "
       "'discovered', 0, 0)");
  Exec("INSERT INTO nrvn_s_device_parameter (did, pid, enabled) SELECT d.did, pd.pid, 1 FROM nrvn_s_device d, "
       "nrvn_s_parameter_def pd WHERE d.guid = 'd-plain' AND pd.code = 'self_cpu_pct'");
  const std::string gid = Query("SELECT did FROM nrvn_s_device WHERE guid = 'norvane-group-0000000000000000000000'")[0];
  std::filesystem::create_directories(home_ / "logs");
  out = Run((home_ / "logs").string());
  EXPECT_EQ(1, Count(out, "[selfmon] renamed the built-in group 'Ops' -> 'Self-Monitor' (did " + gid + ")\n")) << out;
  EXPECT_EQ(1, Count(out, "device present (did " + did + "), 0 self sensor(s) attached, 1 misplaced sensor(s) "
                          "removed\n"))
      << out;
  EXPECT_EQ(1, Count(out, "device present (did " + did + "), 1 self sensor(s) attached, 0 misplaced sensor(s) "
                          "removed\n"))
      << out;
  EXPECT_EQ(std::vector<std::string>{"self_db_disk_pct"}, Missing()) << "the log folder is a volume of its own";
  EXPECT_EQ(std::vector<std::string>{"Self-Monitor"},
            Query("SELECT display_name FROM nrvn_s_device WHERE did = " + gid));
  EXPECT_EQ(std::vector<std::string>{"0"},
            Query("SELECT COUNT(*) FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did WHERE "
                  "d.guid = 'd-plain'"));
}

// The self device's sensors, "<code>|<status>|<value>" of those polled.
std::vector<std::string> SelfSensors(CDBU* db) {
  return dbtest::Rows(db, "SELECT pd.code || '|' || COALESCE(dp.last_status,'') || '|' || COALESCE(dp.last_value,'') "
                          "FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid JOIN "
                          "nrvn_s_device d ON d.did = dp.did WHERE d.guid = 'norvane-self-00000000000000000000000' "
                          "AND COALESCE(dp.last_polled_at,0) > 0 ORDER BY pd.code");
}

TEST_F(SelfMonitorStartTest, TheServerDeviceReportsItsOwnFiguresAndRaisesADiskAlert) {
  WriteConfig();
  const std::string tsdb = (home_ / "tsdb").string();
  std::filesystem::create_directories(tsdb);
  Start({"-console"}, "", tsdb);
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  auto cycles = [&] { return Count(Log(), "[probe] poll: "); };
  auto value = [&](const std::string& code) {
    for (const std::string& row : SelfSensors(&db))
      if (row.rfind(code + "|", 0) == 0) return row.substr(code.size() + 1);
    return std::string("not polled");
  };
  auto number = [&](const std::string& code) {
    const std::string v = value(code);
    const size_t bar = v.find('|');
    return bar == std::string::npos || bar + 1 == v.size() ? -1.0 : std::stod(v.substr(bar + 1));
  };
  ASSERT_TRUE(WaitFor([&] { return std::string(cycles() >= 1 ? "done" : ""); }, "done")) << Log();
  // Fill the run's own small volume of the time-series folder to 97 % and
  // make the disk sensor due again.
  const std::string fill = Shell("nsenter --mount=/proc/" + std::to_string(pid_) + "/ns/mnt sh -c '"
                                 "a=$(df -k --output=avail " + tsdb + " | tail -1); "
                                 "dd if=/dev/zero of=" + tsdb + "/fill bs=1k count=$((a - 490)) 2>&1 && echo filled'");
  ASSERT_NE(std::string::npos, fill.find("filled")) << fill;
  ASSERT_GE(db.Update("UPDATE nrvn_s_device_parameter SET last_polled_at = NULL WHERE pid = (SELECT pid FROM "
                      "nrvn_s_parameter_def WHERE code = 'self_disk_pct')", -1), 1) << db.LastErrorText();
  // cpu_pct has a value from its second collection on (a 60 s interval):
  // wait for it and the filled disk over at most five cycles.
  for (int n = 2; n <= 5; ++n) {
    ASSERT_TRUE(WaitFor([&] { return std::string(cycles() >= n ? "done" : ""); }, "done")) << n << "\n" << Log();
    if (number("self_cpu_pct") >= 0 && number("self_disk_pct") >= 95) break;
  }
  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;

  const std::string log = Log();
  EXPECT_EQ(std::string::npos, log.find("not judged")) << log;
  EXPECT_EQ(std::string::npos, log.find("self-monitoring collector")) << log;
  const std::vector<std::string> rows = SelfSensors(&db);
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  // Every figure that this machine has reads a number.
  for (const char* code : {"self_poll_due", "self_poll_cycle_s", "self_poll_err_pct", "self_mem_pct", "self_ws_mb",
                           "self_db_latency_ms", "self_alerts_active", "self_event_rate", "self_events_dropped",
                           "self_tsdb_gb", "self_db_gb", "self_probe_silence", "self_cpu_pct", "self_disk_pct"})
    EXPECT_GE(number(code), 0) << code << "\n" << all;
  EXPECT_GE(number("self_disk_pct"), 95) << all;
  EXPECT_GE(number("self_mem_pct"), 1) << all;
  const std::vector<std::string> alerts =
      dbtest::Rows(&db, "SELECT a.state || '|' || a.severity FROM nrvn_s_alert a JOIN nrvn_s_device_parameter dp ON "
                        "dp.dpid = a.dpid JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE pd.code = "
                        "'self_disk_pct'");
  ASSERT_FALSE(alerts.empty()) << all << log << "\n"
                               << dbtest::Rows(&db, "SELECT GROUP_CONCAT(dpid || ' ' || state || ' ' || "
                                                    "COALESCE(message,''), '; ') FROM nrvn_s_alert")[0];
  EXPECT_EQ("active", alerts[0].substr(0, alerts[0].find('|'))) << alerts[0];
  // The first cycle polls the cycle figures before it has completed: no
  // sensor of the self device failed for it.
  const size_t firstCycle = log.find("[probe] poll: ");
  ASSERT_NE(std::string::npos, firstCycle);
  const std::string firstLine = log.substr(firstCycle, log.find('\n', firstCycle) - firstCycle);
  EXPECT_NE(std::string::npos, firstLine.find(" ok, 0 err (0 WMI timeouts)")) << firstLine;
  EXPECT_EQ(std::vector<std::string>{"0"},
            dbtest::Rows(&db, "SELECT COUNT(*) FROM nrvn_s_alert a JOIN nrvn_s_device_parameter dp ON dp.dpid = "
                              "a.dpid JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE pd.code LIKE "
                              "'self_poll%' AND a.severity = 'error'"));
}

}  // namespace
