// The interface scan pass on SQLite with scripted scan hooks and a test
// clock: which exporters lead to which devices, the per-pass cap and budget,
// what a later pass retries, the tally and the "[ifscan]" lines; and the
// default device scan against the snmpd test agent.
#include "collectors/mgmt/ifscan/interface_scan_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "collectors/mgmt/ifscan/ifscan_candidates.h"
#include "flows/attribution/flow_attribution.h"
#include "inventory/credentials/snmp_credential.h"
#include "service/config/sealed_value_key.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/protocols/snmp/snmp_test_agent.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kNow = 1700000000;

// Scripted device scans: rows (>= 0) or a failure per address; each scan
// moves the test clock on.
struct FakeScans {
  std::map<std::string, int> result;
  int64_t clockMs = 0;
  int64_t costMs = 100;
  std::vector<std::string> asked;
  std::vector<std::string> communities;
};

int FakeScan(void* context, const std::string& address, const SnmpCredential& credential,
             const std::string& defaultCommunity, std::vector<InterfaceScanRow>* rows, std::string* error) {
  auto* f = static_cast<FakeScans*>(context);
  f->asked.push_back(address);
  f->communities.push_back(credential.found ? credential.community : defaultCommunity);
  f->clockMs += f->costMs;
  auto it = f->result.find(address);
  const int r = it == f->result.end() ? 2 : it->second;
  for (int i = 1; i <= r; ++i) {
    InterfaceScanRow row;
    row.if_index = i;
    row.ifname = "eth" + std::to_string(i);
    rows->push_back(row);
  }
  if (r == -1) *error = "the agent kept quiet";
  return r;
}

int64_t FakeClock(void* context) { return static_cast<FakeScans*>(context)->clockMs; }

int RefuseStore(void*, CDBU*, int64_t, const std::vector<InterfaceScanRow>&) { return -1; }

class IfScanPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get())) << db_->LastErrorText();
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
    ClearFlowAttribution();
    SetFlowListenerState("netflow", 1);
    options_.scanHook = FakeScan;
    options_.scanContext = &scans_;
    options_.clockHook = FakeClock;
    options_.clockContext = &scans_;
    options_.defaultCommunity = "public";
    logPath_ = (db_.dir / "norvand.log").string();
    ASSERT_EQ(0, LogOpen(logPath_.c_str(), 0, 0));
  }
  void TearDown() override {
    LogClose();
    CredentialKeyWipe();
    ClearFlowAttribution();
  }

  void Device(int64_t did, const std::string& address, int monitored = 1, const char* kind = "device") {
    const std::string sql =
        "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
        "node_kind) VALUES (" +
        std::to_string(did) + ", 'g-" + std::to_string(did) + "', 'd" + std::to_string(did) + "', '" + address +
        "', 'up', " + std::to_string(monitored) + ", 0, '" + kind + "')";
    ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << db_->LastErrorText();
  }
  void Sql(const std::string& sql) { ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << db_->LastErrorText(); }

  // Exporters that sent records a second ago.
  void Exporters(const std::vector<std::string>& addresses) {
    std::vector<FlowExporterStatusRow> rows;
    for (const std::string& a : addresses) {
      FlowExporterStatusRow r;
      r.address = a;
      r.protocol = "netflow";
      r.packets = 10;
      r.records = 40;
      r.firstSeen = kNow - 100;
      r.lastSeen = kNow - 1;
      rows.push_back(r);
    }
    PublishFlowExporters(rows, kNow);
  }

  int Pass(InterfaceScanTally* tally) { return RunIfScanPass(&options_, db_.get(), &memory_, tally); }

  std::vector<std::string> LogLines() {
    std::ifstream in(logPath_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("[ifscan]");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

  dbtest::SqliteDb db_{"ifscanpass"};
  std::string logPath_;
  FakeScans scans_;
  InterfaceScanOptions options_;
  IfScanMemory memory_;
};

TEST_F(IfScanPassTest, NoPassWhileNoFlowListenerIsBoundOrNothingIsSent) {
  Device(1, "10.0.0.1");
  Exporters({"10.0.0.1"});
  SetFlowListenerState("netflow", 0);
  InterfaceScanTally tally;
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_EQ(0, tally.candidates);
  EXPECT_TRUE(memory_.handledAddresses.empty());
  // Bound, but the exporter's sender is not analysed, or it never sent.
  SetFlowListenerState("netflow", 1);
  SetUnanalysedSenders({"10.0.0.1"});
  EXPECT_EQ(0, Pass(&tally));
  SetUnanalysedSenders({});
  PublishFlowExporters({FlowExporterStatusRow{"10.0.0.1", "netflow"}}, kNow);
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_TRUE(memory_.handledAddresses.empty());
  EXPECT_TRUE(scans_.asked.empty());
}

// A utilization sensor needs the interface speeds: its device is scanned
// with no flow listener at all, once, and not when it has rows already or
// the sensor is paused.
TEST_F(IfScanPassTest, DevicesWithUtilizationSensorsAreScannedWithoutFlows) {
  SetFlowListenerState("netflow", 0);
  Device(1, "10.0.0.1");
  Device(2, "10.0.0.2");
  Device(3, "10.0.0.3");
  Device(4, "10.0.0.4");
  Sql("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, credential_type, "
      "config_schema, created_at) VALUES (90, 'snmp-t', 'snmp-t', 0, 'config', '', '', 0)");
  Sql("INSERT INTO nrvn_s_parameter_def (pid, code, pname, pdesc, mid, value_type, unit, is_builtin, "
      "default_poll_interval, collection_config, created_by, category, subcategory) VALUES "
      "(901, 'util-t', 'util', '', 90, 'util', 'percent', 0, 60, '', 0, '', ''), "
      "(902, 'gauge-t', 'gauge', '', 90, 'gauge', '', 0, 60, '', 0, '', '')");
  const std::string dp = "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                         "rate_state, enabled) VALUES ";
  Sql(dp + "(1, 901, 60, '', '', 1), (1, 901, 60, '', '', 1), (2, 902, 60, '', '', 1), (3, 901, 60, '', '', 0), "
           "(4, 901, 60, '', '', 1)");
  Sql("INSERT INTO nrvn_s_device_interface (did, if_index, ifname, speed_bps) VALUES (4, 1, 'eth0', 1000000000)");
  InterfaceScanTally tally;
  EXPECT_EQ(1, Pass(&tally));
  EXPECT_EQ(1, tally.candidates);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1"}), scans_.asked);
  EXPECT_EQ("2", dbtest::Rows(db_.get(), "SELECT COUNT(*) FROM nrvn_s_device_interface WHERE did = 1")[0]);
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_EQ(0, tally.candidates);
  EXPECT_EQ(1u, scans_.asked.size());
}

