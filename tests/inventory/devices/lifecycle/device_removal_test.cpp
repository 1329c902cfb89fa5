// Deleting a device: the verdict sentences, the removal of every row of the
// device in one transaction (its children and dependents handed to its
// parent, discovered-endpoint evidence kept), and a failing step that
// leaves every row as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/lifecycle/device_removal.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

class DeviceRemoval : public devicestest::DevicesDb {
 protected:
  void Exec(const std::string& sql) {
    ASSERT_GE(db()->Update(sql.c_str(), -1), 0) << sql << ": " << db()->LastErrorText();
  }
  int64_t Insert(const std::string& sql) {
    int64_t id = 0;
    EXPECT_GE(db()->Insert(sql.c_str(), -1, &id), 1) << sql << ": " << db()->LastErrorText();
    return id;
  }
  int64_t AddSensor(int64_t did, int64_t primary, int64_t polledAt) {
    return Insert("INSERT INTO nrvn_s_device_parameter (did, pid, enabled, primary_dpid, last_polled_at) VALUES (" +
                  N(did) + ", 1, 1, " + N(primary) + ", " + N(polledAt) + ")");
  }
  void AddAlert(int64_t did, const std::string& state) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (" + N(did) + ", 0, 'warning', '" +
         state + "', 100)");
  }
  // Every row that names the device, table by table.
  std::vector<std::string> RowsOf(int64_t did, bool credentials = true) {
    const std::string d = N(did);
    std::vector<std::string> all;
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"device", "SELECT did, parent_device_id FROM nrvn_s_device WHERE did = " + d + " OR parent_device_id = " + d},
        {"dependency", "SELECT did, parent_did FROM nrvn_s_dependency WHERE did = " + d + " OR parent_did = " + d},
        {"sensor", "SELECT dpid FROM nrvn_s_device_parameter WHERE did = " + d},
        {"threshold", "SELECT tid FROM nrvn_s_threshold WHERE dpid IN (SELECT dpid FROM nrvn_s_device_parameter "
                      "WHERE did = " + d + ")"},
        {"pin", "SELECT grid FROM nrvn_s_group_rule WHERE rule_kind = 'manual' AND rule_value = '" + d + "'"},
        {"address", "SELECT adid FROM nrvn_s_device_address WHERE did = " + d},
        {"reach", "SELECT rid FROM nrvn_s_device_reach WHERE did = " + d},
        {"link", "SELECT dcid FROM nrvn_s_device_credential WHERE did = " + d},
        {"credential", "SELECT cid FROM nrvn_s_credential"},
        {"identifier", "SELECT idid FROM nrvn_s_device_identifier WHERE did = " + d},
        {"interface", "SELECT ifid FROM nrvn_s_device_interface WHERE did = " + d},
        {"window", "SELECT mwid FROM nrvn_s_maint_window WHERE did = " + d},
        {"map", "SELECT did FROM nrvn_s_device_map_position WHERE did = " + d},
        {"endpoint", "SELECT epid FROM nrvn_s_discovered_endpoint WHERE resolved_device_id = " + d},
    };
    for (const auto& q : queries)
      if (credentials || q.first != "credential")
        for (const std::string& row : db_->Rows(q.second + " ORDER BY 1")) all.push_back(q.first + ": " + row);
    return all;
  }
  // A device below parent with one of every row a device can have; its did.
  int64_t DeviceWithEverything(int64_t parent, int64_t* child, int64_t* dependent) {
    const int64_t did = AddRow("d-full", "full", "10.0.0.9", parent, 10);
    *child = AddRow("d-child", "child", "10.0.0.10", did, 10);
    *dependent = AddRow("d-dep", "dependent", "10.0.0.11", 0, 90);
    Exec("INSERT INTO nrvn_s_dependency (did, parent_did, dsource) VALUES (" + N(did) + ", " + N(*dependent) +
         ", 'manual'), (" + N(*dependent) + ", " + N(did) + ", 'auto')");
    const int64_t walk = AddSensor(did, 0, 0);
    const int64_t instance = AddSensor(did, walk, 0);
    for (int64_t dpid : {walk, instance})
      Exec("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES (" + N(dpid) +
           ", 'warning', '>', '1', 1, 1)");
    Exec("INSERT INTO nrvn_s_group_rule (gid, rule_kind, rule_value) VALUES (" + N(parent) + ", 'manual', '" + N(did) +
         "')");
    Exec("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (" + N(did) +
         ", '10.0.0.9', 'ipv4', 1)");
    Exec("INSERT INTO nrvn_s_device_reach (did, pbid) VALUES (" + N(did) + ", 1)");
    const int64_t own = Insert("INSERT INTO nrvn_s_credential (cname, credential_type, secret_payload, created_at, "
                               "updated_at) VALUES ('own', 'ssh', 'NVE1sealed', 1, 1)");
    Exec("INSERT INTO nrvn_s_device_credential (did, cid, priority) VALUES (" + N(did) + ", " + N(own) + ", 1)");
    Exec("INSERT INTO nrvn_s_device_identifier (did, identifier_type, ivalue) VALUES (" + N(did) + ", 'mac', 'aa')");
    Exec("INSERT INTO nrvn_s_device_interface (did, if_index) VALUES (" + N(did) + ", 1)");
    Exec("INSERT INTO nrvn_s_maint_window (did, starts_at, ends_at) VALUES (" + N(did) + ", 1, 2)");
    Exec("INSERT INTO nrvn_s_device_map_position (did, pos_x, pos_y) VALUES (" + N(did) + ", 5, 6)");
    Exec("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
         "discovered_at) VALUES (1, '10.0.0.9', '{}', " + N(did) + ", 1)");
    return did;
  }
};

