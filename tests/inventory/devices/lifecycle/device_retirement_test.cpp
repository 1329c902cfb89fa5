// Retirement: the device leaves for the one "Retired" group with its live
// incidents closed quietly, its children and dependents go to its former
// parent, and un-retiring brings it back to the top level, unmonitored.
#include <gtest/gtest.h>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/lifecycle/device_retirement.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

class DeviceRetirement : public devicestest::DevicesDb {
 protected:
  void Exec(const std::string& sql) { ASSERT_GE(db()->Update(sql.c_str(), -1), 0) << sql << ": " << db()->LastErrorText(); }
  int64_t AddSensor(int64_t did) {
    int64_t dpid = 0;
    const std::string sql = "INSERT INTO nrvn_s_device_parameter (did, pid, enabled) VALUES (" + std::to_string(did) +
                            ", 1, 1)";
    EXPECT_GE(db()->Insert(sql.c_str(), -1, &dpid), 1) << db()->LastErrorText();
    return dpid;
  }
  void AddAlert(int64_t did, int64_t dpid, const std::string& state) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at, notify_pending) VALUES (" +
         std::to_string(did) + ", " + std::to_string(dpid) + ", 'critical', '" + state + "', 100, 1)");
  }
  std::string Place(int64_t did) {
    return One("SELECT parent_device_id, status, is_monitored FROM nrvn_s_device WHERE did = " + std::to_string(did));
  }
};

TEST_P(DeviceRetirement, RetiringHandsChildrenAndDependentsUpAndClosesLiveIncidentsQuietly) {
  const int64_t site = AddRow("g-site", "Site", "", 0, 10, "group");
  const int64_t sw = AddRow("d-sw", "core-sw", "10.0.0.1", site, 10);
  const int64_t host = AddRow("d-host", "host", "10.0.0.2", sw, 10);
  const int64_t other = AddRow("d-other", "other", "10.0.0.3", 0, 20);
  const int64_t lone = AddRow("d-lone", "lone", "10.0.0.4", 0, 30);
  Exec("UPDATE nrvn_s_device SET is_monitored = 1, status = 'monitored' WHERE did = " + std::to_string(sw));
  Exec("INSERT INTO nrvn_s_dependency (did, parent_did, dsource) VALUES (" + std::to_string(other) + ", " +
       std::to_string(sw) + ", 'manual'), (" + std::to_string(sw) + ", " + std::to_string(lone) + ", 'manual')");
  const int64_t dpid = AddSensor(sw);
  AddAlert(sw, 0, "active");
  AddAlert(sw, dpid, "acknowledged");
  AddAlert(sw, dpid, "cleared");
  AddAlert(host, 0, "active");

  std::string failure = "stale";
  ASSERT_EQ(0, RetireDevice(db(), &failure, sw, 5000)) << failure;
  EXPECT_EQ("", failure);
  ASSERT_EQ(0, RetireDevice(db(), &failure, lone, 5001)) << failure;

  EXPECT_EQ("1", One("SELECT COUNT(*) FROM nrvn_s_device WHERE guid = '" + std::string(kRetiredGroupGuid) + "'"))
      << "two retirements, one group";
  const std::string retired =
      One("SELECT did FROM nrvn_s_device WHERE guid = '" + std::string(kRetiredGroupGuid) + "'");
  EXPECT_EQ("0|Retired|group|discovered|0|2000000000",
            One("SELECT parent_device_id, display_name, node_kind, status, is_monitored, tree_sequence FROM "
                "nrvn_s_device WHERE did = " + retired));
  EXPECT_EQ("1", One("SELECT COUNT(*) FROM nrvn_s_device WHERE parent_device_id = 0 AND tree_sequence >= "
                     "2000000000"));
  EXPECT_EQ(retired + "|retired|0", Place(sw));
  EXPECT_EQ(std::to_string(site) + "|discovered|0", Place(host)) << "the child goes to the former parent";
  EXPECT_EQ(std::to_string(site), One("SELECT parent_did FROM nrvn_s_dependency WHERE did = " + std::to_string(other)))
      << "the dependent now depends on the former parent";
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_dependency WHERE did = " + std::to_string(sw)));
  EXPECT_EQ((std::vector<std::string>{"0|cleared|5000|0", std::to_string(dpid) + "|cleared|5000|0",
                                      std::to_string(dpid) + "|cleared|NULL|1"}),
            db_->Rows("SELECT dpid, state, cleared_at, notify_pending FROM nrvn_s_alert WHERE did = " +
                      std::to_string(sw) + " ORDER BY aid"));
  EXPECT_EQ("active", One("SELECT state FROM nrvn_s_alert WHERE did = " + std::to_string(host)));

  // Un-retiring: the top level, discovered, unmonitored; nothing comes back.
  ASSERT_EQ(0, UnretireDevice(db(), &failure, sw)) << failure;
  EXPECT_EQ("0|discovered|0", Place(sw));
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_dependency WHERE did = " + std::to_string(sw)));
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_alert WHERE state <> 'cleared' AND did = " + std::to_string(sw)));
}

