// A poll cycle of the whole engine with the "wmi" collector registered as
// the service registers it (collector and batch hook), over SQLite and
// MariaDB, with the scripted WMI server installed: a device's WMI sensors
// are collected as one batch over one connection and written back with
// their values; a refused host fails every one of its sensors with the
// refusal's sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wmi/scripted_wmi_server.h"
#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;

constexpr int64_t kNow = 1700000010;

class WmiBatchCycle : public DialectTest {
 protected:
  int64_t AddWmiType(const std::string& code, const std::string& cls, const std::string& prop) {
    const int64_t pid = Db().AddType("wmi", code, code);  // the empty namespace reads as root\cimv2
    Db().Run("INSERT INTO nrvn_s_parameter_wmi (pid, wmi_namespace, wmi_class, wmi_property, wmi_filter, wql) "
             "VALUES (" + std::to_string(pid) + ", '', '" + cls + "', '" + prop + "', '', '')");
    return pid;
  }
  std::string Cycle() {
    testing::internal::CaptureStdout();
    Probe().RunCycle(kNow, kNow, 0, 0);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_P(WmiBatchCycle, ADevicesWmiSensorsShareOneConnectionAndAreWrittenBack) {
  wmiscript::CScriptedWmiServer server;
  server.SetRowDelayMs(50);
  std::vector<int64_t> sensors;
  const int64_t did = Db().AddDevice("win-host", "192.0.2.140");
  const int64_t refused = Db().AddDevice("win-refused", "192.0.2.141");
  server.ConnectResult("192.0.2.141", static_cast<int32_t>(0x80070005u));
  std::vector<int64_t> refusedSensors;
  for (int i = 0; i < 3; ++i) {
    const std::string cls = "Nvt_Class" + std::to_string(i);
    wmiscript::Object row;
    row.properties.push_back({"Value", WmiVariant::Signed(VT_I4, 10 + i), CIM_SINT32, {}});
    server.Instances("root\\cimv2", cls, {row});
    const int64_t pid = AddWmiType("nvt_wmi_" + std::to_string(i), cls, "Value");
    sensors.push_back(Db().AddSensor(did, pid, 60));
    refusedSensors.push_back(Db().AddSensor(refused, pid, 60));
  }
  CLocalProbe& p = Probe();
  p.RegisterWmiCollector();
  const std::string out = Cycle();
  EXPECT_NE(std::string::npos, out.find("[probe] poll: 6 due, 3 ok, 3 err")) << out;
  for (size_t i = 0; i < sensors.size(); ++i) {
    EXPECT_EQ("ok", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" +
                              std::to_string(sensors[i])));
    EXPECT_EQ(std::to_string(10 + i),
              Db().Text("SELECT last_value FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(sensors[i])));
    EXPECT_EQ("error", Db().Text("SELECT last_status FROM nrvn_s_device_parameter WHERE dpid=" +
                                 std::to_string(refusedSensors[i])));
  }
  // One connect per host: the batch's sensors shared it (the refused host's
  // failure is remembered for its key).
  int connects = 0;
  for (const std::string& line : server.Asked())
    if (line.rfind("connect ", 0) == 0) ++connects;
  EXPECT_EQ(2, connects);
  EXPECT_NE(std::string::npos, out.find("[wmi] 192.0.2.141 Nvt_Class")) << out;
  EXPECT_NE(std::string::npos, out.find("Access denied (E_ACCESSDENIED)")) << out;
}

NV_ENGINE_DIALECTS(WmiBatchCycle);

}  // namespace
