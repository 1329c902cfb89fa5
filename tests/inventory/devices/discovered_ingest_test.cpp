// One discovery run merged into the inventory over SQLite and MariaDB:
// merging by address, top-level sequences, discovered names, evidence and
// hosts whose address is not an IP literal.
#include <gtest/gtest.h>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/discovered_ingest.h"
#include "inventory/devices/ingest_store.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

class DiscoveredIngest : public devicestest::DevicesDb {};

ingest_host_t Host(const std::string& address, const std::string& sysName = "", std::vector<std::string> methods = {}) {
  ingest_host_t h;
  h.address = address;
  h.sys_name = sysName;
  h.methods = std::move(methods);
  return h;
}

// Writes through the real database but lets chosen steps fail.
class CFaultyStore : public CIngestStoreCDBU {
 public:
  using CIngestStoreCDBU::CIngestStoreCDBU;
  std::string failInsertFor, failTouchFor, failEndpointFor;
  int64_t InsertDevice(const DeviceInsertValues& v, int32_t seq) override {
    return v.primary_address == failInsertFor ? 0 : CIngestStoreCDBU::InsertDevice(v, seq);
  }
  int TouchSeenDevice(int64_t did, int64_t now, const ingest_host_t& h) override {
    return h.address == failTouchFor ? 1 : CIngestStoreCDBU::TouchSeenDevice(did, now, h);
  }
  int UpsertEndpoint(int64_t probe, const ingest_host_t& h, const std::string& ev, int64_t did, int64_t now) override {
    return h.address == failEndpointFor ? 1 : CIngestStoreCDBU::UpsertEndpoint(probe, h, ev, did, now);
  }
};

TEST_P(DiscoveredIngest, TwoFindingsOfOneAddressMakeOneDevice) {
  ingest_host_t arp = Host("10.0.0.1", "", {"arp"});
  arp.mac = "00:50:56:01:02:03";
  ingest_host_t snmp = Host("10.0.0.1", "core-sw", {"snmp"});
  snmp.confidence = 40;
  CIngestStoreCDBU store(db());
  IngestCounters c;
  EXPECT_EQ(0, store.IngestDiscoveredHosts(1, 1000, {arp, snmp}, &c));
  EXPECT_EQ(1, c.created);
  EXPECT_EQ(1, c.endpoints);
  EXPECT_EQ("core-sw|10.0.0.1|VMware|0|discovered|1|1000",
            One("SELECT display_name, primary_address, vendor, is_monitored, status, monitored_by_probe_id, "
                "last_seen_at FROM nrvn_s_device"));
  EXPECT_EQ("{\"mac\":\"00:50:56:01:02:03\",\"sys_name\":\"core-sw\",\"methods\":[\"arp\",\"snmp\"],\"confidence\":40}",
            One("SELECT raw_identifiers FROM nrvn_s_discovered_endpoint"));
  const std::string guid = One("SELECT guid FROM nrvn_s_device");
  EXPECT_EQ(36u, guid.size());
  EXPECT_EQ('4', guid[14]);

  EXPECT_EQ(0, store.IngestDiscoveredHosts(1, 2000, {snmp}, &c));
  EXPECT_EQ(0, c.created);
  EXPECT_EQ(1, c.touched);
  EXPECT_EQ("1|2000", One("SELECT COUNT(*), MAX(last_seen_at) FROM nrvn_s_device"));
}

TEST_P(DiscoveredIngest, NewHostsFollowTheLargestRootSequenceAndStayBeforeRetired) {
  AddRow("g-x", "x", "10.9.0.1", 0, 40);
  AddRow(kRetiredGroupGuid, "Retired", "", 0, kRetiredGroupSequence, "group");
  CFaultyStore store(db());
  store.failInsertFor = "10.0.0.2";
  IngestCounters c;
  store.IngestDiscoveredHosts(1, 10, {Host("10.0.0.1"), Host("10.0.0.2"), Host("10.0.0.3")}, &c);
  EXPECT_EQ(2, c.created);
  EXPECT_EQ(1, c.insert_failed);
  EXPECT_EQ(2, c.endpoints) << "no evidence for the failed insert";
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1|50", "10.0.0.3|70"}),
            db_->Rows("SELECT primary_address, tree_sequence FROM nrvn_s_device WHERE primary_address LIKE '10.0.0.%' "
                      "ORDER BY did"));
  EXPECT_EQ(40 + 30, store.NextRootSequence());
}

