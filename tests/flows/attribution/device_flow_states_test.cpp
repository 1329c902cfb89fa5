// The device flow states over published exporter rows, with the product
// database that maps their addresses to devices on SQLite and on MariaDB;
// the device names and interfaces of the flow figures.
#include "flows/attribution/device_flow_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "discovery/places/address_order.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kNow = 1800000000;

FlowExporterStatusRow Exporter(const std::string& address, const std::string& protocol, int64_t packets,
                               int64_t records, int64_t unrecognized, int64_t last) {
  FlowExporterStatusRow r;
  r.address = address;
  r.protocol = protocol;
  r.packets = packets;
  r.records = records;
  r.unrecognized = unrecognized;
  r.firstSeen = last - 600;
  r.lastSeen = last;
  return r;
}

void Sql(CDBU* db, const std::string& s) { ASSERT_GE(db->Update(s.c_str(), -1), 0) << s << db->LastErrorText(); }

void AddDevice(CDBU* db, int did, const std::string& name, const std::string& address) {
  Sql(db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
          "VALUES (" + std::to_string(did) + ", 'g" + std::to_string(did) + "', '" + name + "', '" + address +
          "', 'up', 1, 0)");
}

void AddAddress(CDBU* db, int did, const std::string& address) {
  Sql(db, "INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (" +
              std::to_string(did) + ", '" + address + "', 'ipv4', 0)");
}

std::vector<std::string> Addresses(const DeviceFlowState& s) {
  std::vector<std::string> out;
  for (const DeviceFlowEntry& e : s.exporters) out.push_back(e.address);
  return out;
}

