// The interface scan against the snmpd test agent and the apply of a chosen
// set, over a real server and the product database on SQLite and MariaDB:
// the selection text, 64-bit switching both ways, the utilisation sensors
// created, an override that blocks the apply, and the scan's selected flags.
#include <gtest/gtest.h>

#include <string>

#include "collect/settings/flat_json.h"
#include "pages/device/device_interfaces_api.h"
#include "protocols/snmp/interface_scan.h"
#include "tests/pages/device_console_fixture.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using pagestest::DeviceConsole;

TEST(InterfaceSelection, KeptPiecesAndTheOverrideRewrite) {
  int64_t kept = 0;
  EXPECT_EQ("2,2", InterfaceSelectionText("2,abc,0,-3,2", &kept));
  EXPECT_EQ(2, kept);
  EXPECT_EQ("", InterfaceSelectionText("", &kept));
  EXPECT_EQ(0, kept);
  EXPECT_EQ("7,1", InterfaceSelectionText(" 7x, 1", &kept));
  struct Case {
    const char* code;
    bool hc;
    const char* in;
    const char* out;
    int enabled;
  } cases[] = {
      {"if_in_util", true, "", "{\"instances\":\"1,2\",\"oid\":\"1.3.6.1.2.1.31.1.1.1.6\"}", 1},
      {"if_out_util", true, "{\"x\":\"1\"}", "{\"x\":\"1\",\"instances\":\"1,2\",\"oid\":\"1.3.6.1.2.1.31.1.1.1.10\"}", 1},
      {"if_in_util", false, "{\"oid\":\"1.3.6.1.2.1.31.1.1.1.6\",\"instances\":\"9\"}", "{\"instances\":\"1,2\"}", 1},
      {"if_hc_in_octets", true, "", "{\"instances\":\"1,2\"}", 1},
      {"if_hc_out_octets", false, "", "{\"instances\":\"1,2\"}", 0},
      {"if_in_octets", true, "", "{\"instances\":\"1,2\"}", 0},
      {"if_out_octets", false, "", "{\"instances\":\"1,2\"}", 1},
      {"if_oper_status", true, "", "{\"instances\":\"1,2\"}", 1},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    int enabled = -1;
    ASSERT_TRUE(InterfaceSelectionOverride(c.in, c.code, "1,2", c.hc, &out, &enabled)) << c.code;
    EXPECT_EQ(c.out, out) << c.code;
    EXPECT_EQ(c.enabled, enabled) << c.code;
  }
  std::string out = "unchanged";
  int enabled = -1;
  EXPECT_FALSE(InterfaceSelectionOverride("instances=1", "if_in_util", "1", true, &out, &enabled));
  EXPECT_EQ("unchanged", out);
  EXPECT_EQ(-1, enabled);
}

class DeviceInterfacesApi : public DeviceConsole {
 protected:
  void TearDown() override {
    SetInterfaceScanPort(0);
    DeviceConsole::TearDown();
  }
  struct Row {
    int enabled = -1;
    std::string override;
  };
  Row SensorOf(int64_t did, const std::string& code) {
    Row r;
    const std::string joined = pagestest::JoinedRow(
        Db().Db(), "SELECT dp.enabled, COALESCE(dp.collection_config_override,'') FROM nrvn_s_device_parameter dp "
                   "JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid WHERE dp.did=" + std::to_string(did) +
                       " AND pd.code='" + code + "'");
    if (joined.empty()) return r;
    r.enabled = atoi(joined.c_str());
    r.override = joined.substr(joined.find('|') + 1);
    return r;
  }
  void Interface(int64_t did, int index, int hc) {
    Db().Run("INSERT INTO nrvn_s_device_interface (did, if_index, ifname, mac_address, if_type, admin_status, "
             "oper_status, if_alias, speed_bps, hc_counters) VALUES (" + std::to_string(did) + ", " +
             std::to_string(index) + ", 'eth" + std::to_string(index) + "', '', 'ethernetCsmacd', 'up', 'up', '', "
             "1000000000, " + std::to_string(hc) + ")");
  }
};

