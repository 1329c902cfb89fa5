// The SNMP walk with MIB names against the snmpd test agent, over a real
// server and the product database on SQLite and MariaDB: the row limits, the
// truncation flag, the poll engine's default community for a device without
// a credential, and an enumeration named from the product database's MIB
// rows.
#include <gtest/gtest.h>

#include <string>

#include "collect/settings/flat_json.h"
#include "mibs/server/mib_server_tables.h"
#include "pages/device/device_snmp_walk_api.h"
#include "tests/pages/device_console_fixture.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using pagestest::DeviceConsole;

class DeviceSnmpWalk : public DeviceConsole {
 protected:
  void TearDown() override {
    SetSnmpWalkPort(0);
    DeviceConsole::TearDown();
  }
  static int Count(const std::string& body) { return atoi(JsonFieldGet(body, "count", "-1").c_str()); }
};

TEST(SnmpWalkRowLimit, DefaultsAndTheCeiling) {
  EXPECT_EQ(200, SnmpWalkRowLimit(nullptr));
  EXPECT_EQ(200, SnmpWalkRowLimit("0"));
  EXPECT_EQ(200, SnmpWalkRowLimit("x"));
  EXPECT_EQ(200, SnmpWalkRowLimit("-4"));
  EXPECT_EQ(1, SnmpWalkRowLimit("1"));
  EXPECT_EQ(500, SnmpWalkRowLimit("500"));
  EXPECT_EQ(500, SnmpWalkRowLimit("9999"));
}

TEST_P(DeviceSnmpWalk, LimitsTruncationDefaultCommunityAndEnumerationNames) {
  snmptest::AgentEnv env;
  NV_REQUIRE_SNMPD(env);
  device_.SetLocalProbe(&Probe(env.community.c_str()));
  SetSnmpWalkPort(env.port);
  ASSERT_EQ(0, MibServerTables(Db().Db()));
  Db().Run("INSERT INTO nrvn_s_mib_object (oid, name, module, is_column, syntax, description, enums, base_type) "
           "VALUES ('1.3.6.1.2.1.2.2.1.8', 'ifOperStatus', 'IF-MIB', 1, 'INTEGER', '', '1=up;2=down', 'INTEGER')");
  const std::string mid = SignIn("mid");
  const int64_t did = Db().AddDevice("agent", "127.0.0.1");
  const std::string base = "/api/device/snmp/walk?did=" + std::to_string(did) + "&root=1.3.6.1";
  for (const auto& [max, expect] : {std::pair<const char*, int>{"0", 200}, {"x", 200}, {"9999", 500}, {"7", 7}}) {
    const nv_http_reply_t r = Get(base + "&max=" + max, mid);
    ASSERT_EQ(200, r.status);
    EXPECT_EQ(expect, Count(r.body)) << max << " " << r.body.substr(0, 300);
    EXPECT_EQ(0u, r.body.find("{\"ok\":true,\"source\":")) << r.body.substr(0, 300);
    EXPECT_NE(std::string::npos, r.body.find("\"root\":\"1.3.6.1\",\"count\":" + std::to_string(expect) +
                                             ",\"truncated\":true,\"rows\":[{\"oid\":\"1.3.6.1.2.1.1.1.0\","
                                             "\"name\":\"sysDescr\",\"instance\":\"0\""))
        << r.body.substr(0, 400);
  }
  // Without a credential the walk uses the poll engine's community and says so.
  const nv_http_reply_t ifs = Get("/api/device/snmp/walk?did=" + std::to_string(did) + "&root=1.3.6.1.2.1.2", mid);
  const std::string source = JsonFieldGet(ifs.body, "source", "");
  EXPECT_NE(std::string::npos, source.find("default")) << source;
  EXPECT_NE(std::string::npos,
            ifs.body.find("{\"oid\":\"1.3.6.1.2.1.2.2.1.8.1\",\"name\":\"ifOperStatus\",\"instance\":\"1\","
                          "\"col\":true,\"value\":\"up(1)\",\"type\":\"INTEGER\"}"))
      << ifs.body.substr(0, 2000);
  EXPECT_NE(std::string::npos, ifs.body.find("\"truncated\":false")) << ifs.body.substr(0, 200);
  // Refusals.
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
            "again.\"}",
            Get("/api/device/snmp/walk?did=0", mid).body);
  const int64_t bare = Db().AddDevice("bare", "");
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_address\",\"message\":\"This device has no address to ask.\"}",
            Get("/api/device/snmp/walk?did=" + std::to_string(bare), mid).body);
}

NV_ENGINE_DIALECTS(DeviceSnmpWalk);

}  // namespace
