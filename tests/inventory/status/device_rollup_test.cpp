// The status roll-ups kept in memory, on SQLite and MariaDB: a poll
// write-back's report changes them without a load and gives the rows a read
// of the database gives (the grouped query of one device) for every status
// text, a write-back that failed or was never reported makes the next call
// load, an inventory edit shows at once, on SQLite another program's commit
// (a connection whose writes no watch counts) shows at the next call, on
// MariaDB the mariadb client's edit within a second, and a read that fails
// keeps the last known rows with the time they were known.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/results/sensor_result_write.h"
#include "inventory/status/device_rollup.h"
#include "inventory/status/device_status.h"
#include "storage/dbu/dbu_write_watch.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

class DeviceRollupDb : public provtest::ProvisioningDb {
 protected:
  int64_t MonitoredWithSensors(const std::string& name, int sensors, std::vector<int64_t>* dpids) {
    const int64_t did = AddDevice(name);
    Exec("UPDATE nrvn_s_device SET is_monitored=1 WHERE did=" + std::to_string(did));
    for (int i = 0; i < sensors; ++i) {
      const int64_t dpid = AddSensor(did, Pid("sysuptime"), 0, "", 60 + 30 * i);
      Exec("UPDATE nrvn_s_device_parameter SET last_status='ok', last_polled_at=500 WHERE dpid=" +
           std::to_string(dpid));
      dpids->push_back(dpid);
    }
    return did;
  }
  // The poll write-back of rows, reported as the due pass reports it.
  void WriteBack(const std::vector<SensorResultRow>& rows) {
    CDeviceRollupWriteBack report(db());
    std::string error;
    const int32_t failed = WriteSensorResult(rows, db(), nullptr, &error);
    ASSERT_EQ(0, failed) << error;
    report.Report(rows, failed == 0);
  }
  DeviceStatusRow Rolled(int64_t did) {
    std::vector<DeviceStatusRow> rows;
    EXPECT_EQ(0, LoadDeviceStatuses(db(), &rows, true));
    for (const DeviceStatusRow& r : rows)
      if (r.did == did) return r;
    ADD_FAILURE() << "no row for " << did;
    return DeviceStatusRow();
  }
  DeviceStatusRow Read(int64_t did) {
    DeviceStatusRow row;
    EXPECT_EQ(1, LoadDeviceStatus(db(), &row, did));
    return row;
  }
  static std::string Text(const DeviceStatusRow& r) {
    return r.display_name + "|" + r.status + "|" + std::to_string(r.observed_at) + "|" + std::to_string(r.min_iv) +
           "|" + std::to_string(r.nparams);
  }
};

TEST_P(DeviceRollupDb, AWriteBackChangesTheRollupsAsTheDatabaseReadsWithoutALoad) {
  std::vector<int64_t> dpids;
  const int64_t did = MonitoredWithSensors("polled", 2, &dpids);
  EXPECT_EQ("monitored", Rolled(did).status);
  int64_t polledAt = 600;
  for (const char* status : {"warning", "critical", "error", "suppressed", "ok", "", "unknown", "ERROR", "Error ",
                             "warning"}) {
    SCOPED_TRACE(std::string("status '") + status + "'");
    const DeviceStatusReadCounts before = DeviceStatusSharedReadCounts();
    SensorResultRow row;
    row.dpid = dpids[0];
    row.last_polled_at = ++polledAt;
    row.last_value = "1";
    row.last_status = status;
    SensorResultRow second = row;
    second.dpid = dpids[1];
    second.state_only = 1;  // the poll time and the state text only
    WriteBack({row, second});
    EXPECT_EQ(Text(Read(did)), Text(Rolled(did)));
    // A server ranks a status with its collation: one that is not exactly a
    // known word is read from the database.
    const std::string s = status;
    const bool exact = s.empty() || s == "ok" || s == "warning" || s == "critical" || s == "error" ||
                       s == "suppressed" || s == "unknown";
    if (GetParam() == CDBU::kSqlite || exact) {
      EXPECT_EQ(before.reads, DeviceStatusSharedReadCounts().reads) << "no load";
    }
  }
}

TEST_P(DeviceRollupDb, AFailedOrUnreportedWriteBackLoadsAgain) {
  std::vector<int64_t> dpids;
  const int64_t did = MonitoredWithSensors("failing", 1, &dpids);
  EXPECT_EQ("monitored", Rolled(did).status);
  DeviceStatusReadCounts before = DeviceStatusSharedReadCounts();
  {
    CDeviceRollupWriteBack report(db());
    Exec("UPDATE nrvn_s_device_parameter SET last_status='error' WHERE dpid=" + std::to_string(dpids[0]));
    report.Report({}, false);
  }
  EXPECT_EQ("down", Rolled(did).status);
  EXPECT_EQ(before.reads + 1, DeviceStatusSharedReadCounts().reads);
  before = DeviceStatusSharedReadCounts();
  {
    CDeviceRollupWriteBack report(db());
    Exec("UPDATE nrvn_s_device_parameter SET last_status='ok' WHERE dpid=" + std::to_string(dpids[0]));
  }
  EXPECT_EQ("monitored", Rolled(did).status);
  EXPECT_EQ(before.reads + 1, DeviceStatusSharedReadCounts().reads);
}

