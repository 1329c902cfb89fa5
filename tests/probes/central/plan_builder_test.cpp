// A remote probe's plan built from one fixture of devices, sensors,
// overrides, vantages, central-only methods and credentials, checked after
// an encode and decode of the envelope that carries it; the joined build
// held to the per-sensor build; on SQLite and on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "probes/central/plans/plan_builder.h"
#include "probes/link/plan_spec.h"
#include "probes/link/probe_envelope.h"
#include "service/buffer/string_buffer.h"
#include "service/config/sealed_value_key.h"
#include "tests/probes/central/plan_test_db.h"

using centraltest::Logged;

namespace {

// What a decoded plan holds, as text: one line per device and sensor, the
// spec texts read back and written again.
std::string Describe(const config_push_t& plan) {
  std::string out = "v" + std::to_string(plan.version) + (plan.paused ? " paused" : "") + "\n";
  if (plan.flow)
    out += "flow " + std::to_string(plan.flow->enable) + " " + std::to_string(plan.flow->netflow_port) + " " +
           std::to_string(plan.flow->sflow_port) + " " + std::to_string(plan.flow->period_s) + " " +
           std::to_string(plan.flow->top_n) + " " + std::to_string(plan.flow->ship_raw) + "\n";
  for (pb_size_t i = 0; i < plan.scopes_count; ++i) out += std::string("scope ") + plan.scopes[i].value + "\n";
  for (pb_size_t i = 0; i < plan.devices_count; ++i) {
    const plan_device_t& d = plan.devices[i];
    out += std::string("device ") + d.guid + " " + (d.address ? d.address : "") + "\n";
    for (pb_size_t k = 0; k < d.sensors_count; ++k) {
      const plan_sensor_t& s = d.sensors[k];
      CollectJob job;
      const int usable = PlanSpecRead(s.spec ? s.spec : "", &job);
      out += std::string(" ") + s.code + " " + std::to_string(s.interval_s) + " " + std::to_string(s.reserved_3) +
             (s.series_id != 0 ? " series=" + std::to_string(s.series_id) : std::string()) +
             " usable=" + std::to_string(usable) + " [" + PlanSpecWrite(job) + "]\n";
    }
  }
  return out;
}

// The plan through the wire: encoded in an envelope and decoded again.
std::string ThroughTheWire(config_push_t* plan) {
  probe_envelope_t envelope;
  memset(&envelope, 0, sizeof envelope);
  envelope.protocol = 1;
  envelope.which_body = probe_envelope_t_config_push_tag;
  envelope.body.config_push = plan;
  CStringBuffer bytes;
  if (EncodeEnvelope(&envelope, &bytes) != 0) return "<not encoded>";
  probe_envelope_t decoded;
  if (DecodeEnvelope(bytes.Data(), bytes.Length(), &decoded) != 0) return "<not decoded>";
  std::string out = decoded.which_body == probe_envelope_t_config_push_tag && decoded.body.config_push
                        ? Describe(*decoded.body.config_push)
                        : "<no plan>";
  ReleaseEnvelope(&decoded);
  return out;
}

class PlanBuilder : public centraltest::PlanDb {
 protected:
  void SetUp() override {
    PlanDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uint8_t key[kCredentialKeyBytes];
    memset(key, 7, sizeof key);
    CredentialKeySet(key);
    ForgetPlanLogMemoryForTest();
    // Methods and sensor types of the test's own.
    const char* methods[][2] = {{"901", "snmp"}, {"902", "icmp"}, {"903", "http"},
                                {"904", "push"}, {"905", "composite"}, {"906", "ssh"}};
    for (const auto& m : methods)
      Exec(std::string("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) "
                       "VALUES (") +
           m[0] + ", '" + m[1] + "', 'm', 0, '" + m[1] + "', 1)");
    struct Type {
      int pid, mid, interval;
      const char* code;
      const char* cfg;
    } types[] = {{9001, 901, 120, "t_snmp", "unit=%"}, {9002, 902, 0, "t_icmp", ""},
                 {9003, 903, 300, "t_http", "path=/a=b"}, {9004, 904, 60, "t_push", ""},
                 {9005, 905, 60, "t_composite", ""},     {9006, 906, 60, "t_ssh", "cmd=uptime"}};
    for (const Type& t : types)
      Exec("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, default_poll_interval, "
           "collection_config) VALUES (" +
           N(t.pid) + ", '" + t.code + "', 'p', " + N(t.mid) + ", 'number', 0, " + N(t.interval) + ", '" + t.cfg +
           "')");
    Exec("INSERT INTO nrvn_s_parameter_snmp (pid, oid, snmp_index, is_walk, max_repetitions) VALUES (9001, "
         "'1.3.6.1.2.1.25.3.3.1.2', '', 1, 20)");
    AddProbe(3, ", flow_period_s, flow_topn, flow_enable, flow_nf_port", ", -5, 0, 1, 9995");
    AddProbe(4, ", paused", ", 1");
    AddProbe(5);
    // Device 20 (probe 3): A own, B vantage 4, C vantage 3, D an added
    // vantage of A on probe 3, E disabled.
    AddDevice(20, 3);
    AddSensor(201, 20, 9001);                              // A
    AddSensor(202, 20, 9002, 4);                           // B
    AddSensor(203, 20, 9003, 3, 0, 1, 0, R"({"port":"8443"})");  // C
    AddSensor(204, 20, 9001, 3, 201);                      // D
    AddSensor(205, 20, 9002, 0, 0, 0);                     // E
    // Device 21 (probe 3), not monitored.
    AddDevice(21, 3, 0);
    AddSensor(211, 21, 9001, 3);
    // Device 22 (probe 3): only central-only methods.
    AddDevice(22, 3);
    AddSensor(221, 22, 9004);
    AddSensor(222, 22, 9005);
    // Device 23 (probe 3): ssh with a device credential, snmp with the
    // global community, an unknown type.
    AddDevice(23, 3, 1, "host-23.example");
    AddSensor(231, 23, 9006, 0, 0, 1, 90);
    AddSensor(232, 23, 9001, 0, 0, 1, 0, R"({"port":"1161","scale":"2","moid":"x;y"})");
    AddSensor(233, 23, 8888);
    // Device 24 (probe 3): http with an API credential.
    AddDevice(24, 3);
    AddSensor(241, 24, 9003);
    ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db(), 20, "community-of-20-secret"));
    ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(db(), "global-community-secret"));
    UserCredential ssh;
    ssh.user = "root";
    ssh.password = "ssh-password-secret";
    ASSERT_EQ(0, SshCredentialSave(db(), 23, ssh));
    ApiCredential api;
    api.key = "token-id";
    api.secret = "api-token-secret";
    ASSERT_EQ(0, ApiCredentialSave(db(), "http", 24, api));
    Exec("INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) VALUES (3, 'cidr', "
         "'10.1.0.0/16', 'ipv4', 1), (3, 'cidr', '', 'ipv4', 1), (3, 'cidr', '10.2.0.0/16', 'ipv4', 0)");
  }
  void TearDown() override {
    SetPlanCredentialFailureForTest(0);
    CredentialKeyWipe();
    PlanDb::TearDown();
  }
  // Builds with fn and describes the decoded plan; *result gets fn's answer.
  std::string Built(int (*fn)(config_push_t*, CDBU*, int64_t, uint64_t), int64_t pbid, uint64_t version,
                    int* result, std::string* log = nullptr) {
    config_push_t plan;
    std::string described;
    const std::string logged = Logged([&] {
      *result = fn(&plan, db(), pbid, version);
      described = ThroughTheWire(&plan);
      FreeProbePlan(&plan);
    });
    if (log) *log = logged;
    config_push_t zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, memcmp(&zero, &plan, sizeof plan));
    return described;
  }
};

