// A device's discovered endpoints read newest first from SQLite, and the
// method names their evidence records.
#include <gtest/gtest.h>

#include "discovery/places/discovered_endpoints.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

TEST(EndpointMethods, MergesTheMethodsArraysInFirstSeenOrder) {
  struct Case {
    std::vector<std::string> evidence;
    const char* methods;
  } cases[] = {
      {{"{\"methods\":[\"icmp\",\"snmp\"]}", "{\"methods\":[\"snmp\",\"nbns\"]}"}, "icmp, snmp, nbns"},
      {{"{\"sys_name\":\"x\",\"methods\":[\"arp\", \"\", \"Arp\"],\"other\":[\"icmp\"]}"}, "arp, Arp"},
      {{"{\"methods\":[\"mdns\""}, "mdns"},          // cut short: the array runs to the end
      {{"{\"methods\":[\"ssdp"}, ""},                 // an unclosed name is no name
      {{"{\"methods\":[]}", "no evidence", ""}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<DiscoveredEndpointRow> rows;
    for (const std::string& e : c.evidence) rows.push_back({0, 0, e});
    EXPECT_EQ(c.methods, EndpointMethodsFromIdentifiers(rows));
  }
}

TEST(DeviceEndpoints, ReadsTheDevicesRowsNewestFirst) {
  dbtest::SqliteDb db("endpoints");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  for (const char* sql :
       {"INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
        "discovered_at) VALUES (1, '10.0.0.1', '{\"methods\":[\"icmp\"]}', 7, 100)",
        "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
        "discovered_at) VALUES (3, '10.0.0.1', NULL, 7, 300)",
        "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
        "discovered_at) VALUES (1, '10.0.0.2', '', 8, 200)"})
    ASSERT_GE(db->Update(sql, -1), 1) << db->LastErrorText();
  std::vector<DiscoveredEndpointRow> rows;
  EXPECT_EQ(1, ReadDeviceEndpoints(db.get(), &rows, 7));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(3, rows[0].pbid);
  EXPECT_EQ(300, rows[0].discovered_at);
  EXPECT_EQ("", rows[0].raw_identifiers);
  EXPECT_EQ(100, rows[1].discovered_at);
  EXPECT_EQ(0, ReadDeviceEndpoints(db.get(), &rows, 9));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(0, ReadDeviceEndpoints(db.get(), &rows, 0));
  EXPECT_EQ(-1, ReadDeviceEndpoints(nullptr, &rows, 7));
  ASSERT_GE(db->Update("DROP TABLE nrvn_s_discovered_endpoint", -1), 0);
  EXPECT_EQ(-1, ReadDeviceEndpoints(db.get(), &rows, 7));
}

}  // namespace
