// Probe-health devices follow the probe registry: one monitored device per
// remote probe in the "Self-Monitor" group, renamed, disabled, retired and
// brought back as the probe is, and owner of the probe's live offline and
// online incidents.
#include <gtest/gtest.h>

#include <thread>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/device_text_rules.h"
#include "tests/inventory/devices/builtin/builtin_test_db.h"

namespace {

std::string N(int64_t v) { return std::to_string(static_cast<long long>(v)); }

class ProbeHealthDevices : public builtintest::BuiltinDb {
 protected:
  void SetUp() override {
    BuiltinDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Logged([&] { ASSERT_EQ(0, EnsureSelfDevice(nullptr, db(), 1000)); });
    gid_ = One(std::string("SELECT did FROM nrvn_s_device WHERE guid = '") + kSelfMonitorGroupGuid + "'");
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (1, 'local', 'This server', 1, "
         "'local')");
  }
  void AddProbe(int64_t pbid, const std::string& guid, const std::string& name, const std::string& status) {
    Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (" + N(pbid) + ", '" + guid + "', '" +
         name + "', 0, '" + status + "')");
  }
  // did, name, monitored, status and parent of the probe's device.
  std::string DeviceOf(const std::string& probeGuid) {
    return One("SELECT display_name, is_monitored, status, parent_device_id FROM nrvn_s_device WHERE guid = '" +
               ProbeHealthDeviceGuid(probeGuid) + "'");
  }
  int64_t DidOf(const std::string& probeGuid) {
    int64_t did = 0;
    CDBU::SelectFirstInt64(db(), "SELECT did FROM nrvn_s_device WHERE guid = '" + ProbeHealthDeviceGuid(probeGuid) + "'",
                           &did);
    return did;
  }
  std::string Sync(int64_t now) {
    return Logged([&] { EXPECT_EQ(0, SyncProbeHealthDevices(db(), now)); });
  }
  std::string gid_;
};

TEST_P(ProbeHealthDevices, DevicesFollowTheirProbesThroughTheirLives) {
  EXPECT_EQ("", Sync(100)) << "only the local probe: nothing";
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_device WHERE guid LIKE 'norvane-probe-%'"));

  AddProbe(5, "guid-edge", "edge-1", "enrolled");
  AddProbe(7, "guid-seven", "", "enrolled");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES "
       "(0, 0, 'error', 'active', 'norvane-probe:probe.offline@edge-1', 10), "
       "(0, 0, 'info', 'acknowledged', 'norvane-probe:probe.online@edge-1', 11), "
       "(0, 0, 'error', 'cleared', 'norvane-probe:probe.offline@edge-1', 12), "
       "(0, 0, 'error', 'active', 'norvane-probe:probe.offline@edge-2', 13)");
  EXPECT_EQ("[selfmon] probe health devices: 2 added, 0 retired\n", Sync(200));
  EXPECT_EQ("edge-1|1|monitored|" + gid_, DeviceOf("guid-edge"));
  EXPECT_EQ("Probe 7|1|monitored|" + gid_, DeviceOf("guid-seven"));
  const int64_t edge = DidOf("guid-edge");
  EXPECT_EQ(MethodCodes("probehealth"), SensorCodes(edge));
  EXPECT_EQ(5u, SensorCodes(edge).size());
  EXPECT_EQ((std::vector<std::string>{N(edge) + "|norvane-probe:probe.offline|active",
                                      N(edge) + "|norvane-probe:probe.online|acknowledged",
                                      "0|norvane-probe:probe.offline@edge-1|cleared",
                                      "0|norvane-probe:probe.offline@edge-2|active"}),
            db_->Rows("SELECT did, triggered_value, state FROM nrvn_s_alert ORDER BY aid"));
  EXPECT_EQ("", Sync(250)) << "a sync with nothing new says nothing";

  // Disabled, renamed by an operator, renamed with the probe, enabled.
  Exec("UPDATE nrvn_s_probe SET status = 'disabled' WHERE pbid = 5");
  Exec("UPDATE nrvn_s_device SET display_name = 'my edge', parent_device_id = 0 WHERE did = " + N(edge));
  Sync(300);
  EXPECT_EQ("edge-1|0|discovered|" + gid_, DeviceOf("guid-edge"));
  Exec("UPDATE nrvn_s_probe SET status = 'enrolled', pbname = 'edge-east' WHERE pbid = 5");
  Sync(400);
  EXPECT_EQ("edge-east|1|monitored|" + gid_, DeviceOf("guid-edge"));
  EXPECT_EQ("400", One("SELECT last_seen_at FROM nrvn_s_device WHERE did = " + N(edge)));

