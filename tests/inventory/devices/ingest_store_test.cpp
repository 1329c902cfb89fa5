// The ingest store over SQLite and MariaDB: column cuts, refreshing a seen
// device, reads, renames, groups, map positions, and the null database.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "inventory/catalog/device_types.h"
#include "inventory/devices/ingest_store.h"
#include "tests/inventory/devices/devices_test_db.h"
#include "tests/service/source_tree.h"

namespace {

class IngestStore : public devicestest::DevicesDb {};

DeviceInsertValues Values(const std::string& address) {
  DeviceInsertValues v;
  v.guid = "11111111-2222-4333-8444-" + std::string(12 - std::min<size_t>(12, address.size()), '0') +
           address.substr(0, 12);
  v.display_name = address;
  v.primary_address = address;
  v.status = "discovered";
  v.monitored_by_probe_id = 1;
  v.first_discovered_at = v.last_seen_at = 100;
  return v;
}

TEST_P(IngestStore, InsertCutsLongColumnsAtCharacterBoundaries) {
  CIngestStoreCDBU store(db());
  DeviceInsertValues v = Values("10.0.0.1");
  v.guid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  v.primary_address = std::string(70, '1');
  v.vendor = std::string(300, 'v');
  v.model = std::string(255, 'm') + "\xF0\x9F\x98\x80";
  v.os_name = std::string(80, 'o');
  v.type_code = "router";
  const int64_t did = store.InsertDevice(v, 10);
  ASSERT_GT(did, 0) << db()->LastErrorText();
  EXPECT_EQ("64|256|255|64|10|0|device|discovered",
            One("SELECT LENGTH(primary_address), LENGTH(vendor), LENGTH(model), LENGTH(os_name), tree_sequence, "
                "is_monitored, node_kind, status FROM nrvn_s_device WHERE did=" + std::to_string(did)));
  EXPECT_EQ(std::to_string(DeviceTypeIdByName(db(), "router")),
            One("SELECT device_type_id FROM nrvn_s_device WHERE did=" + std::to_string(did)));
}

TEST_P(IngestStore, TouchFillsOnlyEmptyColumnsAndAFoundType) {
  CIngestStoreCDBU store(db());
  const int64_t router = DeviceTypeIdByName(db(), "router");
  const int64_t a = AddRow("g-a", "a", "10.0.0.1", 0, 10);
  const int64_t b = AddRow("g-b", "b", "10.0.0.2", 0, 20, "device", 0, "discovered", 0, 7);
  const int64_t c = AddRow("g-c", "c", "10.0.0.3", 0, 30);
  db()->Update(("UPDATE nrvn_s_device SET vendor='Mine' WHERE did=" + std::to_string(b)).c_str(), -1);
  ingest_host_t host;
  host.sys_object_id = "1.3.6.1.4.1.9.1.1208";  // Cisco, no type
  host.capabilities = 16;                       // router by role
  host.description = "Cisco IOS Software, C2960 Software (C2960-LANBASEK9-M), Version 15.0(2)SE";
  EXPECT_EQ(0, store.TouchSeenDevice(a, 500, host));
  EXPECT_EQ(0, store.TouchSeenDevice(b, 500, host));
  ingest_host_t bare;
  bare.address = "10.0.0.3";
  EXPECT_EQ(0, store.TouchSeenDevice(c, 500, bare));
  EXPECT_EQ("500|Cisco|C2960|IOS|15.0(2)SE|" + std::to_string(router),
            One("SELECT last_seen_at, vendor, model, os_name, firmware_version, device_type_id FROM nrvn_s_device "
                "WHERE did=" + std::to_string(a)));
  EXPECT_EQ("Mine|7|b", One("SELECT vendor, device_type_id, display_name FROM nrvn_s_device WHERE did=" +
                            std::to_string(b)));
  EXPECT_EQ("500|0", One("SELECT last_seen_at, device_type_id FROM nrvn_s_device WHERE did=" + std::to_string(c)));
}

TEST_P(IngestStore, LookupsReadsAndRenames) {
  CIngestStoreCDBU store(db());
  const int64_t quoted = AddRow("g-q", "q", "it''s", 0, 10);
  const int64_t group = AddRow("g-g", "grp", "", 0, 20, "group");
  const int64_t noGuid = AddRow("", "noguid", "10.9.9.9", 0, 30);
  EXPECT_EQ(quoted, store.FindByPrimaryAddress("it's"));
  EXPECT_EQ(0, store.FindByPrimaryAddress("10.1.1.1"));
  DeviceBrief brief;
  EXPECT_EQ(0, store.ReadDevice(quoted, &brief));
  EXPECT_EQ("q", brief.display_name);
  EXPECT_EQ("it's", brief.primary_address);
  brief.display_name = "kept";
  EXPECT_EQ(-1, store.ReadDevice(noGuid, &brief));
  EXPECT_EQ(-1, store.ReadDevice(0, &brief));
  EXPECT_EQ("kept", brief.display_name);

  EXPECT_EQ(-1, store.RenameDevice(group, "new"));
  EXPECT_EQ("grp", One("SELECT display_name FROM nrvn_s_device WHERE did=" + std::to_string(group)));
  std::string long257;
  for (int i = 0; i < 128; ++i) long257 += "\xF0\x9F\x98\x80";
  long257 += "x";
  EXPECT_EQ(-1, store.RenameDevice(quoted, long257));
  EXPECT_EQ(-1, store.RenameDevice(quoted, ""));
  EXPECT_EQ(-1, store.RenameDevice(999999, "x"));
  EXPECT_EQ(0, store.RenameDevice(quoted, "renamed"));
  EXPECT_EQ("renamed", One("SELECT display_name FROM nrvn_s_device WHERE did=" + std::to_string(quoted)));
}

TEST_P(IngestStore, EndpointRowsAreOnePerProbeAndAddress) {
  CIngestStoreCDBU store(db());
  ingest_host_t host;
  host.address = "10.0.0.5";
  EXPECT_EQ(0, store.UpsertEndpoint(1, host, "{}", 7, 100));
  EXPECT_EQ(0, store.UpsertEndpoint(1, host, "{\"sys_name\":\"x\"}", 8, 200));
  EXPECT_EQ(0, store.UpsertEndpoint(2, host, "{}", 7, 300));
  EXPECT_EQ((std::vector<std::string>{"1|{\"sys_name\":\"x\"}|8|200", "2|{}|7|300"}),
            db_->Rows("SELECT pbid, raw_identifiers, resolved_device_id, discovered_at FROM "
                      "nrvn_s_discovered_endpoint ORDER BY pbid"));
  EXPECT_EQ("x", store.LatestDiscoveredName(8));
  EXPECT_EQ("", store.LatestDiscoveredName(7));
}

TEST_P(IngestStore, GroupsAndCustomDevices) {
  CIngestStoreCDBU store(db());
  const int64_t g1 = store.InsertGroup("Servers", 0, 10);
  const int64_t g2 = store.InsertGroup("Printers", g1, 20);
  ASSERT_GT(g1, 0);
  ASSERT_GT(g2, 0);
  const auto rows = db_->Rows("SELECT guid, node_kind, is_custom, parent_device_id FROM nrvn_s_device ORDER BY did");
  ASSERT_EQ(2u, rows.size());
  EXPECT_NE(rows[0].substr(0, rows[0].find('|')), rows[1].substr(0, rows[1].find('|')));
  EXPECT_EQ(0u, rows[0].find("group-"));
  EXPECT_NE(std::string::npos, rows[1].find("|group|1|" + std::to_string(g1)));
  const int64_t custom = store.InsertCustomDevice("cccccccc-0000-4000-8000-000000000001", "Printer", "10.2.0.9", "", 30);
  EXPECT_EQ("device|1|10.2.0.9", One("SELECT node_kind, is_custom, primary_address FROM nrvn_s_device WHERE did=" +
                                     std::to_string(custom)));
}

TEST_P(IngestStore, MapPositionsTableAndSaves) {
  CIngestStoreCDBU store(db());
  EXPECT_EQ(0, store.EnsureMapPositionTable());
  EXPECT_EQ(0, store.EnsureMapPositionTable()) << "present the second time";
  EXPECT_EQ(0, store.SaveMapPosition(5, -5, 7));
  EXPECT_EQ(0, store.SaveMapPosition(5, 8, -9));
  EXPECT_EQ(1, store.SaveMapPosition(0, 1, 1));
  EXPECT_EQ((std::vector<std::string>{"5|8|-9"}), db_->Rows("SELECT did, pos_x, pos_y FROM nrvn_s_device_map_position"));
}

NV_CATALOG_DIALECTS(IngestStore);

TEST(IngestStoreNoDatabase, EveryOperationAnswersItsNullValue) {
  CIngestStoreCDBU store(nullptr);
  ingest_host_t host;
  DeviceBrief brief;
  EXPECT_EQ(0, store.FindByPrimaryAddress("x"));
  EXPECT_EQ(0, store.NextRootSequence());
  EXPECT_EQ(0, store.InsertDevice(DeviceInsertValues(), 10));
  EXPECT_EQ(1, store.TouchSeenDevice(1, 1, host));
  EXPECT_EQ(1, store.UpsertEndpoint(1, host, "{}", 1, 1));
  EXPECT_EQ(-1, store.ReadDevice(1, &brief));
  EXPECT_EQ("", store.LatestDiscoveredName(1));
  EXPECT_EQ(-1, store.RenameDevice(1, "x"));
  EXPECT_EQ(0, store.InsertGroup("g", 0, 10));
  EXPECT_EQ(1, store.EnsureMapPositionTable());
  EXPECT_EQ(1, store.SaveMapPosition(1, 1, 1));
  IngestCounters c;
  c.created = 9;
  EXPECT_EQ(0, store.IngestDiscoveredHosts(1, 1, {host}, &c));
  EXPECT_EQ(0, c.created);
}

TEST(MapPositionTable, MssqlStatementsMatchTheGoldenText) {
  std::ifstream in(nvtest::SourceFile("tests/inventory/devices/golden/map_position_mssql.sql"));
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  std::string create, exists;
  MapPositionTableSql(CDBU::kMssql, &create, &exists);
  EXPECT_EQ(golden.str(), create + "\n" + exists + "\n");
}

}  // namespace
