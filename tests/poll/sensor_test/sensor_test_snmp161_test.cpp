// The sensor test of an SNMP sensor against snmpd on 127.0.0.1:161: snmpd
// and this test program run again inside a loopback-only network namespace
// the test makes (nothing reaches the host's port 161), on a SQLite product
// database with the built-in catalog. The right community and an SHA+AES
// user give a value; a wrong community gives the diagnosis "no_response".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "collect/collector_registry.h"
#include "inventory/credentials/snmp_credential.h"
#include "poll/sensor_test/sensor_test.h"
#include "protocols/snmp/snmp_collector.h"
#include "service/config/sealed_value_key.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

const char* kInner = "NV_SENSOR_TEST_PORT161_INNER";

void InnerTests() {
  provtest::CSeededDb seeded(CDBU::kSqlite);
  CDBU* db = seeded.get();
  ASSERT_NE(nullptr, db);
  uint8_t key[kCredentialKeyBytes];
  memset(key, 0x61, sizeof key);
  CredentialKeySet(key);
  int64_t pid = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(db, "SELECT pid FROM nrvn_s_parameter_def WHERE code='sysuptime'", &pid));
  auto device = [&](const std::string& name) {
    const std::string sql =
        "INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id, tree_sequence, node_kind, sys_object_id) VALUES ('g-" +
        name + "', '" + name + "', '127.0.0.1', 'monitored', 1, 0, 0, 0, 'device', '1.3.6.1.4.1.8072.3.2.10')";
    int64_t did = 0;
    EXPECT_GE(db->Insert(sql.c_str(), -1, &did), 1) << db->LastErrorText();
    return did;
  };
  SnmpPollSettings snmp;
  snmp.timeoutMs = 500;
  CCollectorRegistry registry;
  registry.RegisterCollector("snmp", CollectSnmp, &snmp, 0);
  SensorTestEnv env;
  env.db = db;
  env.dispatch = RunCollector;
  env.dispatchContext = &registry;
  env.snmpTimeoutMs = 500;

  const int64_t v2 = device("v2c");
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db, v2, "nv161full"));
  SensorTestResult r;
  EXPECT_EQ(0, TestSensor(env, v2, pid, &r, 0));
  EXPECT_TRUE(r.ok) << r.outcome << " " << r.message;
  EXPECT_GT(r.first_value, 0);
  EXPECT_EQ("centiseconds", r.unit);

  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db, v2, "nv161-wrong"));
  EXPECT_EQ(0, TestSensor(env, v2, pid, &r, 0));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("no_response", r.message);
  EXPECT_EQ("diag", r.outcome);
  EXPECT_FALSE(r.detail.empty());

  const int64_t v3 = device("v3");
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(
                   db, v3, FiveStringRecord{"nv161", "SHA", "nv161-pass-phrase", "AES", "nv161-pass-phrase"}));
  EXPECT_EQ(0, TestSensor(env, v3, pid, &r, 0));
  EXPECT_TRUE(r.ok) << r.outcome << " " << r.message;
  EXPECT_GT(r.first_value, 0);
  CredentialKeyWipe();
}

TEST(SensorTestPort161, SnmpSensorsAreTestedAgainstAnAgentOnTheDefaultPort) {
  if (getenv(kInner)) {
    InnerTests();
    return;
  }
  const bool haveSnmpd = system("command -v snmpd >/dev/null 2>&1") == 0;
  const bool canUnshare = system("unshare -n true >/dev/null 2>&1") == 0;
  if (!haveSnmpd || !canUnshare) {
    if (dbtest::InCi()) FAIL() << "snmpd or unshare -n is not available under CI";
    GTEST_SKIP() << "needs snmpd and unshare -n";
  }
  char tmpl[] = "/tmp/nv-sensortest161.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  std::filesystem::create_directory(dir / "persist");
  {
    std::ofstream conf(dir / "snmpd.conf");
    conf << "agentaddress udp:127.0.0.1:161\nview all included .1\nrocommunity nv161full default -V all\n"
            "createUser nv161 SHA \"nv161-pass-phrase\" AES \"nv161-pass-phrase\"\nrouser nv161 priv\n";
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string d = dir.string();
  {
    std::ofstream run(dir / "run.sh");
    run << "ip link set lo up && SNMP_PERSISTENT_DIR=" << d << "/persist snmpd -f -C -c " << d << "/snmpd.conf -Lf "
        << d << "/log & pid=$!; i=0; while [ $i -lt 50 ] && ! snmpget -v2c -c nv161full -t 0.2 -r 0 127.0.0.1 "
        << ".1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; do i=$((i+1)); sleep 0.1; done; " << kInner << "=1 '" << self
        << "' --gtest_filter=SensorTestPort161.* >" << d << "/inner 2>&1; rc=$?; kill $pid; wait $pid; exit $rc\n";
  }
  const int rc = system(("timeout 120 unshare -n sh " + d + "/run.sh").c_str());
  std::ifstream inner(dir / "inner");
  const std::string output((std::istreambuf_iterator<char>(inner)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

}  // namespace