TEST_P(DeviceInterfacesApi, ApplySwitchesCountersCreatesUtilisationAndRefusesAForeignOverride) {
  const std::string mid = SignIn("mid");
  const int64_t did = Db().AddDevice("sw", "10.2.2.2");
  const std::string d = std::to_string(did);
  for (const char* code : {"if_in_octets", "if_out_octets", "if_hc_in_octets", "if_hc_out_octets", "if_oper_status"})
    Db().AddSensor(did, Db().AddType("snmp", code, code), 60);
  Db().AddType("snmp", "if_in_util", "Traffic in");
  Db().AddType("snmp", "if_out_util", "Traffic out");
  Interface(did, 2, 1);
  Interface(did, 3, 1);
  Interface(did, 4, 0);
  EXPECT_EQ("{\"ok\":true,\"applied\":7,\"hc\":true,\"selected\":2}",
            Post("/api/device/interfaces/apply", mid, "did=" + d + "&instances=2,abc,0,-3,2").body);
  EXPECT_EQ(1, SensorOf(did, "if_hc_in_octets").enabled);
  EXPECT_EQ(0, SensorOf(did, "if_in_octets").enabled);
  EXPECT_EQ("{\"instances\":\"2,2\",\"oid\":\"1.3.6.1.2.1.31.1.1.1.6\"}", SensorOf(did, "if_in_util").override);
  EXPECT_EQ("{\"instances\":\"2,2\",\"oid\":\"1.3.6.1.2.1.31.1.1.1.10\"}", SensorOf(did, "if_out_util").override);
  EXPECT_EQ(1, SensorOf(did, "if_out_util").enabled);
  EXPECT_EQ("applied interface selection: 7 sensors, 2 interfaces selected",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='device.update' AND entity_id='" + d + "'"));
  // One chosen interface without 64-bit counters switches everything back;
  // so does one never scanned.
  for (const char* chosen : {"3,4", "3,9"}) {
    EXPECT_EQ("{\"ok\":true,\"applied\":7,\"hc\":false,\"selected\":2}",
              Post("/api/device/interfaces/apply", mid, "did=" + d + "&instances=" + chosen).body);
    EXPECT_EQ(0, SensorOf(did, "if_hc_out_octets").enabled);
    EXPECT_EQ(1, SensorOf(did, "if_out_octets").enabled);
    EXPECT_EQ(std::string("{\"instances\":\"") + chosen + "\"}", SensorOf(did, "if_in_util").override);
  }
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON "
                           "pd.pid=dp.pid WHERE dp.did=" + d + " AND pd.code='if_in_util'"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_instances\",\"message\":\"No interface was chosen.\"}",
            Post("/api/device/interfaces/apply", mid, "did=" + d + "&instances=0,x").body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Post("/api/device/interfaces/apply", mid, "instances=1").body);
  // A foreign override blocks the apply; nothing is created or changed.
  const int64_t other = Db().AddDevice("other", "10.2.2.3");
  const int64_t dpid = Db().AddSensor(other, Db().Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='if_in_octets'"), 60);
  Db().Run("UPDATE nrvn_s_device_parameter SET collection_config_override='instances=1' WHERE dpid=" +
           std::to_string(dpid));
  const std::string refused = Post("/api/device/interfaces/apply", mid, "did=" + std::to_string(other) + "&instances=1").body;
  EXPECT_EQ("{\"ok\":false,\"error\":\"override_not_json\",\"message\":\"Nothing was saved: the sensor \\\"if_in_octets\\\" "
            "(id " + std::to_string(dpid) + ") has a per-device override that is not in Norvane's JSON form, and "
            "Norvane does not overwrite it (the selection would lose it). Clear that sensor's "
            "collection_config_override and try again.\"}",
            refused);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(other)));
  EXPECT_EQ(403, Post("/api/device/interfaces/apply", SignIn("junior"), "did=" + d + "&instances=1").status);
}

TEST_P(DeviceInterfacesApi, ScanListsTheAgentsInterfacesWithTheSelection) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  device_.SetLocalProbe(&Probe(env.community.c_str()));
  SetInterfaceScanPort(env.port);
  const std::string mid = SignIn("mid");
  const int64_t did = Db().AddDevice("agent", "127.0.0.1");
  const std::string d = std::to_string(did);
  const int64_t util = Db().AddSensor(did, Db().AddType("snmp", "if_in_util", "Traffic in"), 60);
  Db().Run("UPDATE nrvn_s_device_parameter SET collection_config_override='{\"instances\":\"1\"}' WHERE dpid=" +
           std::to_string(util));
  const std::string body = Get("/api/device/interfaces?did=" + d, mid).body;
  EXPECT_EQ(0u, body.find("{\"ok\":true,\"source\":\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"selected_any\":true,\"interfaces\":[{\"if_index\":1,\"name\":\"lo\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"oper\":\"up\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"selected\":true}")) << body;
  EXPECT_GE(Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_interface WHERE did=" + d), 1);
  const int64_t bare = Db().AddDevice("bare", "");
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_address\",\"message\":\"This device has no address to ask.\"}",
            Get("/api/device/interfaces?did=" + std::to_string(bare), mid).body);
}

NV_ENGINE_DIALECTS(DeviceInterfacesApi);

}  // namespace