// Devices 3 to 7 and 9; 10.0.0.7 is device 7's primary and device 3's
// further address; device 9 has three IPv4 exporters and two others.
void DeviceStatesCase(CDBU* db) {
  ClearFlowAttribution();
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  for (int did : {3, 4, 5, 6, 7}) AddDevice(db, did, "d", "10.0.0." + std::to_string(did));
  AddDevice(db, 9, "", "192.168.1.1");
  AddAddress(db, 3, "10.0.0.7");
  for (const char* a : {"10.0.0.10", "10.0.0.2", "fe80::1", "2001:db8::1"}) AddAddress(db, 9, a);

  std::map<int64_t, DeviceFlowState> states;
  int listenerDown = -1;
  EXPECT_EQ(0, CollectDeviceFlowStates(&states, db, kNow, &listenerDown));
  EXPECT_EQ(1, listenerDown);
  EXPECT_EQ(-1, CollectDeviceFlowStates(nullptr, db, kNow, &listenerDown));
  PublishFlowExporters({Exporter("10.0.0.3", "netflow", 100, 900, 0, kNow - 30)}, kNow);
  SetFlowListenerState("netflow", 0);
  SetFlowListenerState("sflow", 0);
  EXPECT_EQ(0, CollectDeviceFlowStates(&states, db, kNow, &listenerDown));  // both listeners unbound
  EXPECT_EQ(1, listenerDown);

  SetFlowListenerState("netflow", 1);
  SetFlowListenerState("sflow", 1);
  const int64_t threeHoursFive = 3 * 3600 + 5 * 60;
  PublishFlowExporters({Exporter("10.0.0.3", "netflow", 100, 900, 0, kNow - 30),
                        Exporter("10.0.0.3", "sflow", 50, 0, 0, kNow - 4000),  // silent beside a receiving one
                        Exporter("10.0.0.4", "sflow", 1, 0, 0, kNow - 10),     // packets, no records
                        Exporter("10.0.0.5", "netflow", 9, 0, 9, kNow - 10),   // not recognized
                        Exporter("10.0.0.6", "netflow", 10, 10, 0, kNow - threeHoursFive),
                        Exporter("10.0.0.7", "netflow", 10, 10, 0, kNow - 5),
                        Exporter("fe80::1", "netflow", 10, 10, 0, kNow - 5),
                        Exporter("192.168.1.1", "netflow", 10, 10, 0, kNow - 5),
                        Exporter("10.0.0.10", "netflow", 10, 10, 0, kNow - 5),
                        Exporter("2001:db8::1", "netflow", 10, 10, 0, kNow - 5),
                        Exporter("10.0.0.2", "netflow", 10, 10, 0, kNow - 5),
                        Exporter("10.9.9.9", "netflow", 10, 10, 0, kNow - 5)},  // no such device
                       kNow);
  ASSERT_EQ(1, CollectDeviceFlowStates(&states, db, kNow, &listenerDown));
  EXPECT_EQ(0, listenerDown);
  struct Case {
    int64_t did;
    const char* status;
    int32_t badge;
    std::string shortText;
    size_t exporters;
  };
  const std::vector<Case> cases = {
      {3, "receiving", 1, "sending flow", 2},
      {4, "awaiting", 1, "flow: packets, no records", 1},
      {5, "unrecognized", 1, "flow: not recognized", 1},
      {6, "silent", 2, "flow silent 3 h 05 m", 1},
      {7, "receiving", 1, "sending flow", 1},
      {9, "receiving", 1, "sending flow", 5},
  };
  EXPECT_EQ(cases.size(), states.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.did);
    EXPECT_STREQ(c.status, FlowStatusName(states[c.did].status));
    EXPECT_EQ(c.badge, DeviceFlowBadge(c.did, states));
    EXPECT_EQ(c.shortText, DeviceFlowShortText(states[c.did], kNow));
    EXPECT_EQ(c.exporters, states[c.did].exporters.size());
  }
  EXPECT_EQ(0, DeviceFlowBadge(77, states));
  EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.10", "192.168.1.1", "2001:db8::1", "fe80::1"}),
            Addresses(states[9]));
  const DeviceFlowState& three = states[3];
  ASSERT_EQ(2u, three.exporters.size());
  EXPECT_EQ(4000, three.exporters[1].silentFor);
  EXPECT_EQ(0, three.exporters[0].silentFor);
  EXPECT_EQ("10.0.0.3: sending to this server, last packet 30 s ago (NETFLOW, 100 packets)",
            DeviceFlowStatusText(three.exporters[0], kNow));
  EXPECT_EQ("10.0.0.3: silent, last packet 67 m ago (SFLOW, 50 packets)",
            DeviceFlowStatusText(three.exporters[1], kNow));
  EXPECT_EQ("10.0.0.4: packets arriving, no records decoded yet (SFLOW)",
            DeviceFlowStatusText(states[4].exporters[0], kNow));
  EXPECT_EQ("10.0.0.5: packets arriving that this server does not recognize as a flow export",
            DeviceFlowStatusText(states[5].exporters[0], kNow));
  DeviceFlowEntry idle;
  idle.address = "10.0.0.1";
  EXPECT_EQ("", DeviceFlowStatusText(idle, kNow));
  EXPECT_EQ("", DeviceFlowShortText(DeviceFlowState(), kNow));

  // one device's page: its primary beats device 3's further address
  DeviceFlowState one;
  ASSERT_EQ(1, CollectOneDeviceFlowState(&one, db, 3, kNow));
  EXPECT_EQ((std::vector<std::string>{"10.0.0.3", "10.0.0.3"}), Addresses(one));
  EXPECT_EQ(2u, one.exporters.size());
  ASSERT_EQ(1, CollectOneDeviceFlowState(&one, db, 7, kNow));
  EXPECT_EQ(std::vector<std::string>{"10.0.0.7"}, Addresses(one));
  ASSERT_EQ(1, CollectOneDeviceFlowState(&one, db, 9, kNow));
  EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.10", "192.168.1.1", "2001:db8::1", "fe80::1"}),
            Addresses(one));
  ASSERT_EQ(1, CollectOneDeviceFlowState(&one, db, 42, kNow));  // no such device: looked up, empty
  EXPECT_TRUE(one.exporters.empty());
  EXPECT_EQ(0, CollectOneDeviceFlowState(&one, db, 0, kNow));
  EXPECT_EQ(-1, CollectOneDeviceFlowState(nullptr, db, 3, kNow));
  EXPECT_EQ(-1, CollectOneDeviceFlowState(&one, nullptr, 3, kNow));

  // an unanalysed sender, or a listener that is not bound, shows on no device
  SetUnanalysedSenders({"10.0.0.5"});
  SetFlowListenerState("sflow", 0);
  ASSERT_EQ(1, CollectDeviceFlowStates(&states, db, kNow, nullptr));
  EXPECT_EQ(0u, states.count(4));
  EXPECT_EQ(0u, states.count(5));
  EXPECT_EQ(1u, states[3].exporters.size());
  ClearFlowAttribution();
}