TEST_P(DeviceRemoval, TheVerdictSaysWhyADeviceIsKept) {
  const int64_t group = AddRow("g-a", "Branch", "", 0, 10, "group");
  const int64_t builtin = AddRow(kSelfDeviceGuid, "Norvane server", "127.0.0.1", group, 10);
  const int64_t monitored = AddRow("d-mon", "core-sw", "10.0.0.1", 0, 20);
  Exec("UPDATE nrvn_s_device SET is_monitored = 1 WHERE did = " + N(monitored));
  const int64_t half = AddRow("d-half", "half", "10.0.0.2", 0, 30);
  Exec("UPDATE nrvn_s_device SET is_monitored = 2 WHERE did = " + N(half));
  const int64_t retired = AddRow("d-ret", "old", "10.0.0.3", 0, 40, "device", 0, "retired");
  const int64_t oneAlert = AddRow("d-1a", "one", "10.0.0.4", 0, 50);
  AddAlert(oneAlert, "archived");
  const int64_t mixed = AddRow("d-mix", "mixed", "10.0.0.5", 0, 60);
  AddAlert(mixed, "cleared");
  AddAlert(mixed, "active");
  AddSensor(mixed, 0, 100);
  const int64_t measured = AddRow("d-meas", "measured", "10.0.0.6", 0, 70);
  AddAlert(measured, "cleared");
  AddSensor(measured, 0, 100);
  AddSensor(measured, 0, 200);
  const int64_t polled = AddRow("d-pol", "polled", "10.0.0.7", 0, 80);
  AddSensor(polled, 0, 100);
  const int64_t nameless = AddRow("d-anon", "", "", 0, 90);
  AddSensor(nameless, 0, 5);
  const int64_t quiet = AddRow("d-quiet", "quiet", "10.0.0.8", 0, 95);
  AddSensor(quiet, 0, 0);
  AddSensor(quiet, 0, 0);

  const std::filesystem::path tsdb = dbtest::TempDir("removal-tsdb");
  CTsdbStoreSet stores(tsdb.string());
  const int64_t first = 1700000000;
  stores.GetOrOpen(static_cast<uint32_t>(measured))->Write(first, {{"v", 1}});
  stores.GetOrOpen(static_cast<uint32_t>(measured))->Write(first + 600, {{"v", 2}});
  char date[32];
  const time_t t = first;
  struct tm local;
  strftime(date, sizeof date, "%d %b %Y", localtime_r(&t, &local));
  CEventStore events;  // closed: counts nothing

  const std::string history = " has collected history: ";
  const std::string tail = ". Deleting devices that have data is not supported, so nothing was removed.";
  const struct {
    int64_t did;
    int code;
    std::string message;
  } cases[] = {
      {group, 7, "That is a group, not a device. Remove it from the group's own menu."},
      {quiet + 1000, 7, "That device no longer exists."},
      {builtin, 1, "This is a built-in monitoring device and cannot be removed or un-monitored."},
      {monitored, 2,
       "\"core-sw\" is being monitored. Deleting monitored devices is not supported -- stop monitoring it first, and "
       "its history is kept either way."},
      {half, 0, ""},
      {retired, 4,
       "\"old\" is retired, so its history is being kept. Deleting devices that have data is not supported -- "
       "un-retire it if you want it back in the fleet."},
      {oneAlert, 3, "\"one\"" + history + "1 alert" + tail},
      {mixed, 3, "\"mixed\"" + history + "2 alerts and 1 polled sensor" + tail},
      {measured, 4, "\"measured\"" + history + "measurements since " + date + ", 1 alert and 2 polled sensors" + tail},
      {polled, 5, "\"polled\"" + history + "1 polled sensor" + tail},
      {nameless, 5, "\"this device\"" + history + "1 polled sensor" + tail},
      {quiet, 0, ""},
  };
  for (const auto& c : cases) {
    DeviceDeleteVerdict v;
    v.code = 99;
    EXPECT_EQ(0, DeleteDevice(db(), &stores, &events, c.did, &v)) << c.did;
    EXPECT_EQ(c.code, v.code) << c.did;
    EXPECT_EQ(c.message, v.message) << c.did;
  }
  DeviceDeleteVerdict v;
  ASSERT_EQ(0, DeleteDevice(db(), &stores, &events, measured, &v));
  EXPECT_EQ(first, v.firstMeasurement);
  EXPECT_EQ(1, v.alerts);
  EXPECT_EQ(2, v.sensors);
  EXPECT_EQ(2, v.polledSensors);
  EXPECT_EQ(0, v.availabilityEvents);
  ASSERT_EQ(0, DeleteDevice(db(), nullptr, nullptr, measured, &v));
  EXPECT_EQ(3, v.code) << "without the store no measurement is known";

  EXPECT_EQ(-1, DeleteDevice(db(), nullptr, nullptr, 0, &v));
  EXPECT_EQ(7, v.code);
  EXPECT_EQ("", v.message);
  EXPECT_EQ(-1, DeleteDevice(nullptr, nullptr, nullptr, quiet, &v));
  EXPECT_EQ(7, v.code);
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_alert", -1), 0);
  EXPECT_EQ(-1, DeleteDevice(db(), nullptr, nullptr, quiet, &v));
  EXPECT_EQ(8, v.code);
  EXPECT_EQ("Nothing was deleted: this device's records could not be read from the database. Try again.", v.message);
  std::error_code ec;
  std::filesystem::remove_all(tsdb, ec);
}