  // Removed: retired once, its live incidents closed quietly.
  const std::string dpid = One("SELECT MIN(dpid) FROM nrvn_s_device_parameter WHERE did = " + N(edge));
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at, notify_pending) VALUES (" + N(edge) + ", " +
       dpid + ", 'error', 'active', 20, 1)");
  Exec("DELETE FROM nrvn_s_probe WHERE pbid = 5");
  EXPECT_EQ("[selfmon] probe health devices: 0 added, 1 retired\n", Sync(500));
  EXPECT_EQ("edge-east (removed)|0|discovered|" + gid_, DeviceOf("guid-edge"));
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_alert WHERE state IN ('active','acknowledged') AND did = " + N(edge)));
  EXPECT_EQ("cleared|500|0", One("SELECT state, cleared_at, notify_pending FROM nrvn_s_alert WHERE dpid = " + dpid));
  EXPECT_EQ("", Sync(600));
  EXPECT_EQ("edge-east (removed)|0|discovered|" + gid_, DeviceOf("guid-edge")) << "the suffix is added once";
  EXPECT_EQ(MethodCodes("probehealth"), SensorCodes(edge)) << "sensors and history stay";

  // Back with the same guid (trailing blanks do not matter).
  AddProbe(9, "guid-edge  ", "edge-east", "enrolled");
  EXPECT_EQ("", Sync(700)) << "found, not added";
  EXPECT_EQ("edge-east|1|monitored|" + gid_, DeviceOf("guid-edge"));
  EXPECT_EQ(edge, DidOf("guid-edge"));
}

// Cases whose outcome does not depend on the dialect: SQLite only.
class ProbeHealthDeviceRules : public ProbeHealthDevices {};

TEST_P(ProbeHealthDeviceRules, ALongNameKeepsItsRemovedMarkWithinTheColumn) {
  std::string name;
  for (int i = 0; i < 128; ++i) name += "\xF0\x9F\x93\xA1";  // 256 units
  AddProbe(5, "guid-long", name, "enrolled");
  Sync(100);
  Exec("DELETE FROM nrvn_s_probe");
  EXPECT_EQ("[selfmon] probe health devices: 0 added, 1 retired\n", Sync(200));
  const std::string stored = One("SELECT display_name FROM nrvn_s_device WHERE guid = '" +
                                 ProbeHealthDeviceGuid("guid-long") + "'");
  EXPECT_EQ(ClipUtf16Units(name, 246) + " (removed)", stored);
  EXPECT_EQ(256u, Utf16Length(stored));
}

// One shared connection serialises the statements in either dialect.
TEST_P(ProbeHealthDeviceRules, TwoSyncsAtOnceLeaveOneDevicePerProbe) {
  for (int i = 0; i < 6; ++i) AddProbe(10 + i, "guid-" + std::to_string(i), "edge-" + std::to_string(i), "enrolled");
  testing::internal::CaptureStdout();
  std::thread a([&] { SyncProbeHealthDevices(db(), 100); });
  std::thread b([&] { SyncProbeHealthDevices(db(), 100); });
  a.join();
  b.join();
  testing::internal::GetCapturedStdout();
  Sync(200);  // a probe passed over by the losing sync is equipped now
  EXPECT_EQ((std::vector<std::string>{"6|6"}),
            db_->Rows("SELECT COUNT(*), COUNT(DISTINCT guid) FROM nrvn_s_device WHERE guid LIKE 'norvane-probe-%'"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(5u, SensorCodes(DidOf("guid-" + std::to_string(i))).size()) << i;
}

TEST_P(ProbeHealthDeviceRules, TroubleChangesNothingItShouldNot) {
  AddProbe(5, "guid-edge", "edge-1", "enrolled");
  Sync(100);
  const int64_t edge = DidOf("guid-edge");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (" + N(edge) +
       ", 0, 'error', 'active', 20)");
  Exec("DELETE FROM nrvn_s_probe WHERE pbid = 5");
  // Incidents that cannot be cleared keep the device from being retired.
  Exec("CREATE TRIGGER nv_refuse BEFORE UPDATE ON nrvn_s_alert BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ("[db] selfmon: the alerts of removed probe device " + N(edge) +
                " could not be cleared -- it is retired at the next sync\n",
            Sync(200));
  Exec("DROP TRIGGER nv_refuse");
  EXPECT_EQ("edge-1|1|monitored|" + gid_, DeviceOf("guid-edge"));
  EXPECT_EQ("[selfmon] probe health devices: 0 added, 1 retired\n", Sync(300));

  // No probe list: nothing happens, and it says so.
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_probe", -1), 0);
  std::string log = Logged([&] { EXPECT_EQ(-1, SyncProbeHealthDevices(db(), 400)); });
  EXPECT_EQ("[db] selfmon: the probe list could not be read -- probe health devices not synced (nothing retired)\n",
            log);
  // No group: nothing happens, silently.
  Exec("DELETE FROM nrvn_s_device");
  log = Logged([&] { EXPECT_EQ(-1, SyncProbeHealthDevices(db(), 500)); });
  EXPECT_EQ("", log);
  EXPECT_EQ(-1, SyncProbeHealthDevices(nullptr, 500));
}

NV_CATALOG_DIALECTS(ProbeHealthDevices);
INSTANTIATE_TEST_SUITE_P(Dialects, ProbeHealthDeviceRules, ::testing::Values(CDBU::kSqlite), catalogtest::DialectName);

}  // namespace