TEST_P(DiscoveredIngest, FailedTouchesAndEndpointWritesCountAsFailures) {
  AddRow("g-1", "one", "10.0.0.1", 0, 10);
  CFaultyStore store(db());
  store.failTouchFor = "10.0.0.1";
  store.failEndpointFor = "10.0.0.2";
  IngestCounters c;
  store.IngestDiscoveredHosts(1, 10, {Host("10.0.0.1"), Host("10.0.0.2")}, &c);
  EXPECT_EQ(0, c.touched);
  EXPECT_EQ(1, c.touch_failed);
  EXPECT_EQ(1, c.created);
  EXPECT_EQ(1, c.endpoints);
  EXPECT_EQ(1, c.endpoint_failed);
}

TEST_P(DiscoveredIngest, HostsWithoutAnIpLiteralAreDroppedAndCounted) {
  CIngestStoreCDBU store(db());
  IngestCounters c;
  store.IngestDiscoveredHosts(1, 10, {Host("10.0.0.1;x"), Host("evil host"), Host(""), Host("fe80::1"), Host("10.0.0.7")},
                              &c);
  EXPECT_EQ(2, c.address_refused) << "the empty address is dropped without counting";
  EXPECT_EQ(2, c.created);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.7", "fe80::1"}),
            db_->Rows("SELECT primary_address FROM nrvn_s_device ORDER BY primary_address"));
}

TEST_P(DiscoveredIngest, AZonedLinkLocalAddressIsTakenWhenItsZoneNamesAnInterface) {
  CIngestStoreCDBU store(db());
  IngestCounters c;
  store.IngestDiscoveredHosts(1, 10, {Host("fe80::1%lo"), Host("fe80::2%no-such-if9"), Host("10.0.0.1%lo"),
                                      Host("fe80::3%"), Host("nothost%lo")},
                              &c);
  EXPECT_EQ(4, c.address_refused);
  EXPECT_EQ(1, c.created);
  EXPECT_EQ((std::vector<std::string>{"fe80::1%lo"}), db_->Rows("SELECT primary_address FROM nrvn_s_device"));
}

// Counts the gate's turns and checks each chunk runs inside it.
struct CountingGate {
  int entered = 0;
  int left = 0;
  bool inside = false;
  bool nested = false;
};

TEST_P(DiscoveredIngest, AChunkedIngestLeavesTheGateBetweenChunksAndEndsAsOneBatchWould) {
  std::vector<ingest_host_t> hosts;
  for (int i = 1; i <= 120; ++i) hosts.push_back(Host("10.3.0." + std::to_string(i + 1), "h" + std::to_string(i)));
  hosts.push_back(Host("10.3.0.2", "", {"arp"}));  // a second finding of the first host, far from it
  hosts.push_back(Host("not an address"));
  CountingGate g;
  IngestChunkGate gate;
  gate.enter = [](void* c) {
    CountingGate* x = static_cast<CountingGate*>(c);
    if (x->inside) x->nested = true;
    x->inside = true;
    ++x->entered;
  };
  gate.leave = [](void* c) {
    CountingGate* x = static_cast<CountingGate*>(c);
    x->inside = false;
    ++x->left;
  };
  gate.context = &g;
  IngestCounters c;
  ChunkedIngestFigures f;
  // A target of 1 ms keeps the chunks small: several turns of the gate.
  EXPECT_EQ(0, IngestDiscoveredInChunks(db(), 1, 100, hosts, gate, 1, &c, &f));
  EXPECT_GE(f.chunks, 2);
  EXPECT_EQ(f.chunks, g.entered);
  EXPECT_EQ(g.entered, g.left);
  EXPECT_FALSE(g.nested);
  EXPECT_FALSE(g.inside);
  EXPECT_EQ(120, c.created);
  EXPECT_EQ(120, c.endpoints);
  EXPECT_EQ(1, c.address_refused);
  EXPECT_EQ("120", One("SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address LIKE '10.3.%'"));
  EXPECT_EQ("{\"sys_name\":\"h1\",\"methods\":[\"arp\"]}",
            One("SELECT raw_identifiers FROM nrvn_s_discovered_endpoint WHERE ip_address='10.3.0.2'"))
      << "the two findings of one address were merged across the chunks";
  // Again: every host is touched, none created.
  EXPECT_EQ(0, IngestDiscoveredInChunks(db(), 1, 200, hosts, gate, 1, &c, &f));
  EXPECT_EQ(0, c.created);
  EXPECT_EQ(120, c.touched);
}

struct name_case_t {
  const char* name;
  const char* guid;
  const char* stored;  // display name before the run
  int isCustom;
  const char* previousEvidenceName;  // nullptr: no evidence yet
  const char* discovered;
  const char* after;
  int replaced, refused;
};