TEST_F(IfScanPassTest, FivePerPassThenTheRestAndExportersLeadingNowhereAreHandledAtOnce) {
  for (int i = 1; i <= 7; ++i) Device(i, "10.0.0." + std::to_string(i));
  Device(8, "10.0.0.8");
  Sql("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (3, '10.9.9.3', "
      "'ipv4', 0)");
  Device(9, "10.0.0.9", 0);                  // not monitored
  Device(10, "10.0.0.10", 1, "group");       // not a device
  Sql("INSERT INTO nrvn_s_device_interface (did, if_index, ifname) VALUES (8, 1, 'eth0')");  // has rows
  Exporters({"10.0.0.7", "10.0.0.6", "10.0.0.5", "10.0.0.4", "10.0.0.3", "10.9.9.3", "10.0.0.2", "10.0.0.1",
             "10.0.0.8", "10.0.0.9", "10.0.0.10", "192.0.2.99", "not an address"});
  InterfaceScanTally tally;
  EXPECT_EQ(5, Pass(&tally));
  EXPECT_EQ(7, tally.candidates);
  EXPECT_EQ(1, tally.capped);
  EXPECT_EQ(5, tally.stored);
  EXPECT_EQ(10, tally.interfaces);
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5}), tally.scannedIds);
  EXPECT_EQ(500, tally.elapsedMs);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}), scans_.asked);
  // Both addresses of device 3 and every exporter that leads to no scan are
  // done with; those of devices 6 and 7 wait for the next pass.
  for (const char* a : {"10.0.0.1", "10.0.0.3", "10.9.9.3", "10.0.0.8", "10.0.0.9", "10.0.0.10", "192.0.2.99"}) {
    EXPECT_EQ(1u, memory_.handledAddresses.count(a)) << a;
  }
  EXPECT_EQ(1u, memory_.handledAddresses.count("not an address"));  // never a device
  EXPECT_EQ(0u, memory_.handledAddresses.count("10.0.0.6"));

  EXPECT_EQ(2, Pass(&tally));
  EXPECT_EQ((std::vector<int64_t>{6, 7}), tally.scannedIds);
  EXPECT_EQ(0, tally.capped);
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_EQ(0, tally.candidates);
  EXPECT_EQ(7u, scans_.asked.size());

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("[ifscan] auto: device 1 (10.0.0.1): 2 interfaces stored", lines[0]);
  EXPECT_EQ((std::vector<std::string>{"1|eth1", "2|eth2"}),
            dbtest::Rows(db_.get(), "SELECT if_index, ifname FROM nrvn_s_device_interface WHERE did=7 ORDER BY 1"));
}