TEST_P(DeviceRemoval, ACompletedRemovalLeavesNoRowOfTheDeviceButItsEvidence) {
  const int64_t parent = AddRow("g-p", "Branch", "", 0, 10, "group");
  const int64_t other = AddRow("d-other", "other", "10.0.0.99", 0, 20);
  int64_t child = 0, dependent = 0;
  const int64_t did = DeviceWithEverything(parent, &child, &dependent);
  // A credential the device shares with another stays for the other.
  const int64_t shared = Insert("INSERT INTO nrvn_s_credential (cname, credential_type, secret_payload, created_at, "
                                "updated_at) VALUES ('shared', 'snmp_v2c', 'NVE1shared', 1, 1)");
  Exec("INSERT INTO nrvn_s_device_credential (did, cid, priority) VALUES (" + N(did) + ", " + N(shared) + ", 2), (" +
       N(other) + ", " + N(shared) + ", 1)");
  const int64_t otherSensor = AddSensor(other, 0, 0);
  Exec("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (" + N(other) +
       ", '10.0.0.99', 'ipv4', 1)");
  const std::vector<std::string> otherRows = RowsOf(other, false);

  std::string failure = "stale";
  ASSERT_EQ(0, RemoveDeviceRow(db(), &failure, did)) << failure;
  EXPECT_EQ("", failure);
  std::vector<std::string> left = RowsOf(did);
  EXPECT_EQ((std::vector<std::string>{"credential: " + N(shared),
                                      "endpoint: " + One("SELECT epid FROM nrvn_s_discovered_endpoint")}),
            left);
  EXPECT_EQ(N(parent), One("SELECT parent_device_id FROM nrvn_s_device WHERE did = " + N(child)));
  EXPECT_EQ(N(parent), One("SELECT parent_did FROM nrvn_s_dependency WHERE did = " + N(dependent)));
  EXPECT_EQ(otherRows, RowsOf(other, false));
  EXPECT_EQ(N(otherSensor), One("SELECT dpid FROM nrvn_s_device_parameter"));

  EXPECT_EQ(-1, RemoveDeviceRow(db(), &failure, did));
  EXPECT_EQ("the device no longer exists, or is a group", failure);
  EXPECT_EQ(-1, RemoveDeviceRow(db(), &failure, parent));
  EXPECT_EQ("the device no longer exists, or is a group", failure);
  EXPECT_EQ("1", One("SELECT COUNT(*) FROM nrvn_s_device WHERE did = " + N(parent)));
}