const char kProbe3Plan[] =
    "v7\n"
    "flow 1 9995 6343 60 10 0\n"
    "scope 10.1.0.0/16\n"
    "device dev-20 10.0.1.20\n"
    " t_snmp 120 0 usable=0 [address=10.0.1.20\ncode=t_snmp\nmethod=snmp\nkind=snmp\noid=1.3.6.1.2.1.25.3.3.1.2\n"
    "walk=1\nmaxrep=20\ncommunity=community-of-20-secret\ncfg=unit=%\n]\n"
    " t_http 300 0 usable=0 [address=10.0.1.20\ncode=t_http\nmethod=http\nkind=http\ncfg=port=8443;path=/a=b\n]\n"
    "device dev-23 host-23.example\n"
    " t_ssh 90 0 usable=0 [address=host-23.example\ncode=t_ssh\nmethod=ssh\nkind=ssh\nssh_user=root\n"
    "ssh_pass=ssh-password-secret\ncfg=cmd=uptime\n]\n"
    " t_snmp 120 0 usable=0 [address=host-23.example\ncode=t_snmp\nmethod=snmp\nkind=snmp\n"
    "oid=1.3.6.1.2.1.25.3.3.1.2\nwalk=1\nmaxrep=20\ncommunity=global-community-secret\n"
    "cfg=scale=2;port=1161;unit=%\n]\n"
    "device dev-24 10.0.1.24\n"
    " t_http 300 0 usable=0 [address=10.0.1.24\ncode=t_http\nmethod=http\nkind=http\ncloud_key=token-id\n"
    "cloud_secret=api-token-secret\ncfg=path=/a=b\n]\n";