// A device that did not answer (its host was down) is scanned again at a
// later pass once its wait is over: one minute, then two, ...; the exporter
// that leads to it keeps the passes coming until its rows are stored.
TEST_F(IfScanPassTest, ACredentialReadFailureIsRetriedAtOnceASilentDeviceAfterItsWait) {
  Device(1, "10.0.0.1");
  Device(2, "10.0.0.2");
  Exporters({"10.0.0.1", "10.0.0.2"});
  scans_.result["10.0.0.2"] = -1;
  Sql("ALTER TABLE nrvn_s_credential RENAME TO nrvn_s_credential_away");
  InterfaceScanTally tally;
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_EQ(2, tally.readFailed);
  EXPECT_TRUE(memory_.handledDevices.empty());
  EXPECT_TRUE(memory_.handledAddresses.empty());
  Sql("ALTER TABLE nrvn_s_credential_away RENAME TO nrvn_s_credential");
  EXPECT_EQ(2, Pass(&tally));
  EXPECT_EQ(1, tally.stored);
  EXPECT_EQ(1, tally.noAnswer);
  EXPECT_EQ("[ifscan] auto: device 2 (10.0.0.2): nothing stored (the agent kept quiet)", LogLines().back());
  EXPECT_EQ(1u, memory_.handledAddresses.count("10.0.0.1"));
  EXPECT_EQ(0u, memory_.handledAddresses.count("10.0.0.2"));

  // Passes within the wait leave it alone; the clock moves 100 ms a scan.
  struct {
    int64_t advanceMs;  // before the pass
    int result;         // of the device's scan when it is asked
    size_t asked;       // scans so far
  } const steps[] = {
      {30000, -1, 2},   // 30 s after the failure: waits
      {30000, -1, 3},   // 60 s: asked again, silent again
      {90000, -1, 3},   // 90 s after the second failure: waits for 120 s
      {30000, 3, 4},    // 120 s: answers, 3 rows stored
      {3600000, -1, 4}, // stored: never again
  };
  for (const auto& step : steps) {
    scans_.clockMs += step.advanceMs;
    scans_.result["10.0.0.2"] = step.result;
    Pass(&tally);
    EXPECT_EQ(step.asked, scans_.asked.size()) << step.advanceMs;
  }
  EXPECT_EQ("3", dbtest::Rows(db_.get(), "SELECT COUNT(*) FROM nrvn_s_device_interface WHERE did = 2")[0]);
  EXPECT_EQ(1u, memory_.handledAddresses.count("10.0.0.2"));
  EXPECT_TRUE(memory_.retries.empty());
}

TEST(IfScanRetryDelay, DoublesFromAMinuteToAnHour) {
  const std::pair<int32_t, int64_t> table[] = {
      {1, 60000}, {2, 120000}, {3, 240000}, {6, 1920000}, {7, 3600000}, {40, 3600000}};
  for (const auto& [failures, ms] : table) EXPECT_EQ(ms, IfScanRetryDelayMs(failures)) << failures;
}