// Names in one statement, interfaces 64 ids at a time.
void NamesAndInterfacesCase(CDBU* db, bool countStatements) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  std::vector<int64_t> ids = {0, -4};
  std::string devices, interfaces;
  for (int did = 1; did <= 130; ++did) {
    ids.push_back(did);
    devices += std::string(devices.empty() ? "" : ",") + "(" + std::to_string(did) + ", 'g" + std::to_string(did) +
               "', " + (did == 5 ? "''" : "'dev" + std::to_string(did) + "'") + ", '10.4.0." + std::to_string(did) +
               "', 'up', 1, 0)";
    interfaces += std::string(interfaces.empty() ? "" : ",") + "(" + std::to_string(1000 + did) + ", " +
                  std::to_string(did) + ", 1, 'eth0', 'uplink', " + std::to_string(did == 7 ? -1 : 1000000000) + ")";
  }
  Sql(db, "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
          "VALUES " + devices);
  Sql(db, "INSERT INTO nrvn_s_device_interface (ifid, did, if_index, ifname, if_alias, speed_bps) VALUES " + interfaces);
  Sql(db, "INSERT INTO nrvn_s_device_interface (ifid, did, if_index, ifname, if_alias, speed_bps) VALUES "
          "(5000, 3, 1, 'later', '', 5)");
  ids.push_back(3);  // a repeated id is asked once
  auto selects = [&]() -> int64_t {
    std::vector<std::string> rows = dbtest::Rows(db, "SHOW SESSION STATUS LIKE 'Com_select'");
    return rows.empty() ? -1 : std::stoll(rows[0].substr(rows[0].rfind('|') + 1));
  };
  const int64_t before = countStatements ? selects() : 0;
  std::map<int64_t, std::string> names;
  ASSERT_EQ(1, LoadDeviceNames(db, ids, &names));
  const int64_t afterNames = countStatements ? selects() : 0;
  DeviceInterfaceMap ifs;
  ASSERT_EQ(1, LoadDeviceInterfaces(db, ids, &ifs));
  const int64_t afterInterfaces = countStatements ? selects() : 0;
  EXPECT_EQ(130u, names.size());
  EXPECT_EQ("dev4", names[4]);
  EXPECT_EQ("10.4.0.5", names[5]);  // no display name: the primary address
  EXPECT_EQ(130u, ifs.size());
  EXPECT_EQ("eth0", (ifs[{3, 1}].ifname));  // the lowest ifid wins
  EXPECT_EQ("uplink", (ifs[{3, 1}].ifAlias));
  EXPECT_EQ(0, (ifs[{7, 1}].speedBps));
  EXPECT_EQ(1000000000, (ifs[{8, 1}].speedBps));
  if (countStatements) {
    EXPECT_EQ(1, afterNames - before);
    EXPECT_EQ(3, afterInterfaces - afterNames);  // 64, 64 and 2 ids
  }
  EXPECT_EQ(0, LoadDeviceNames(db, {0, -1}, &names));
  EXPECT_EQ(-1, LoadDeviceNames(nullptr, {1}, &names));
  EXPECT_EQ(0, LoadDeviceInterfaces(db, {}, &ifs));
  EXPECT_EQ(-1, LoadDeviceInterfaces(nullptr, {1}, &ifs));
  Sql(db, "DROP TABLE nrvn_s_device_interface");
  EXPECT_EQ(-1, LoadDeviceInterfaces(db, {1}, &ifs));
  EXPECT_TRUE(ifs.empty());
}

TEST(DeviceFlowStates, OnSqlite) {
  dbtest::SqliteDb db("devflow");
  DeviceStatesCase(db.get());
}

TEST(DeviceFlowStates, OnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "devflow");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  DeviceStatesCase(db.get());
}

TEST(DeviceNamesAndInterfaces, OnSqlite) {
  dbtest::SqliteDb db("devnames");
  NamesAndInterfacesCase(db.get(), false);
}

TEST(DeviceNamesAndInterfaces, OnMariadbInOneNameStatementAndBatchesOf64) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "devnames");
  std::unique_ptr<CDBU> db = server.Connect();
  ASSERT_TRUE(db);
  NamesAndInterfacesCase(db.get(), true);
}

TEST(FlowStatusWords, NamesRanksLabelsAndCounts) {
  const std::vector<std::tuple<int32_t, const char*, int>> cases = {
      {0, "idle", 0}, {1, "receiving", 4}, {2, "awaiting", 3}, {3, "unrecognized", 2}, {4, "silent", 1}, {9, "idle", 0}};
  for (const auto& [s, name, rank] : cases) {
    EXPECT_STREQ(name, FlowStatusName(s));
    EXPECT_EQ(rank, FlowStatusRank(s));
  }
  EXPECT_EQ("NETFLOW", FlowProtocolLabel("netflow"));
  EXPECT_EQ("SFLOW", FlowProtocolLabel("sflow"));
  EXPECT_EQ("flow", FlowProtocolLabel(""));
  EXPECT_EQ("1 packet", PacketCountText(1));
  EXPECT_EQ("0 packets", PacketCountText(0));
  EXPECT_EQ("2 packets", PacketCountText(2));
}

TEST(AddressOrder, DottedIpv4FirstByValueThenText) {
  std::vector<std::string> list = {"fe80::1", "192.168.1.1", "10.0.0.10", "host", "10.0.0.2", "1.2.3.256",
                                   "10.0.0.02", "2001:db8::1", "10.0.0.2 ", "1.2.3"};
  std::stable_sort(list.begin(), list.end(), AddressOrderLess);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.02", "10.0.0.2", "10.0.0.10", "192.168.1.1", "1.2.3", "1.2.3.256",
                                      "10.0.0.2 ", "2001:db8::1", "fe80::1", "host"}),
            list);
  EXPECT_FALSE(AddressOrderLess("10.0.0.2", "10.0.0.2"));
  EXPECT_TRUE(AddressOrderLess("255.255.255.255", "0000.0.0.0"));
}

}  // namespace
