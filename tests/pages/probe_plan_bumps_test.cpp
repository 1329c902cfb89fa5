// The writers that change what a remote probe collects raise that probe's
// plan version, each through its own console route or inventory call, over
// a real console on SQLite and MariaDB: a device's and the global
// credentials, an interface selection, a retirement and monitoring
// switched on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inventory/plan_change.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "probes/central/plans/plan_versions.h"
#include "service/config/sealed_value_key.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

class ProbePlanBumps : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    InstallProbePlanBumps();  // as the service does at start
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
    for (int pbid : {3, 4})
      Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (" + std::to_string(pbid) +
               ", 'probe-" + std::to_string(pbid) + "', 'p', 0, 'online')");
    did_ = Db().AddDevice("remote-site", "10.3.3.3");
    d_ = std::to_string(did_);
    Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=3 WHERE did=" + d_);
    senior_ = SignIn("senior");
  }
  void TearDown() override {
    SetPlanChangeListener(nullptr);
    CredentialKeyWipe();
    DeviceConsole::TearDown();
  }
  std::string Versions() {
    return std::to_string(Db().Scalar("SELECT COALESCE(desired_config_version,0) FROM nrvn_s_probe WHERE pbid=3")) +
           " " +
           std::to_string(Db().Scalar("SELECT COALESCE(desired_config_version,0) FROM nrvn_s_probe WHERE pbid=4"));
  }
  int64_t did_ = 0;
  std::string d_;
  std::string senior_;
};

TEST_P(ProbePlanBumps, EachWriterRaisesTheVersionOfTheProbeConcerned) {
  // A device's own credential: its probe only, once.
  EXPECT_EQ("{\"ok\":true}",
            Post("/api/device/ssh/save", senior_, "did=" + d_ + "&user=u1&password=dev-Pw-1").body);
  EXPECT_EQ("1 0", Versions());
  // The global default: every remote probe.
  EXPECT_EQ("{\"ok\":true}", Post("/api/wmi/global", senior_, "user=CORP%5Cg&password=glob-Pw-2").body);
  EXPECT_EQ("2 1", Versions());

  // An interface selection applied to the device.
  const std::string mid = SignIn("mid");
  Db().AddSensor(did_, Db().AddType("snmp", "if_in_octets", "in"), 60);
  Db().Run("INSERT INTO nrvn_s_device_interface (did, if_index, ifname, mac_address, if_type, admin_status, "
           "oper_status, if_alias, speed_bps, hc_counters) VALUES (" + d_ +
           ", 2, 'eth2', '', 'ethernetCsmacd', 'up', 'up', '', 1000000000, 0)");
  const std::string applied = Post("/api/device/interfaces/apply", mid, "did=" + d_ + "&instances=2").body;
  EXPECT_NE(std::string::npos, applied.find("\"ok\":true")) << applied;
  EXPECT_EQ("3 1", Versions());

  // Monitoring switched off and on again through the inventory's switch.
  EXPECT_GE(DisableDeviceMonitoring(Db().Db(), did_), 0);
  EXPECT_EQ("4 1", Versions());
  EXPECT_GE(EnableDeviceMonitoring(Db().Db(), did_), 0);
  EXPECT_EQ("5 1", Versions());

  // Retiring the device ends its collection on the probe.
  const std::string retired = Post("/api/device/retire", mid, "did=" + d_).body;
  EXPECT_NE(std::string::npos, retired.find("{\"ok\":true}")) << retired;
  EXPECT_EQ("6 1", Versions());

  // A refused save raises nothing.
  Post("/api/device/ssh/save", senior_, "did=0&user=u1&password=x");
  EXPECT_EQ("6 1", Versions());
}

NV_ENGINE_DIALECTS(ProbePlanBumps);

}  // namespace
