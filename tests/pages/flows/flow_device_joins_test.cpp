// The flow figures' device joins on SQLite and the shared MariaDB server:
// primary and further addresses to devices with their names, interface
// names, aliases and speeds; an address no device has; a failed name read
// leaving both maps empty; the reads made under one hold of the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flows/attribution/device_flow_states.h"
#include "flows/flow_store.h"
#include "pages/flows/flow_device_joins.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

class FlowDeviceJoins : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
      mysql_ = std::make_unique<dbtest::MysqlDb>(env, "flowjoins");
      conn_ = mysql_->Connect();
      db_ = conn_.get();
    } else {
      sqlite_ = std::make_unique<dbtest::SqliteDb>("flowjoins");
      db_ = sqlite_->get();
    }
    ASSERT_NE(nullptr, db_);
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_)) << db_->LastErrorText();
    for (const char* sql :
         {"INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
          "VALUES (3, 'g3', 'core <sw>', '10.0.0.1', 'up', 1, 0)",
          "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
          "VALUES (4, 'g4', 'edge', '10.0.0.2', 'up', 1, 0)",
          "INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (4, '10.0.9.9', "
          "'ipv4', 0)",
          "INSERT INTO nrvn_s_device_interface (ifid, did, if_index, ifname, if_alias, speed_bps) VALUES (31, 3, 1, "
          "'ge-0/0/1', 'uplink', 1000000000)",
          "INSERT INTO nrvn_s_device_interface (ifid, did, if_index, ifname, if_alias, speed_bps) VALUES (41, 4, 7, "
          "'eth7', '', 100000000)"}) {
      ASSERT_GE(db_->Update(sql, -1), 0) << sql << ": " << db_->LastErrorText();
    }
  }
  void TearDown() override { SetFlowDeviceNamesReadForTest(nullptr); }

  static std::vector<FlowExporterRow> Rows(std::initializer_list<const char*> addresses) {
    std::vector<FlowExporterRow> rows;
    for (const char* a : addresses) {
      FlowExporterRow r;
      r.exporter_ip = a;
      rows.push_back(r);
    }
    return rows;
  }

  CDBU* db_ = nullptr;
  std::unique_ptr<CDBU> conn_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  std::unique_ptr<dbtest::SqliteDb> sqlite_;
};

TEST_P(FlowDeviceJoins, AddressesMapToDevicesWithNamesAndInterfaces) {
  FlowDeviceRefMap devices;
  devices["stale"] = {};
  EXPECT_EQ(0, FlowExporterDevices(db_, Rows({"192.0.2.50"}), &devices));
  EXPECT_TRUE(devices.empty());
  FlowIfaceNameMap interfaces;
  interfaces[{1, 1}] = {};
  EXPECT_EQ(0, FlowInterfaceNames(db_, {"192.0.2.50"}, &devices, &interfaces));
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(interfaces.empty());

  ASSERT_EQ(1, FlowExporterDevices(db_, Rows({"10.0.0.1", "10.0.9.9", "10.0.0.1", "192.0.2.50"}), &devices));
  ASSERT_EQ(2u, devices.size());
  EXPECT_EQ(3, devices["10.0.0.1"].did);
  EXPECT_EQ("core <sw>", devices["10.0.0.1"].name);
  EXPECT_EQ(4, devices["10.0.9.9"].did);
  EXPECT_EQ("edge", devices["10.0.9.9"].name);

  ASSERT_EQ(1, FlowInterfaceNames(db_, {"10.0.0.1", "10.0.9.9", "10.0.9.9"}, &devices, &interfaces));
  EXPECT_EQ(2u, devices.size());
  ASSERT_EQ(2u, interfaces.size());
  const nv_flow_iface_name_t& up = interfaces[{3, 1}];
  EXPECT_EQ("ge-0/0/1", up.name);
  EXPECT_EQ("uplink", up.alias);
  EXPECT_EQ(1000000000, up.speed);
  EXPECT_EQ("eth7", (interfaces[{4, 7}].name));
  EXPECT_EQ(100000000, (interfaces[{4, 7}].speed));

  EXPECT_EQ(-1, FlowExporterDevices(nullptr, Rows({"10.0.0.1"}), &devices));
  EXPECT_TRUE(devices.empty());
}

TEST_P(FlowDeviceJoins, AFailedNameReadLeavesBothMapsEmpty) {
  SetFlowDeviceNamesReadForTest([](CDBU*, const std::vector<int64_t>&, std::map<int64_t, std::string>* out) {
    out->clear();
    return -1;
  });
  FlowDeviceRefMap devices;
  FlowIfaceNameMap interfaces;
  EXPECT_EQ(-1, FlowExporterDevices(db_, Rows({"10.0.0.1"}), &devices));
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(-1, FlowInterfaceNames(db_, {"10.0.0.1", "10.0.9.9"}, &devices, &interfaces));
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(interfaces.empty());
}

CDBU* gHeld = nullptr;
std::atomic<bool> gOtherRan{false};
std::atomic<bool> gOtherRanDuringJoin{true};

TEST_P(FlowDeviceJoins, TheReadsHoldTheLockTogether) {
  gHeld = db_;
  gOtherRan = false;
  std::thread other;
  static std::thread* otherAt = nullptr;
  otherAt = &other;
  // The last read of the join starts a statement on another thread: it can
  // only run once the join has let the lock go.
  SetFlowDeviceNamesReadForTest([](CDBU* db, const std::vector<int64_t>& ids, std::map<int64_t, std::string>* out) {
    *otherAt = std::thread([] {
      int64_t v = 0;
      CDBU::SelectFirstInt64(gHeld, "SELECT COUNT(*) FROM nrvn_s_device", &v);
      gOtherRan = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gOtherRanDuringJoin = gOtherRan.load();
    return LoadDeviceNames(db, ids, out);
  });
  FlowDeviceRefMap devices;
  FlowIfaceNameMap interfaces;
  EXPECT_EQ(1, FlowInterfaceNames(db_, {"10.0.0.1"}, &devices, &interfaces));
  ASSERT_TRUE(other.joinable());
  other.join();
  EXPECT_TRUE(gOtherRan);
  EXPECT_FALSE(gOtherRanDuringJoin);
}

INSTANTIATE_TEST_SUITE_P(Dialects, FlowDeviceJoins, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == CDBU::kMysql ? std::string("MariaDB") : std::string("SQLite");
                         });

}  // namespace