class DeviceRemovalOnSqlite : public DeviceRemoval {};
class DeviceRemovalOnMariadb : public DeviceRemoval {};

TEST_P(DeviceRemovalOnSqlite, ARootDeviceHandsItsChildrenAndDependentsToTheRoot) {
  int64_t child = 0, dependent = 0;
  const int64_t did = DeviceWithEverything(0, &child, &dependent);
  std::string failure;
  ASSERT_EQ(0, RemoveDeviceRow(db(), &failure, did)) << failure;
  EXPECT_EQ("0", One("SELECT parent_device_id FROM nrvn_s_device WHERE did = " + N(child)));
  EXPECT_EQ("0", One("SELECT parent_did FROM nrvn_s_dependency WHERE did = " + N(dependent)));
}

// A step refused by the database (a trigger) rolls the whole removal back.
TEST_P(DeviceRemovalOnSqlite, AFailingStepLeavesEveryRow) {
  const struct {
    const char* table;
    const char* failure;
  } steps[] = {
      {"nrvn_s_threshold", "removing a sensor and its thresholds failed"},
      {"nrvn_s_device_reach", "removing the device's reach records failed"},
      {"nrvn_s_device_credential", "credential link removal failed"},
      {"nrvn_s_device_map_position", "removing the device's map position failed"},
      {"nrvn_s_device", "removing the device failed"},
  };
  const int64_t parent = AddRow("g-p", "Branch", "", 0, 10, "group");
  int64_t child = 0, dependent = 0;
  const int64_t did = DeviceWithEverything(parent, &child, &dependent);
  const std::vector<std::string> before = RowsOf(did);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.table);
    Exec(std::string("CREATE TRIGGER nv_refuse BEFORE DELETE ON ") + s.table +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::string failure;
    EXPECT_EQ(-1, RemoveDeviceRow(db(), &failure, did));
    Exec("DROP TRIGGER nv_refuse");
    EXPECT_EQ(s.failure, failure);
    EXPECT_EQ(before, RowsOf(did));
  }
}

// The removal's MariaDB session is killed while it waits for a row another
// session holds; the server rolls everything back.
TEST_P(DeviceRemovalOnMariadb, ARemovalWhoseSessionIsKilledLeavesEveryRow) {
  const int64_t parent = AddRow("g-p", "Branch", "", 0, 10, "group");
  int64_t child = 0, dependent = 0;
  const int64_t did = DeviceWithEverything(parent, &child, &dependent);
  const std::vector<std::string> before = RowsOf(did);
  int64_t session = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(db(), "SELECT CONNECTION_ID()", &session));
  Exec("SET SESSION innodb_lock_wait_timeout = 20");

  std::unique_ptr<CDBU> holder = dbtest::MysqlSecondClient(db());
  ASSERT_TRUE(holder);
  ASSERT_GE(holder->Update("BEGIN", -1), 0);
  ASSERT_GE(holder->Update(("DELETE FROM nrvn_s_device_reach WHERE did = " + N(did)).c_str(), -1), 1);

  std::string failure;
  int rc = 0;
  std::thread removal([&] { rc = RemoveDeviceRow(db(), &failure, did); });
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    std::string query;
    CDBU::SelectFirstText(holder.get(),
                          "SELECT COALESCE(INFO,'') FROM information_schema.PROCESSLIST WHERE ID = " + N(session),
                          &query);
    waiting = query.find("DELETE FROM nrvn_s_device_reach") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(waiting) << "the removal never waited for the held row";
  EXPECT_GE(holder->Update(("KILL " + N(session)).c_str(), -1), 0) << holder->LastErrorText();
  removal.join();
  ASSERT_GE(holder->Update("ROLLBACK", -1), 0);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("removing the device's reach records failed (the connection was lost; the server rolled the transaction "
            "back)",
            failure);
  EXPECT_EQ(before, RowsOf(did));
}

NV_CATALOG_DIALECTS(DeviceRemoval);
INSTANTIATE_TEST_SUITE_P(Dialects, DeviceRemovalOnSqlite, ::testing::Values(CDBU::kSqlite), catalogtest::DialectName);
INSTANTIATE_TEST_SUITE_P(Dialects, DeviceRemovalOnMariadb, ::testing::Values(CDBU::kMysql), catalogtest::DialectName);

}  // namespace