TEST_P(PlanBuilder, EachProbeGetsItsDevicesSensorsScopesAndSettings) {
  int rc = 0;
  std::string log;
  const std::string probe3 = Built(BuildProbePlan, 3, 7, &rc, &log);
  EXPECT_EQ(3, rc);
  EXPECT_EQ(kProbe3Plan, probe3);
  EXPECT_NE(std::string::npos,
            log.find("[probe] plan for pbid 3: sensor 204 is an added vantage of sensor 201, which this probe already "
                     "polls as the device's own; only the device's own sensor is shipped\n"))
      << log;
  // Logged once per process.
  Built(BuildProbePlan, 3, 8, &rc, &log);
  EXPECT_EQ(std::string::npos, log.find("added vantage")) << log;
  // No secret of the fixture reaches the log.
  for (const char* secret : {"community-of-20-secret", "global-community-secret", "ssh-password-secret",
                             "api-token-secret"})
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;

  // Probe 4: the device with B alone (a vantage), paused, flow defaults;
  // the interval 0 with no type default is 60.
  EXPECT_EQ("v2 paused\nflow 0 2055 6343 60 10 0\ndevice dev-20 10.0.1.20\n"
            " t_icmp 60 0 usable=0 [address=10.0.1.20\ncode=t_icmp\nmethod=icmp\nkind=icmp\n]\n",
            Built(BuildProbePlan, 4, 2, &rc));
  EXPECT_EQ(1, rc);
  // A probe without devices still gets its version, flow and paused flag.
  EXPECT_EQ("v5\nflow 0 2055 6343 60 10 0\n", Built(BuildProbePlan, 5, 5, &rc));
  EXPECT_EQ(0, rc);
  // An unknown probe: no flow settings, not paused.
  EXPECT_EQ("v1\n", Built(BuildProbePlan, 77, 1, &rc));
  EXPECT_EQ(0, rc);
  config_push_t plan;
  EXPECT_EQ(1, BuildProbePlan(nullptr, db(), 3, 1));
  EXPECT_EQ(1, BuildProbePlan(&plan, nullptr, 3, 1));
}

TEST_P(PlanBuilder, JoinedBuildEqualsThePerSensorBuild) {
  // More of everything: a second probe-3 device with overrides and its own
  // credential, a vantage on another probe's device.
  AddDevice(25, 4);
  AddSensor(251, 25, 9001, 3, 0, 1, 30, R"({"port":"162"})");
  AddSensor(252, 25, 9006, 3);
  AddSensor(253, 25, 9001);
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db(), 25, "community-of-25-secret"));
  for (int64_t pbid : {3, 4, 5, 77}) {
    SCOPED_TRACE(pbid);
    int joined = 0, perSensor = 0;
    const std::string a = Built(BuildProbePlan, pbid, 9, &joined);
    const std::string b = Built(BuildProbePlanPerSensor, pbid, 9, &perSensor);
    EXPECT_EQ(b, a);
    EXPECT_EQ(perSensor, joined);
  }
  int rc = 0;
  EXPECT_NE(std::string::npos, Built(BuildProbePlan, 3, 9, &rc).find("device dev-25 10.0.1.25\n t_snmp 30 0"));
  EXPECT_EQ(4, rc);
}