// Cases whose outcome does not depend on the dialect: SQLite only.
class DeviceRetirementRules : public DeviceRetirement {};

TEST_P(DeviceRetirementRules, ARetiredDeviceRetiresAgainAndItsChildrenStayInTheRetiredGroup) {
  const int64_t dev = AddRow("d-a", "a", "", 0, 10);
  std::string failure;
  ASSERT_EQ(0, RetireDevice(db(), &failure, dev, 10)) << failure;
  const int64_t child = AddRow("d-b", "b", "", dev, 10);
  ASSERT_EQ(0, RetireDevice(db(), &failure, dev, 20)) << failure;
  const std::string retired =
      One("SELECT did FROM nrvn_s_device WHERE guid = '" + std::string(kRetiredGroupGuid) + "'");
  EXPECT_EQ(retired + "|discovered|0", Place(child));
  EXPECT_EQ(retired + "|retired|0", Place(dev));
}

TEST_P(DeviceRetirementRules, NothingToDoAnswersWithAnEmptyText) {
  const int64_t group = AddRow("g-x", "x", "", 0, 10, "group");
  const int64_t self = AddRow(kSelfDeviceGuid, "Norvane server", "127.0.0.1", group, 10);
  const int64_t padded = AddRow("norvane-x  ", "edge", "", group, 20);
  const int64_t monitored = AddRow("d-m", "m", "", 0, 20, "device", 0, "monitored");
  std::string failure = "stale";
  for (int64_t did : {group, self, padded, monitored + 100}) {
    EXPECT_EQ(-1, RetireDevice(db(), &failure, did, 10)) << did;
    EXPECT_EQ("", failure) << did;
  }
  EXPECT_EQ(-1, UnretireDevice(db(), &failure, monitored));
  EXPECT_EQ("", failure);
  EXPECT_EQ(-1, RetireDevice(db(), &failure, 0, 10));
  EXPECT_EQ(-1, RetireDevice(nullptr, &failure, monitored, 10));
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_device WHERE status = 'retired' OR guid = '" +
                     std::string(kRetiredGroupGuid) + "'"));
  EXPECT_EQ("0|monitored|0", Place(monitored));
}

// A step that fails takes the whole retirement back, the new group too.
TEST_P(DeviceRetirementRules, AFailingStepLeavesEveryRowAsItWas) {
  const int64_t parent = AddRow("d-p", "p", "", 0, 10);
  const int64_t dev = AddRow("d-a", "a", "", parent, 10);
  const int64_t child = AddRow("d-c", "c", "", dev, 10);
  AddAlert(dev, 0, "active");
  Exec("CREATE TRIGGER nv_refuse BEFORE UPDATE ON nrvn_s_alert BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::string failure;
  EXPECT_EQ(-1, RetireDevice(db(), &failure, dev, 10));
  Exec("DROP TRIGGER nv_refuse");
  EXPECT_EQ("clearing the device's live alerts failed", failure);
  EXPECT_EQ(std::to_string(parent) + "|discovered|0", Place(dev));
  EXPECT_EQ(std::to_string(dev) + "|discovered|0", Place(child));
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_device WHERE guid = '" + std::string(kRetiredGroupGuid) + "'"));
  EXPECT_EQ("active", One("SELECT state FROM nrvn_s_alert"));
}

NV_CATALOG_DIALECTS(DeviceRetirement);
INSTANTIATE_TEST_SUITE_P(Dialects, DeviceRetirementRules, ::testing::Values(CDBU::kSqlite), catalogtest::DialectName);

}  // namespace