TEST_F(IfScanPassTest, TheBudgetCutsTheFirstSlowDeviceUntilItsRetryAndALaterOneUntilTheNextPass) {
  for (int i = 1; i <= 4; ++i) Device(i, "10.0.0." + std::to_string(i));
  Exporters({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
  scans_.result["10.0.0.1"] = -3;
  InterfaceScanTally tally;
  EXPECT_EQ(1, Pass(&tally));
  EXPECT_EQ(1, tally.timeouts);
  EXPECT_EQ(1, tally.outOfTime);
  EXPECT_EQ((std::vector<std::string>{"[ifscan] auto: device 1 (10.0.0.1): nothing stored (the scan did not finish in "
                                      "time)"}),
            LogLines());
  EXPECT_EQ(1u, memory_.handledDevices.count(1));

  scans_.result["10.0.0.3"] = -3;
  EXPECT_EQ(2, Pass(&tally));  // device 2 stored, device 3 cut
  EXPECT_EQ((std::vector<int64_t>{2, 3}), tally.scannedIds);
  EXPECT_EQ(0u, memory_.handledDevices.count(3));
  EXPECT_EQ(0u, memory_.handledAddresses.count("10.0.0.3"));
  EXPECT_EQ(2u, LogLines().size());  // no line for device 3

  // A device is begun only when a probe and a request still fit the budget.
  scans_.result["10.0.0.3"] = 1;
  scans_.costMs = 13000;
  options_.budgetMs = 15000;
  EXPECT_EQ(1, Pass(&tally));
  EXPECT_EQ(1, tally.outOfTime);
  EXPECT_EQ((std::vector<int64_t>{3}), tally.scannedIds);
  EXPECT_EQ(0u, memory_.handledDevices.count(4));
}

TEST_F(IfScanPassTest, DefaultCommunityStopAndRefusedRowsAreCounted) {
  Device(1, "10.0.0.1");
  Device(2, "10.0.0.2");
  Device(3, "");
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_.get(), 2, "own-community"));
  Exporters({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  Sql("INSERT INTO nrvn_s_device_address (did, ip_address, address_family, is_primary) VALUES (3, '10.0.0.3', "
      "'ipv4', 0)");
  options_.storeHook = RefuseStore;
  InterfaceScanTally tally;
  EXPECT_EQ(2, Pass(&tally));
  EXPECT_EQ(1, tally.noAddress);
  EXPECT_EQ(2, tally.storeFailed);
  EXPECT_EQ((std::vector<std::string>{"public", "own-community"}), scans_.communities);
  EXPECT_EQ("[ifscan] auto: device 1 (10.0.0.1): nothing stored (the interface rows could not be saved)",
            LogLines().front());

  // Without a default community a device without a credential is not asked.
  Device(4, "10.0.0.4");
  Device(5, "10.0.0.5");
  Exporters({"10.0.0.4", "10.0.0.5"});
  options_.defaultCommunity.clear();
  options_.storeHook = nullptr;
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_EQ(2, tally.noCredential);

  Device(6, "10.0.0.6");
  Exporters({"10.0.0.6"});
  options_.stopHook = [](void*) { return true; };
  EXPECT_EQ(0, Pass(&tally));
  EXPECT_EQ(1, tally.stopped);
  EXPECT_EQ(0u, memory_.handledDevices.count(6));
}

TEST(IfScanDevice, ProbesFirstAndWalksWithTheCredentialStoresRules) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  IfScanDeviceContext context;
  context.port = env.port;
  context.probeTimeoutMs = 500;
  context.requestTimeoutMs = 1000;
  std::vector<InterfaceScanRow> rows;
  std::string error;

  SnmpCredential v2c;
  EXPECT_GT(IfScanDevice(&context, env.host, v2c, env.community, &rows, &error), 0);
  const size_t interfaces = rows.size();
  EXPECT_GT(interfaces, 0u);

  SnmpCredential v3;
  v3.found = true;
  v3.v3 = true;
  v3.v3Params = FiveStringRecord{"nvmd5aes", "MD5", env.pass, "AES", env.pass};  // names in any case
  rows.clear();
  EXPECT_EQ(static_cast<int>(interfaces), IfScanDevice(&context, env.host, v3, "", &rows, &error)) << error;

  struct {
    SnmpCredential credential;
    const char* community;
    const char* error;
  } refusals[] = {
      {SnmpCredential{true, FiveStringRecord{"nvmd5aes", "sha256", env.pass, "aes", env.pass}, "", false, true}, "",
       "The device refused the SNMPv3 credential (this device's own SNMP credential): "},
      {SnmpCredential{true, FiveStringRecord{"nvmd5aes", "md5", "wrong-pass-phrase", "aes", env.pass}, "", true, true},
       "", "The device refused the SNMPv3 credential (the global SNMP credential): the agent answered, but"},
      {SnmpCredential{}, "not-the-community",
       "The device did not answer SNMP with no SNMP credential: the probe's default community is used (not shown). "
       "A wrong community"},
  };
  for (const auto& r : refusals) {
    rows.clear();
    error.clear();
    EXPECT_EQ(-1, IfScanDevice(&context, env.host, r.credential, r.community, &rows, &error));
    EXPECT_EQ(0u, error.find(r.error)) << error;
    EXPECT_TRUE(rows.empty());
  }
  // Deadline passed: not finished in time; stopping: -2.
  context.deadline = 1;
  EXPECT_EQ(-3, IfScanDevice(&context, env.host, v2c, env.community, &rows, &error));
  EXPECT_EQ("the scan did not finish in time", error);
  context.stopHook = [](void*) { return true; };
  EXPECT_EQ(-2, IfScanDevice(&context, env.host, v2c, env.community, &rows, &error));
  EXPECT_EQ("the service is stopping", error);
}

TEST(IfScanLogLine, ThreeShapes) {
  EXPECT_EQ("[ifscan] auto: device 7 (10.1.1.1): 12 interfaces stored", IfScanLogLine("10.1.1.1", 7, 12, "", false));
  EXPECT_EQ("[ifscan] auto: device 7 (10.1.1.1): nothing stored (no answer)",
            IfScanLogLine("10.1.1.1", 7, -1, "no answer", false));
  EXPECT_EQ("[ifscan] auto: device 7 (10.1.1.1): nothing stored (the interface rows could not be saved)",
            IfScanLogLine("10.1.1.1", 7, 3, "", true));
  EXPECT_EQ("5,6", JoinDeviceIds({4, 5, 6, 7}, 1, 3));
}

}  // namespace
