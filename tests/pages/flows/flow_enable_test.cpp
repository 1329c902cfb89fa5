// Enabling a flow source on SQLite and the shared MariaDB server: refused
// addresses, new and known devices, remote probe plans, a failed monitoring
// step and two enables of one address at once, with the real flow gate.
#include "pages/flows/flow_enable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "flows/gate/flow_gate.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "tests/pages/flows/flow_write_db.h"

namespace {

constexpr int64_t kNow = 1800000000;
constexpr char kBadAddr[] = "{\"ok\":false,\"error\":\"bad_addr\"}";

void InsertDevice(flowwrite::TestDb &db, int64_t did, const char *address,
                  int monitored, int64_t probe, int64_t sequence) {
  db.Exec("INSERT INTO nrvn_s_device (did, guid, display_name, "
          "primary_address, status, is_monitored, is_custom, "
          "device_type_id, monitored_by_probe_id, parent_device_id, "
          "tree_sequence, node_kind) VALUES (" +
          std::to_string(did) + ", 'g-" + std::to_string(did) + "', 'dev" +
          std::to_string(did) + "', '" + address + "', 'up', " +
          std::to_string(monitored) + ", 0, 0, " + std::to_string(probe) +
          ", 0, " + std::to_string(sequence) + ", 'device')");
}

void InsertProbe(flowwrite::TestDb &db, int64_t pbid, int local) {
  db.Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, "
          "desired_config_version) VALUES (" +
          std::to_string(pbid) + ", 'p-" + std::to_string(pbid) + "', 'probe" +
          std::to_string(pbid) + "', " + std::to_string(local) +
          ", 'online', 4)");
}

bool GateKnows(const char *sender) {
  return FlowGateSenders().count(sender) > 0;
}

