// The device flow states over published exporter rows and a SQLite product
// database that maps their addresses to devices.
#include "flows/attribution/device_flow_states.h"

#include <gtest/gtest.h>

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

class DeviceFlowStates : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFlowAttribution();
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get())) << db_.get()->LastErrorText();
    for (int did : {3, 4, 5, 6}) {
      const std::string sql = "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, "
                              "is_monitored, is_custom) VALUES (" + std::to_string(did) + ", 'g" + std::to_string(did) +
                              "', 'd', '10.0.0." + std::to_string(did) + "', 'up', 1, 0)";
      ASSERT_GE(db_.get()->Update(sql.c_str(), -1), 0) << db_.get()->LastErrorText();
    }
  }
  void TearDown() override { ClearFlowAttribution(); }
  dbtest::SqliteDb db_{"devflow"};
};

TEST_F(DeviceFlowStates, PublishedRowsBecomeDeviceEntriesBadgesAndTexts) {
  std::map<int64_t, DeviceFlowEntry> flows;
  bool notCounting = false;
  // Nothing published yet, no listener: nothing to show, not counting.
  EXPECT_EQ(0, CollectDeviceFlowStates(&flows, db_.get(), kNow, &notCounting));
  EXPECT_TRUE(notCounting);
  EXPECT_EQ(-1, CollectDeviceFlowStates(nullptr, db_.get(), kNow, &notCounting));

  SetFlowListenerState("netflow", 1);
  SetFlowListenerState("sflow", 1);
  PublishFlowExporters({Exporter("10.0.0.3", "netflow", 100, 900, 0, kNow - 30),
                        Exporter("10.0.0.3", "sflow", 50, 0, 0, kNow - 4000),  // silent, but the other sends
                        Exporter("10.0.0.4", "sflow", 40, 0, 0, kNow - 10),    // packets, no records
                        Exporter("10.0.0.5", "netflow", 9, 0, 9, kNow - 10),   // not recognized
                        Exporter("10.0.0.6", "netflow", 10, 10, 0, kNow - 7200),
                        Exporter("10.9.9.9", "netflow", 10, 10, 0, kNow - 5)},  // no such device
                       kNow);
  ASSERT_EQ(1, CollectDeviceFlowStates(&flows, db_.get(), kNow, &notCounting));
  EXPECT_FALSE(notCounting);
  ASSERT_EQ(4u, flows.size());
  struct Case {
    int64_t did;
    const char* name;
    int32_t badge;
    const char* chip;
    size_t rows;
  };
  const Case cases[] = {
      {3, "receiving", 1, "sending flow", 2},
      {4, "awaiting", 1, "flow: packets, no records", 1},
      {5, "unrecognized", 1, "flow: not recognized", 1},
      {6, "silent", 2, "flow silent 2 h 00 m", 1},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, FlowStatusName(flows[c.did].state)) << c.did;
    EXPECT_EQ(c.badge, DeviceFlowBadge(c.did, flows)) << c.did;
    EXPECT_EQ(c.chip, DeviceFlowChipText(flows[c.did], kNow)) << c.did;
    EXPECT_EQ(c.rows, flows[c.did].rows.size()) << c.did;
  }
  EXPECT_EQ(0, DeviceFlowBadge(77, flows));
  EXPECT_STREQ("idle", FlowStatusName(99));
  EXPECT_EQ("10.0.0.3 (NetFlow): sending to this server, last packet 30 s ago, 900 records in 100 packets",
            DeviceFlowStatusText(flows[3].rows[0], kNow));
  EXPECT_EQ("10.0.0.5 (NetFlow): packets arriving that this server does not recognize as a flow export",
            DeviceFlowStatusText(flows[5].rows[0], kNow));
  EXPECT_EQ(0u, DeviceFlowChipText(DeviceFlowEntry(), kNow).size());

  // A listener that is not bound stops its exporters from counting.
  SetFlowListenerState("sflow", 0);
  ASSERT_EQ(1, CollectDeviceFlowStates(&flows, db_.get(), kNow, &notCounting));
  EXPECT_EQ(0u, flows.count(4));
  EXPECT_EQ(1u, flows[3].rows.size());
}

}  // namespace