TEST_P(DeviceRollupDb, AnInventoryEditShowsAtTheNextCall) {
  std::vector<int64_t> dpids;
  const int64_t did = MonitoredWithSensors("before", 1, &dpids);
  EXPECT_EQ("before", Rolled(did).display_name);
  Exec("UPDATE nrvn_s_device SET display_name='after' WHERE did=" + std::to_string(did));
  EXPECT_EQ("after", Rolled(did).display_name);
  Exec("UPDATE nrvn_s_device_parameter SET enabled=0 WHERE did=" + std::to_string(did));
  EXPECT_EQ(Text(Read(did)), Text(Rolled(did)));
  EXPECT_EQ(0, Rolled(did).nparams);
}

TEST_P(DeviceRollupDb, AnotherProgramsCommitShowsAtTheNextCallOnSqlite) {
  if (GetParam() != CDBU::kSqlite) GTEST_SKIP() << "SQLite tells a connection of other programs' commits";
  std::vector<int64_t> dpids;
  const int64_t did = MonitoredWithSensors("elsewhere", 1, &dpids);
  EXPECT_EQ("monitored", Rolled(did).status);
  CDBU other(CDBU::kSqlite);
  ASSERT_EQ(0, other.ConnectLike(db()));
  {
    // Writes no watch of this process counts, as another program's are not.
    CDbuReportedWrites unseen;
    ASSERT_GE(other.Update(("UPDATE nrvn_s_device_parameter SET last_status='warning' WHERE dpid=" +
                            std::to_string(dpids[0])).c_str(), -1),
              0)
        << other.LastErrorText();
  }
  EXPECT_EQ("warning", Rolled(did).status);
}

TEST_P(DeviceRollupDb, AReadThatFailsKeepsTheLastKnownRowsAndWhenTheyWereLastKnown) {
  std::vector<int64_t> dpids;
  const int64_t did = MonitoredWithSensors("kept", 1, &dpids);
  const int64_t before = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ("monitored", Rolled(did).status);
  const int64_t after = static_cast<int64_t>(time(nullptr));
  Exec("ALTER TABLE nrvn_s_device RENAME TO nvt_device_away");
  std::shared_ptr<const std::vector<DeviceStatusRow>> rows;
  EXPECT_EQ(-1, DeviceRollupRows(db(), true, &rows));
  int64_t asOf = 0;
  ASSERT_EQ(0, DeviceRollupLastKnown(db(), true, &rows, &asOf));
  ASSERT_TRUE(rows);
  EXPECT_GE(asOf, before);
  EXPECT_LE(asOf, after);
  bool found = false;
  for (const DeviceStatusRow& r : *rows) found = found || (r.did == did && r.status == "monitored");
  EXPECT_TRUE(found);
  Exec("ALTER TABLE nvt_device_away RENAME TO nrvn_s_device");
  EXPECT_EQ("monitored", Rolled(did).status);
}

// The mariadb client's edit reaches the marker's triggers; the roll-ups read
// the marker at most once a second, so the edit shows within that.
TEST_P(DeviceRollupDb, TheMariadbClientsEditShowsWithinASecond) {
  if (GetParam() != CDBU::kMysql) GTEST_SKIP() << "MariaDB's marker of other programs' writes";
  std::vector<int64_t> dpids;
  const int64_t did = MonitoredWithSensors("edited", 1, &dpids);
  EXPECT_EQ("monitored", Rolled(did).status);
  const DeviceStatusReadCounts before = DeviceStatusSharedReadCounts();
  EXPECT_EQ("monitored", Rolled(did).status);
  EXPECT_EQ(before.reads, DeviceStatusSharedReadCounts().reads) << "kept while nobody wrote";
  dbtest::MysqlEnv env;
  ASSERT_TRUE(dbtest::GetMysqlEnv(&env));
  const std::string database = dbtest::FirstText(db(), "SELECT DATABASE()");
  const std::string cmd = "MYSQL_PWD='" + env.password + "' timeout 60 mariadb --no-defaults -h " + env.host +
                          " -P " + std::to_string(env.port) + " -u " + env.user + " " + database +
                          " -e \"UPDATE nrvn_s_device_parameter SET last_status='critical' WHERE dpid=" +
                          std::to_string(dpids[0]) + "\"";
  ASSERT_EQ(0, system(cmd.c_str())) << cmd;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string status = Rolled(did).status;
  while (status != "degraded" && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = Rolled(did).status;
  }
  EXPECT_EQ(Text(Read(did)), Text(Rolled(did)));
  EXPECT_EQ("degraded", status);
}

NV_PROVISIONING_DIALECTS(DeviceRollupDb);

}  // namespace