void EnableCase(flowwrite::TestDb &db) {
  FlowGateResetForTest();
  FlowGateInit(db.get());
  for (const char *bad : {"0.0.0.0", "::", "", "10.0.0.1/24",
                          "1234:5678:1234:5678:1234:5678:123.123.123.1231"})
    EXPECT_EQ(FlowEnableSource(db.get(), 7, bad, kNow), kBadAddr) << bad;
  EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_device"), "0");

  // A new address goes last among the top-level devices, 10 after none.
  EXPECT_EQ(FlowEnableSource(db.get(), 7, "192.0.2.10", kNow),
            "{\"ok\":true,\"did\":1,\"created\":true,\"attached\":0}");
  EXPECT_EQ(
      db.One("SELECT display_name, primary_address, status, is_monitored, "
             "tree_sequence, parent_device_id, "
             "node_kind, first_discovered_at, last_seen_at FROM nrvn_s_device "
             "WHERE did=1"),
      "192.0.2.10|192.0.2.10|monitored|1|10|0|device|1800000000|1800000000");
  EXPECT_EQ(db.Joined("SELECT action, uid, entity_type, entity_id, detail, ts "
                      "FROM nrvn_s_audit_log ORDER BY alid"),
            "device.monitor.enable|7|device|1|flow source enabled: "
            "192.0.2.10|1800000000");

  // Already monitored: answered so, and the gate forgets the sender.
  FlowGateNoteUnknownSender("192.0.2.10", "netflow");
  ASSERT_TRUE(GateKnows("192.0.2.10"));
  MonitoredSetChanged().store(0);
  EXPECT_EQ(FlowEnableSource(db.get(), 7, "192.0.2.10", kNow),
            "{\"ok\":true,\"did\":1,\"already\":true}");
  EXPECT_FALSE(GateKnows("192.0.2.10"));
  EXPECT_EQ(MonitoredSetChanged().load(), 1u);

  // Known and unmonitored: through this server no plan bump, through
  // remote probe 7 its plan is raised by one; the next new device is 10
  // above the largest top-level sequence.
  InsertProbe(db, 1, 1);
  InsertProbe(db, 7, 0);
  InsertDevice(db, 20, "192.0.2.20", 0, 1, 500);
  InsertDevice(db, 21, "192.0.2.21", 0, 7, 40);
  FlowGateNoteUnknownSender("192.0.2.21", "sflow");
  EXPECT_EQ(FlowEnableSource(db.get(), 0, "192.0.2.20", kNow),
            "{\"ok\":true,\"did\":20,\"created\":false,\"attached\":0}");
  EXPECT_EQ(db.Joined("SELECT pbid, desired_config_version FROM nrvn_s_probe "
                      "ORDER BY pbid"),
            "1|4;7|4");
  EXPECT_EQ(FlowEnableSource(db.get(), 0, "192.0.2.21", kNow),
            "{\"ok\":true,\"did\":21,\"created\":false,\"attached\":0}");
  EXPECT_EQ(db.Joined("SELECT pbid, desired_config_version FROM nrvn_s_probe "
                      "ORDER BY pbid"),
            "1|4;7|5");
  EXPECT_FALSE(GateKnows("192.0.2.21"));
  EXPECT_EQ(db.One("SELECT is_monitored FROM nrvn_s_device WHERE did=21"), "1");
  EXPECT_EQ(FlowEnableSource(db.get(), 0, "2001:db8::5", kNow).substr(0, 34),
            "{\"ok\":true,\"did\":22,\"created\":true");
  EXPECT_EQ(db.One("SELECT tree_sequence FROM nrvn_s_device WHERE did=22"),
            "510");

  // A failed monitoring step keeps the new device unmonitored, with its
  // "device.add" row; a refused insert adds nothing.
  if (db.Dialect() == CDBU::kMysql)
    db.Exec("CREATE TRIGGER nvt_refuse_monitor BEFORE UPDATE ON nrvn_s_device "
            "FOR EACH ROW SIGNAL SQLSTATE '45000' "
            "SET MESSAGE_TEXT = 'refused by the test'");
  else
    db.Exec("CREATE TRIGGER nvt_refuse_monitor BEFORE UPDATE ON nrvn_s_device "
            "BEGIN SELECT RAISE(ABORT, 'refused by "
            "the test'); END");
  EXPECT_EQ(FlowEnableSource(db.get(), 7, "192.0.2.30", kNow),
            "{\"ok\":false,\"error\":\"enable_failed\",\"did\":23,\"message\":\"The flow source was added, but "
            "monitoring was not turned on: the product database could not be written. Try again.\"}");
  EXPECT_EQ(db.One("SELECT primary_address, is_monitored FROM nrvn_s_device "
                   "WHERE did=23"),
            "192.0.2.30|0");
  EXPECT_EQ(
      db.One(
          "SELECT action, detail FROM nrvn_s_audit_log WHERE entity_id='23'"),
      "device.add|flow source added, not monitored: 192.0.2.30 (enable "
      "failed)");
  db.Exec("DROP TRIGGER nvt_refuse_monitor");
  db.RefuseInserts("nrvn_s_device");
  EXPECT_EQ(FlowEnableSource(db.get(), 7, "192.0.2.31", kNow),
            "{\"ok\":false,\"error\":\"insert_failed\",\"message\":\"Nothing "
            "was enabled: the device could not be "
            "added to the database. Try again.\"}");
  db.DropRefusal("nrvn_s_device");

  // Two enables of one new address at once make one device.
  std::string first, second;
  std::thread a(
      [&] { first = FlowEnableSource(db.get(), 7, "198.51.100.9", kNow); });
  std::thread b(
      [&] { second = FlowEnableSource(db.get(), 7, "198.51.100.9", kNow); });
  a.join();
  b.join();
  EXPECT_EQ(db.One("SELECT COUNT(*) FROM nrvn_s_device WHERE "
                   "primary_address='198.51.100.9'"),
            "1");
  EXPECT_NE(first.find("\"ok\":true"), std::string::npos) << first;
  EXPECT_NE(second.find("\"ok\":true"), std::string::npos) << second;
  FlowGateResetForTest();
}

TEST(FlowEnableSource, FindsOrAddsTheDeviceAndEnablesItOnSqlite) {
  NV_FLOW_TEST_DB(db, false, "flowenable");
  EnableCase(db);
}

TEST(FlowEnableSource, FindsOrAddsTheDeviceAndEnablesItOnMariadb) {
  NV_FLOW_TEST_DB(db, true, "flowenable");
  EnableCase(db);
}

TEST(FlowEnableSource, WithoutADatabaseNothingIsRead) {
  EXPECT_EQ(FlowEnableSource(nullptr, 7, "192.0.2.1", kNow),
            "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing was "
            "enabled: the device list could not be "
            "read from the database. Try again.\"}");
  EXPECT_EQ(FlowEnableSource(nullptr, 7, "0.0.0.0", kNow), kBadAddr);
}

} // namespace
