// A console run polls a Modbus/TCP register pair, an MQTT topic with a
// password and an OPC UA server's state on 127.0.0.1 against pymodbus,
// mosquitto and node-opcua-server on their standard ports in the run's own
// loopback-only namespace; each sensor is written back ok with its value
// after the first cycle, and none is left to the "not built" placeholder.
#include "collectors/net/industrial/industrial_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/industrial/mqtt_broker.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/service/source_tree.h"

namespace {

using ConsolePollIndustrialTest = nvtest::ConsolePollFixture;

std::string SourcePath(const std::string& relative) {
  return nvtest::SourceFile(relative);
}

TEST_F(ConsolePollIndustrialTest, ModbusMqttAndOpcUaSensorsAreWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(mosquitto, "mosquitto");
  NV_NEED_PROGRAM(node, "node");
  if (system("/usr/bin/python3 -c 'import pymodbus.server' >/dev/null 2>&1") != 0)
    NV_SKIP_OR_FAIL("python3-pymodbus is not installed");
  if (access(SourcePath("tests/peers/opcua/node_modules/node-opcua-server/package.json").c_str(), R_OK) != 0)
    NV_SKIP_OR_FAIL("the OPC UA test server's modules are missing (scripts/prepare.d/opcua-peer.sh)");
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  AddSensorType("nvt_modbus_float", "modbus", "addr=100;type=float32");
  AddSensorType("nvt_mqtt_temp", "mqtt", "topic=plant/temp;user=sensor;pass=sensor-pw;wait_s=5");
  const int64_t did = AddDevice("plant", "127.0.0.1");
  AddSensor(did, "nvt_modbus_float");
  AddSensor(did, "nvt_mqtt_temp");
  AddSensor(did, "opcua_node_value");

  InNamespace([&] {
    CScratchDir modbusDir, opcuaDir;
    CPeerProcess modbus, opcua;
    CMqttBroker broker;
    ASSERT_TRUE(modbus.Start({"/usr/bin/python3", SourcePath("tests/collectors/net/industrial/modbus_peer.py"), "502"},
                             modbusDir.Path() + "/modbus.log"));
    ASSERT_TRUE(opcua.Start({node, SourcePath("tests/peers/opcua/server.js"), "4840", opcuaDir.Path() + "/pki"},
                            opcuaDir.Path() + "/opcua.log"));
    ASSERT_TRUE(broker.Start({{"sensor", "sensor-pw"}}, 1883)) << broker.why;
    ASSERT_TRUE(broker.Publish("plant/temp", "temp=21.5C", true));
    // Each answers our own collectors before norvand starts.
    double v = 0;
    int t = 3000;
    ASSERT_TRUE(WaitUntil(
        [&] { return RunNet(CollectModbus, &t, NetJob("modbus", "127.0.0.1", "addr=100;type=float32"), &v) == 0; },
        30000))
        << modbus.Log();
    ASSERT_TRUE(WaitUntil(
        [&] { return RunNet(CollectOpcUa, &t, NetJob("opcua", "127.0.0.1", "node=ns=0;i=2259"), &v) == 0; }, 60000))
        << opcua.Log();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return RunNet(CollectMqtt, &t, NetJob("mqtt", "127.0.0.1", "topic=plant/temp;user=sensor;pass=sensor-pw"),
                        &v) == 0;
        },
        10000))
        << broker.server.Log();
    RunCycles(1);
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 3 ok, 0 err")) << Log();
  for (const char* method : {"modbus", "mqtt", "opcua"})
    EXPECT_EQ(std::string::npos, Log().find(std::string("The '") + method + "' collector is not built")) << Log();
  EXPECT_EQ("ok|12.5|1", Written("nvt_modbus_float"));
  EXPECT_EQ("ok|21.5|1", Written("nvt_mqtt_temp"));
  EXPECT_EQ("ok|0|1", Written("opcua_node_value"));
}

}  // namespace
