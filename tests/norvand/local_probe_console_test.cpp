// The poll engine in a running norvand: a console run in a loopback-only
// namespace polls a fixture sensor on 127.0.0.1 (a TCP check of the
// console's own port) from its first cycle, sweeps only the saved loopback
// scope, and stops in order with the local probe's step.
#include <gtest/gtest.h>

#include <string>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/norvand/first_start_tables.h"
#include "tests/norvand/norvand_fixture.h"

namespace {

using LocalProbeConsoleTest = nvtest::NorvandFixture;

int64_t Scalar(CDBU* db, const std::string& sql) {
  int64_t v = -1;
  CDBU::SelectFirstInt64(db, sql, &v);
  return v;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(LocalProbeConsoleTest, ConsoleRunPollsALoopbackSensorOnItsFirstCycleAndStopsInOrder) {
  WriteConfig();
  int64_t dpid = 0;
  {
    // The database as an earlier run left it: schema, catalog, one monitored
    // device on 127.0.0.1 with a TCP sensor of the console's port, and the
    // discovery scope saved as loopback only.
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    ASSERT_NO_FATAL_FAILURE(nvtest::LayDownFirstStartTables(&db));
    int64_t did = 0;
    const std::string device =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id) VALUES ('00000000-0000-0000-0000-000000000001', 'loopback', '127.0.0.1', 'up', 1, 0, 0)";
    ASSERT_EQ(1, db.Insert(device.c_str(), -1, &did)) << db.LastErrorText();
    const int64_t pid = Scalar(&db, "SELECT pid FROM nrvn_s_parameter_def WHERE code='tcp_https'");
    ASSERT_GT(pid, 0);
    const std::string sensor =
        "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, rate_state, "
        "enabled, last_polled_at, last_status) VALUES (" +
        std::to_string(did) + ", " + std::to_string(pid) + ", 60, '{\"port\":\"8080\"}', '', 1, NULL, 'ok')";
    ASSERT_EQ(1, db.Insert(sensor.c_str(), -1, &dpid)) << db.LastErrorText();
    ASSERT_EQ(0, AppStateSetText("disc_scopes", &db, "127.0.0.1/32"));
    QuietSelfDevice(&db);
  }
  // No packet-capture library under this name: no passive capture, whatever this machine has.
  setenv("NORVANE_PCAP_LIBRARY", "libpcap-nv-missing.so.0", 1);
  Start({"-console"});
  unsetenv("NORVANE_PCAP_LIBRARY");
  ASSERT_TRUE(WaitForLog(" due, 1 ok, 0 err (0 WMI timeouts)")) << Log();
  ASSERT_TRUE(WaitForLog("[probe] sweep done: ")) << Log();
  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(0, WEXITSTATUS(st));
  ExpectOrderedStopLines(false);

  const std::string log = Log();
  const std::string out = Stdout();
  const size_t web = out.find("Successfully started Web interface");
  const size_t poll = out.find("[probe] poll: ");
  ASSERT_NE(std::string::npos, web);
  EXPECT_LT(web, poll) << "the engine polls only from the poller stage on";
  EXPECT_EQ(1u, Count(log, "[probe] poll: ")) << "one cycle per 30 s tick";
  EXPECT_NE(std::string::npos, log.find("[poll] debounce seeded for 1 sensors from their stored status"));
  // Start-up's set is 14 methods, with IPv6 discovery on one more; the only
  // scope is the saved loopback one.
  EXPECT_NE(std::string::npos,
            log.find("[probe] sweep start: 1 scope(s), 15 method(s), timeout 1500ms, passive=off, ipv6=on"));
  EXPECT_NE(std::string::npos, log.find("[probe]   scope[0]: 127.0.0.1/32"));
  EXPECT_EQ(1u, Count(log, "[probe]   scope["));

  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  EXPECT_GT(Scalar(&db, "SELECT COALESCE(last_polled_at,0) FROM nrvn_s_device_parameter WHERE dpid=" +
                            std::to_string(dpid)),
            0);
  EXPECT_EQ(1, Scalar(&db, "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE last_status='ok' AND dpid=" +
                               std::to_string(dpid)));
  // The cycle beat the run history once.
  EXPECT_EQ(1, Scalar(&db, "SELECT COUNT(*) FROM nrvn_s_watch_span"));
}

}  // namespace
