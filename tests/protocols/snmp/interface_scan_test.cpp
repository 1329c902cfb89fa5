// The interface scan against snmpd (the machine's own interfaces) stored in
// SQLite and MariaDB, a rescan updating the rows in place, and the column
// rules on a scripted table.
#include "protocols/snmp/interface_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/protocols/snmp/snmp_test_agent.h"
#include "tests/storage/db_test_peer.h"

namespace {

void ScanStoreRescan(CDBU* db, const snmptest::AgentEnv& env) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  std::vector<InterfaceScanRow> rows;
  ASSERT_GT(ScanInterfaces(env.host, env.community, nullptr, 1500, &rows, 0, nullptr, nullptr, env.port), 0);
  bool sawLoopback = false;
  for (const InterfaceScanRow& r : rows) {
    if (r.type == "loopback") {
      sawLoopback = true;
      EXPECT_EQ(r.ifname, "lo");
      EXPECT_EQ(r.mac, "");
      EXPECT_EQ(r.oper, "up");
      EXPECT_EQ(r.hc, 1);
    }
  }
  EXPECT_TRUE(sawLoopback);
  ASSERT_EQ(StoreDeviceInterfaces(db, rows, 7), 0) << db->LastErrorText();
  // The rescan changes a row and stores the same indexes once.
  rows[0].if_alias = "uplink to core";
  ASSERT_EQ(StoreDeviceInterfaces(db, rows, 7), 0);
  auto stored = dbtest::Rows(db, "SELECT if_index, if_alias FROM nrvn_s_device_interface WHERE did=7 ORDER BY if_index");
  ASSERT_EQ(stored.size(), rows.size());
  EXPECT_EQ(stored[0], std::to_string(rows[0].if_index) + "|uplink to core");
  EXPECT_EQ(StoreDeviceInterfaces(db, rows, 0), -1);
}

TEST(InterfaceScan, ScansStoresAndRescansOnSqlite) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  dbtest::SqliteDb db("ifscan");
  ScanStoreRescan(db.get(), env);
}

TEST(InterfaceScan, ScansStoresAndRescansOnMariadb) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  dbtest::MysqlEnv menv;
  NV_REQUIRE_MYSQL(menv);
  dbtest::MysqlDb server(menv, "ifscan");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  ScanStoreRescan(db.get(), env);
}

TEST(InterfaceScan, DeadlineAndStopEndTheScanWithoutRows) {
  std::vector<InterfaceScanRow> rows;
  EXPECT_EQ(ScanInterfaces("127.0.0.1", "public", nullptr, 100, &rows, 1, nullptr, nullptr, 9), -2);
  EXPECT_EQ(ScanInterfaces("127.0.0.1", "public", nullptr, 100, &rows, 0, [](void*) { return true; }, nullptr, 9), -2);
  EXPECT_EQ(ScanInterfaces("", "public", nullptr, 100, &rows, 0, nullptr, nullptr, 9), -1);
  EXPECT_TRUE(rows.empty());
}

TEST(InterfaceScan, NamesAndTypesFollowTheTables) {
  EXPECT_EQ(IfTypeName(6), "ethernet");
  EXPECT_EQ(IfTypeName(1), "type1");
  EXPECT_EQ(IfOperStatusName(4), "unknown");
  EXPECT_EQ(IfOperStatusName(7), "lowerLayerDown");
  EXPECT_EQ(CutToUtf16Units(std::string(300, 'a'), 256), std::string(256, 'a'));
  std::string astral;
  for (int i = 0; i < 200; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_EQ(CutToUtf16Units(astral, 256).size(), 128u * 4);
  std::string out;
  int applicable = -1;
  ASSERT_TRUE(InterfaceMetricOid("{}", "if_in_util", "3", false, &out, &applicable));
  EXPECT_EQ(applicable, 1);
  ASSERT_TRUE(InterfaceMetricOid("{}", "if_in_util", "3", true, &out, &applicable));
  EXPECT_NE(out.find("1.3.6.1.2.1.31.1.1.1.6"), std::string::npos);
  ASSERT_TRUE(InterfaceMetricOid("{}", "if_in_octets", "3", true, &out, &applicable));
  EXPECT_EQ(applicable, 0);
  EXPECT_FALSE(InterfaceMetricOid("not json", "if_in_util", "3", true, &out, &applicable));
}

}  // namespace