TEST_P(DiscoveredIngest, DiscoveredNameRules) {
  const std::string longName(257, 'n');
  const name_case_t cases[] = {
      {"named after its address", "g-a", "10.0.1.1", 0, nullptr, "edge", "edge", 1, 0},
      {"empty name", "g-b", "", 0, nullptr, "edge", "edge", 1, 0},
      {"operator's name, other evidence", "g-c", "My edge", 0, "old-edge", "edge2", "My edge", 0, 0},
      {"name still the previous discovered one", "g-d", "old  edge", 0, "old edge", "new-edge", "new-edge", 1, 0},
      {"hand-made device", "g-e", "10.0.1.5", 1, nullptr, "edge", "10.0.1.5", 0, 0},
      {"built-in row", "norvane-probe-0000000000000000000001", "10.0.1.6", 0, nullptr, "edge", "10.0.1.6", 0, 0},
      {"vCenter row", "vmwv:vm-7", "10.0.1.7", 0, nullptr, "edge", "10.0.1.7", 0, 0},
      {"white space collapsed", "g-h", "10.0.1.8", 0, nullptr, "  edge\t\tgw ", "edge gw", 1, 0},
      {"same name", "g-i", "edge", 0, nullptr, "edge", "edge", 0, 0},
  };
  int n = 0;
  for (const name_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "10.0.1." + std::to_string(++n);
    const int64_t did = AddRow(c.guid, c.stored, address, 0, 10 * n, "device", c.isCustom);
    if (c.previousEvidenceName) {
      const std::string sql =
          "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, raw_identifiers, resolved_device_id, "
          "discovered_at) VALUES (1, '" + address + "', '{\"sys_name\":\"" + c.previousEvidenceName + "\"}', " +
          std::to_string(did) + ", 5)";
      ASSERT_GE(db()->Update(sql.c_str(), -1), 1);
    }
    CIngestStoreCDBU store(db());
    IngestCounters counters;
    store.IngestDiscoveredHosts(1, 100, {Host(address, c.discovered)}, &counters);
    EXPECT_EQ(c.after, One("SELECT display_name FROM nrvn_s_device WHERE did=" + std::to_string(did)));
    EXPECT_EQ(c.replaced, counters.names_replaced);
    EXPECT_EQ(c.refused, counters.replacements_refused);
  }
  // A new host whose name is too long is made under its address; the rename is refused.
  CIngestStoreCDBU store(db());
  IngestCounters counters;
  store.IngestDiscoveredHosts(1, 100, {Host("10.0.2.1", longName)}, &counters);
  EXPECT_EQ(1, counters.created);
  EXPECT_EQ(1, counters.replacements_refused);
  EXPECT_EQ("10.0.2.1", One("SELECT display_name FROM nrvn_s_device WHERE primary_address='10.0.2.1'"));
}

NV_CATALOG_DIALECTS(DiscoveredIngest);

TEST(EvidenceJson, MembersOnlyWhenPresentAndEscaped) {
  ingest_host_t h;
  h.address = "10.0.0.1";
  EXPECT_EQ("{}", EvidenceJson(h));
  h.vendor = "A\"B\\C\n";
  h.model = std::string("x\x01", 2);
  h.sys_object_id = "1.3.6";
  h.confidence = 0;
  EXPECT_EQ("{\"vendor\":\"A\\\"B\\\\C\\n\",\"model\":\"x\\u0001\",\"sys_object_id\":\"1.3.6\"}", EvidenceJson(h));
}

TEST(MergeHostInto, FillsEmptyFieldsKeepsAddressAndUnionsMethods) {
  ingest_host_t a;
  a.address = "10.0.0.1";
  a.vendor = "Mine";
  a.methods = {"arp"};
  a.confidence = 10;
  a.description = "first";
  ingest_host_t b;
  b.address = "10.0.0.1";
  b.vendor = "Other";
  b.model = "M";
  b.methods = {"snmp", "arp"};
  b.confidence = 30;
  b.description = "second";
  MergeHostInto(&a, b);
  EXPECT_EQ("Mine", a.vendor);
  EXPECT_EQ("M", a.model);
  EXPECT_EQ((std::vector<std::string>{"arp", "snmp"}), a.methods);
  EXPECT_EQ(30, a.confidence);
  EXPECT_EQ("first", a.description);
  MergeHostInto(&a, a);
  EXPECT_EQ(2u, a.methods.size());
}

}  // namespace