// A definition on a device three times (ports as provisioning sets them)
// and a vantage copy of the second on another probe: the sensor made first
// keeps the code's series (no series id), each other one is shipped with
// the id of its own series, the copy with its primary's, by both builds.
TEST_P(PlanBuilder, EachSensorOfADefinitionOnADeviceIsShippedWithItsSeriesId) {
  AddDevice(26, 3);
  AddSensor(261, 26, 9001);
  AddSensor(262, 26, 9001, 0, 0, 1, 0, R"({"port":"1162"})");
  AddSensor(263, 26, 9001, 0, 0, 1, 0, R"({"port":"1163"})");
  AddSensor(264, 26, 9001, 5, 262);
  for (auto* build : {BuildProbePlan, BuildProbePlanPerSensor}) {
    int rc = 0;
    const std::string probe3 = Built(build, 3, 9, &rc);
    const size_t at = probe3.find("device dev-26 ");
    ASSERT_NE(std::string::npos, at) << probe3;
    std::vector<std::string> items;
    const size_t end = probe3.find("\ndevice", at + 1);
    for (size_t line = probe3.find("\n t_snmp ", at); line != std::string::npos && line < end;
         line = probe3.find("\n t_snmp ", line + 1))
      items.push_back(probe3.substr(line + 2, probe3.find(" usable=", line) - line - 2));
    EXPECT_EQ((std::vector<std::string>{"t_snmp 120 0", "t_snmp 120 0 series=262", "t_snmp 120 0 series=263"}), items)
        << probe3;
    const std::string probe5 = Built(build, 5, 9, &rc);
    EXPECT_NE(std::string::npos, probe5.find("device dev-26 10.0.1.26\n t_snmp 120 0 series=262 usable=0")) << probe5;
  }
}

TEST_P(PlanBuilder, AFailedReadGivesNoPlanAtAll) {
  // The credentials of the last device of probe 3 cannot be read.
  SetPlanCredentialFailureForTest(24);
  for (auto fn : {BuildProbePlan, BuildProbePlanPerSensor}) {
    int rc = 0;
    std::string log;
    EXPECT_EQ("v0\n", Built(fn, 3, 7, &rc, &log));
    EXPECT_EQ(-1, rc);
    EXPECT_NE(std::string::npos,
              log.find("[db] probe plan for pbid 3 NOT built: a device's credentials could not be read ("))
        << log;
  }
  SetPlanCredentialFailureForTest(0);
  // A closed connection: the devices cannot be read.
  std::unique_ptr<CDBU> closed = Reconnect();
  closed->DisconnectFromDBServer();
  config_push_t plan;
  std::string log = Logged([&] { EXPECT_EQ(-1, BuildProbePlan(&plan, closed.get(), 3, 7)); });
  EXPECT_NE(std::string::npos, log.find("[db] probe plan for pbid 3 NOT built: the probe's devices could not be read"))
      << log;
  EXPECT_EQ(0, plan.devices_count);
  EXPECT_EQ(nullptr, plan.flow);
}

TEST_P(PlanBuilder, PlanBeyondSixteenBitCountsIsRefused) {
  if (Dialect() == CDBU::kMysql) Exec("SET SESSION max_recursive_iterations=100000");
  const std::string value =
      Dialect() == CDBU::kMysql ? "CONCAT('10.', n, '.0.0/16')" : "'10.' || n || '.0.0/16'";
  Exec("INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) WITH RECURSIVE "
       "s(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM s WHERE n < 65536) SELECT 5, 'cidr', " +
       value + ", 'ipv4', 1 FROM s");
  int rc = 0;
  std::string log;
  EXPECT_EQ("v0\n", Built(BuildProbePlan, 5, 3, &rc, &log));
  EXPECT_EQ(-1, rc);
  EXPECT_NE(std::string::npos,
            log.find("[probe] plan v3 for pbid 5 NOT built: it is too large (0 device(s), 0 sensor item(s) on one "
                     "device, 65536 scope(s); at most 65,535 each) -- split the devices over more probes\n"))
      << log;
  Built(BuildProbePlan, 5, 3, &rc, &log);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(std::string::npos, log.find("too large")) << "logged once per version";
  Exec("DELETE FROM nrvn_s_probe_scope WHERE pbid=5 AND scope_value='10.1.0.0/16'");
  config_push_t plan;
  Logged([&] { rc = BuildProbePlan(&plan, db(), 5, 4); });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(65535, plan.scopes_count);
  FreeProbePlan(&plan);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PlanBuilder, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

}  // namespace
