// Exporter status from counters and datagram spacing, the snapshot of the
// attribution state, and exporter addresses mapped to devices on SQLite and
// MariaDB (primary address before further address before endpoint).
#include "flows/attribution/flow_attribution.h"

#include <gtest/gtest.h>

#include <memory>

#include "flows/attribution/exporter_devices.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

FlowExporterStatusRow Row(int64_t packets, int64_t records, int64_t unrecognized, int64_t first, int64_t last) {
  FlowExporterStatusRow r;
  r.address = "10.0.0.1";
  r.protocol = "netflow";
  r.packets = packets;
  r.records = records;
  r.unrecognized = unrecognized;
  r.firstSeen = first;
  r.lastSeen = last;
  return r;
}

TEST(FlowExporterStatus, CountersAndSpacingDecide) {
  EXPECT_EQ(500, ExporterExpectedGap(11, 1000, 2000));
  EXPECT_EQ(300, ExporterExpectedGap(2, 1000, 1010));
  EXPECT_EQ(300, ExporterExpectedGap(1, 1000, 1000));
  EXPECT_EQ(300, ExporterExpectedGap(5, 2000, 1000));
  struct {
    FlowExporterStatusRow row;
    int64_t now;
    int32_t status;
  } cases[] = {
      {Row(0, 0, 0, 0, 0), 5000, kFlowIdle},
      {Row(11, 40, 0, 1000, 2000), 2500, kFlowReceiving},  // exactly the gap: not yet silent
      {Row(11, 40, 0, 1000, 2000), 2501, kFlowSilent},
      {Row(3, 0, 1, 1000, 1010), 1100, kFlowUnrecognized},
      {Row(3, 0, 0, 1000, 1010), 1100, kFlowAwaiting},
      {Row(3, 0, 1, 1000, 1010), 1400, kFlowSilent},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, FlowExporterStatus(c.row, c.now)) << c.now;
}

TEST(FlowAttribution, SnapshotCopiesWhatWasPublishedAndListenersDecideWhatCounts) {
  ClearFlowAttribution();
  FlowSourceState s;
  bool published = true;
  {
    std::lock_guard<std::mutex> lock(FlowAttributionLock());
    FlowAttributionSnapshot(&s, &published);
  }
  EXPECT_FALSE(published);
  EXPECT_FALSE(FlowListenerBound(s));
  PublishFlowExporters({Row(3, 1, 0, 10, 20)}, 77);
  SetFlowListenerState("netflow", 1);
  SetFlowListenerState("sflow", 0);
  SetUnanalysedSenders({"10.0.0.9", "10.0.0.9"});
  {
    std::lock_guard<std::mutex> lock(FlowAttributionLock());
    FlowAttributionSnapshot(&s, &published);
  }
  EXPECT_TRUE(published);
  EXPECT_EQ(77, s.time);
  ASSERT_EQ(1u, s.exporters.size());
  EXPECT_TRUE(FlowListenerBound(s));
  EXPECT_EQ(1u, s.unanalysedSenders.size());
  FlowExporterStatusRow row = s.exporters[0];
  EXPECT_TRUE(ExporterCountsForStatus(s, row));
  row.protocol = "sflow";
  EXPECT_FALSE(ExporterCountsForStatus(s, row));
  row.protocol = "netflow";
  row.address = "10.0.0.9";
  EXPECT_FALSE(ExporterCountsForStatus(s, row));
  ClearFlowAttribution();
}

void MapsByPrecedence(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  auto sql = [&](const std::string& s) { ASSERT_GE(db->Update(s.c_str(), -1), 0) << s << db->LastErrorText(); };
  for (int did : {3, 7, 9}) {
    sql("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
        "VALUES (" + std::to_string(did) + ", 'g" + std::to_string(did) + "', 'd', '10.0.0." + std::to_string(did) +
        "', 'up', 1, 0)");
  }
  sql("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (3, '10.0.0.7', "
      "'ipv4', 0)");
  sql("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (9, '10.1.1.1', "
      "'ipv4', 0)");
  sql("INSERT INTO nrvn_s_discovered_endpoint (epid, pbid, ip_address, resolved_device_id, discovered_at) VALUES "
      "(1, 0, '10.1.1.1', 3, 1), (2, 0, '10.2.2.2', 3, 1), (3, 0, '10.2.2.2', 9, 2), (4, 0, '10.3.3.3', 44, 3)");
  // 130 further addresses, 64 at a time; 129 of them are endpoints of device 7.
  std::vector<std::string> asked = {"10.0.0.7", "10.1.1.1", "10.2.2.2", "10.3.3.3", "10.0.0.3", "x'; --", "10.0.0.3"};
  std::string values;
  for (int i = 0; i < 130; ++i) {
    asked.push_back("10.5.0." + std::to_string(i));
    if (i < 129) {
      values += (values.empty() ? "" : ",") + std::string("(") + std::to_string(100 + i) + ", 0, '10.5.0." +
                std::to_string(i) + "', 7, 1)";
    }
  }
  sql("INSERT INTO nrvn_s_discovered_endpoint (epid, pbid, ip_address, resolved_device_id, discovered_at) VALUES " +
      values);
  std::map<std::string, int64_t> out;
  ASSERT_EQ(1, MapAddressesToDevices(db, asked, &out));
  EXPECT_EQ(7, out["10.0.0.7"]);  // a primary address beats another device's further address
  EXPECT_EQ(9, out["10.1.1.1"]);  // a further address beats an endpoint
  EXPECT_EQ(9, out["10.2.2.2"]);  // the newest endpoint wins
  EXPECT_EQ(3, out["10.0.0.3"]);
  EXPECT_EQ(0u, out.count("10.3.3.3"));  // an endpoint of a device that is gone
  EXPECT_EQ(0u, out.count("x'; --"));
  EXPECT_EQ(7, out["10.5.0.128"]);
  EXPECT_EQ(0u, out.count("10.5.0.129"));
  EXPECT_EQ(4u + 129u, out.size());

  EXPECT_EQ(0, MapAddressesToDevices(db, {"no address"}, &out));
  EXPECT_EQ(0, MapAddressesToDevices(db, {"10.9.9.9"}, &out));
  EXPECT_EQ(-1, MapAddressesToDevices(nullptr, {"10.9.9.9"}, &out));
  sql("DROP TABLE nrvn_s_discovered_endpoint");
  EXPECT_EQ(-1, MapAddressesToDevices(db, {"10.0.0.3", "10.2.2.2"}, &out));
  EXPECT_TRUE(out.empty());
}

TEST(MapAddressesToDevices, PrimaryThenFurtherAddressThenNewestEndpointOnSqlite) {
  dbtest::SqliteDb db("flowmap");
  MapsByPrecedence(db.get());
}

TEST(MapAddressesToDevices, PrimaryThenFurtherAddressThenNewestEndpointOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "flowmap");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  MapsByPrecedence(db.get());
}

TEST(ExporterAddressText, OnlyHexDigitsDotsAndColonsUpTo45) {
  EXPECT_TRUE(IsExporterAddressText("192.168.1.1"));
  EXPECT_TRUE(IsExporterAddressText("fe80::1"));
  EXPECT_FALSE(IsExporterAddressText(""));
  EXPECT_FALSE(IsExporterAddressText(std::string(46, '1')));
  EXPECT_FALSE(IsExporterAddressText("10.0.0.1 "));
  EXPECT_EQ("fe80::1", AddressKey("FE80::1  "));
}

}  // namespace
