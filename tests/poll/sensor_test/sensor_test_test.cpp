// The on-demand sensor test on SQLite and MariaDB with scripted collectors:
// the budget, the job it builds (interval, overrides, instances), the
// outcome words of local and remote tests, database failures, and the
// second WMI attempt.
#include <gtest/gtest.h>

#include <cstring>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collector_registry.h"
#include "collect/nv_reading.h"
#include "inventory/credentials/api_credential.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "poll/sensor_test/sensor_test.h"
#include "protocols/wmi/wmi_collector.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "protocols/wmi/wmi_thread_state.h"
#include "service/config/sealed_value_key.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

// A collector that records its job and answers as scripted.
struct FakeCollector {
  int rc = 0;
  std::vector<nv_reading_t> readings;
  CollectNote note;
  std::string wmiError;
  int calls = 0;
  CollectJob job;
  int64_t remainingMs = -1;
};

nv_reading_t Reading(const std::string& instance, double value, const std::string& label = "") {
  nv_reading_t r;
  r.instance = instance;
  r.label = label;
  r.value = value;
  return r;
}

int Fake(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* f = static_cast<FakeCollector*>(context);
  ++f->calls;
  f->job = job;
  f->remainingMs = CollectRemainingMs();
  *readings = f->readings;
  if (f->note.code || !f->note.reason.empty() || !f->note.missing_instances.empty()) f->note.Publish();
  if (!f->wmiError.empty()) ThreadWmiOutcome().text = f->wmiError;
  return f->rc;
}

// The remote side as a test scripts it.
struct FakeRemote {
  int64_t probe = 0;
  int rc = -3;
  std::vector<nv_reading_t> readings;
  std::string reason;
  int judged = 0;
};
FakeRemote g_remote;

int Router(void*, const CollectJob&, std::vector<nv_reading_t>*) { return -1; }
int64_t ProbeOf(void*, int64_t) { return g_remote.probe; }
int Judge(void*, const CollectJob&, std::vector<nv_reading_t>* readings) {
  ++g_remote.judged;
  *readings = g_remote.readings;
  if (!g_remote.reason.empty()) {
    CollectNote n;
    n.code = CollectNote::kFailed;
    n.reason = g_remote.reason;
    n.remote = 1;
    n.Publish();
  }
  return g_remote.rc;
}
int64_t MaxAge(void*, const CollectJob&) { return 901; }
bool RunsOnProbe(const std::string& method, int64_t pbid, int64_t place) {
  return pbid > 0 && pbid != place && method != "expr";
}

TEST(SensorTestBudget, TwiceTheIntervalWithinItsBounds) {
  struct Case {
    int32_t interval;
    int64_t budget;
  } cases[] = {{30, 60000}, {0, 120000}, {-5, 120000}, {300, 120000}, {60, 120000}, {1, 2000}, {45, 90000}};
  for (const Case& c : cases) EXPECT_EQ(c.budget, SensorTestBudgetMs(c.interval)) << c.interval;
}

class SensorTestDb : public provtest::ProvisioningDb {
 protected:
  void SetUp() override {
    provtest::ProvisioningDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    registry_.RegisterCollector("icmp", Fake, &icmp_, 0);
    registry_.RegisterCollector("wmi", Fake, &wmi_, 0);
    registry_.RegisterCollector("llm", Fake, &llm_, 0);
    env_.db = db();
    env_.dispatch = RunCollector;
    env_.dispatchContext = &registry_;
    g_remote = FakeRemote();
    SetSensorTestRemote(SensorTestRemote());
  }
  void TearDown() override {
    SetSensorTestRemote(SensorTestRemote());
    provtest::ProvisioningDb::TearDown();
  }
  void InstallRemote() {
    SensorTestRemote remote;
    remote.router = Router;
    remote.probeOfDevice = ProbeOf;
    remote.judge = Judge;
    remote.maxAgeS = MaxAge;
    remote.runsOnProbe = RunsOnProbe;
    SetSensorTestRemote(remote);
    env_.dispatch = Router;
    env_.dispatchContext = nullptr;
  }
  SensorTestResult Test(int64_t did, const std::string& code, int64_t dpid = 0) {
    SensorTestResult r;
    EXPECT_EQ(0, TestSensor(env_, did, Pid(code), &r, dpid));
    return r;
  }
  CCollectorRegistry registry_;
  FakeCollector icmp_, wmi_, llm_;
  SensorTestEnv env_;
};

TEST_P(SensorTestDb, ALocalTestCollectsOnceWithinItsBudget) {
  const int64_t did = AddDevice("host");
  icmp_.readings = {Reading("", 12.5, "avg")};
  // No row: the definition's interval (60 s) gives 120 s.
  SensorTestResult r = Test(did, "icmp_rtt");
  EXPECT_TRUE(r.read);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.has_readings);
  EXPECT_EQ(1, r.count);
  EXPECT_DOUBLE_EQ(12.5, r.first_value);
  EXPECT_EQ("avg", r.first_label);
  EXPECT_EQ("icmp", r.method);
  EXPECT_EQ("ms", r.unit);
  EXPECT_EQ("", r.outcome);
  EXPECT_EQ(60, r.interval_s);
  EXPECT_EQ(1, icmp_.calls);
  EXPECT_EQ("10.0.0.1", icmp_.job.address);
  EXPECT_EQ("metric=rtt_avg", icmp_.job.cfg);
  EXPECT_GT(icmp_.remainingMs, 60000);
  EXPECT_LE(icmp_.remainingMs, 120000);
  EXPECT_EQ(-1, CollectRemainingMs());  // the context ended with the test
  // A row polled every 30 s: 60 s.
  AddSensor(did, Pid("icmp_rtt"), 0, "", 30);
  r = Test(did, "icmp_rtt");
  EXPECT_EQ(30, r.interval_s);
  EXPECT_GT(icmp_.remainingMs, 30000);
  EXPECT_LE(icmp_.remainingMs, 60000);
}

TEST_P(SensorTestDb, ALanguageModelTestIsSentTheDevicesHttpCredential) {
  uint8_t key[kCredentialKeyBytes];
  memset(key, 3, sizeof key);
  CredentialKeySet(key);
  const int64_t did = AddDevice("model");
  ApiCredential api;
  api.key = "ops";
  api.secret = "tok1";
  api.meta = "{\"kind\":\"bearer\"}";
  ASSERT_EQ(0, ApiCredentialSave(db(), "http", did, api));
  llm_.readings = {Reading("", 80)};
  const SensorTestResult r = Test(did, "llm_latency_ms");
  EXPECT_TRUE(r.ok) << r.outcome;
  ASSERT_EQ(1, llm_.calls);
  EXPECT_EQ("llm", llm_.job.method);
  EXPECT_EQ("tok1", llm_.job.cloud_secret);
  EXPECT_EQ("{\"kind\":\"bearer\"}", llm_.job.cloud_meta);
  Exec("DELETE FROM nrvn_s_credential");
  CredentialKeyWipe();
}

TEST_P(SensorTestDb, OverridesComeFirstAndOnlyTheWantedInstancesStay) {
  const int64_t did = AddDevice("host");
  const int64_t dpid = AddSensor(did, Pid("icmp_rtt"), 0,
                                 "{\"scale\":\"1e3\",\"offset\":\"x\",\"port\":\"8443\",\"wql\":\"a;b\","
                                 "\"instances\":\"eth0,,eth1\"}");
  icmp_.readings = {Reading("eth0", 1), Reading("eth2", 2), Reading("", 3), Reading("eth1", 4)};
  const SensorTestResult r = Test(did, "icmp_rtt", dpid);
  EXPECT_EQ("scale=1e3;port=8443;metric=rtt_avg", icmp_.job.cfg);  // "a;b" cannot sit in a settings text
  EXPECT_EQ(dpid, icmp_.job.dpid);
  EXPECT_EQ(3, r.count);
  EXPECT_DOUBLE_EQ(1000, r.first_value);
}

TEST_P(SensorTestDb, OutcomeWordsOfLocalTests) {
  const int64_t did = AddDevice("host");
  icmp_.rc = -1;
  EXPECT_EQ("no_data", Test(did, "icmp_rtt").outcome);
  const int64_t nowhere = AddDevice("nowhere", 0, "", "", "");
  SensorTestResult r = Test(nowhere, "icmp_rtt");
  EXPECT_EQ("no_address", r.outcome);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(-1, r.rc);
  // A row that is not this device's, and a definition that does not exist.
  r = Test(did, "icmp_rtt", 999999);
  EXPECT_EQ("not_found", r.outcome);
  EXPECT_FALSE(r.read);
  SensorTestResult missing;
  EXPECT_EQ(0, TestSensor(env_, did, 999999, &missing, 0));
  EXPECT_EQ("not_found", missing.outcome);
  // Values came back but a wanted instance did not.
  icmp_.rc = 0;
  icmp_.readings = {Reading("a", 1)};
  icmp_.note.missing_instances = {"a", "b", "c"};
  icmp_.note.missing_reasons = {"", "b gave no value", "c gave none"};
  const int64_t dpid = AddSensor(did, Pid("icmp_rtt"), 0, "{\"instances\":\"a,b\"}");
  r = Test(did, "icmp_rtt", dpid);
  EXPECT_EQ("partial", r.outcome);
  EXPECT_EQ(1, r.missing_count);
  EXPECT_EQ("b gave no value", r.missing_text);
  SensorTestResult none;
  EXPECT_EQ(-1, TestSensor(SensorTestEnv(), did, Pid("icmp_rtt"), &none, 0));
}

TEST_P(SensorTestDb, DatabaseFailuresEndTheTestWithASentence) {
  const int64_t did = AddDevice("host");
  const int64_t pid = Pid("icmp_rtt");
  Exec("ALTER TABLE nrvn_s_parameter_def RENAME TO nrvn_s_parameter_def_away");
  SensorTestResult r;
  const int rc = TestSensor(env_, did, pid, &r, 0);
  Exec("ALTER TABLE nrvn_s_parameter_def_away RENAME TO nrvn_s_parameter_def");
  EXPECT_EQ(0, rc);
  EXPECT_EQ("diag", r.outcome);
  EXPECT_EQ("The sensor's definition could not be read from the database, so nothing was tested. Try again.",
            r.message);
  icmp_.readings = {Reading("", 1)};
  Exec("ALTER TABLE nrvn_s_credential RENAME TO nrvn_s_credential_away");
  r = Test(did, "icmp_rtt");
  const SensorTestResult wmi = Test(did, "wmi_cpu");
  Exec("ALTER TABLE nrvn_s_credential_away RENAME TO nrvn_s_credential");
  EXPECT_EQ("", r.outcome);  // ping has no credential to read
  EXPECT_EQ("diag", wmi.outcome);
  EXPECT_EQ("The device's stored credentials could not be read from the database, so nothing was tested. Try again.",
            wmi.message);
  EXPECT_EQ(0, wmi_.calls);
}

// With the remote routing installed, a device this server polls is still
// collected through the dispatch, never judged from shipped results.
TEST_P(SensorTestDb, ALocalDeviceIsCollectedThroughTheRoutingDispatch) {
  InstallRemote();
  const int64_t did = AddDevice("local");
  g_remote = FakeRemote();
  g_remote.probe = 0;
  const SensorTestResult r = Test(did, "icmp_rtt");
  EXPECT_EQ(0, g_remote.judged);
  EXPECT_TRUE(r.read);
  EXPECT_EQ("", r.probe_name);
  EXPECT_EQ(std::string::npos, r.outcome.find("remote"));
}

TEST_P(SensorTestDb, RemoteSensorsAreAnsweredFromTheirProbe) {
  InstallRemote();
  const int64_t did = AddDevice("branch");
  Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (5, 'p-5', 'edge', 0, 'online')");
  g_remote.probe = 5;
  SensorTestResult r = Test(did, "icmp_rtt");
  EXPECT_EQ("remote_probe", r.outcome);
  EXPECT_EQ("edge", r.probe_name);
  EXPECT_EQ(0, g_remote.judged);
  AddSensor(did, Pid("icmp_rtt"));
  struct Case {
    int rc;
    const char* reason;
    const char* outcome;
  } cases[] = {{-1, "Not answered: the probe could not reach it", "remote_failed"},
               {0, "Not judged: nothing shipped", "remote_empty"},
               {-3, "", "remote_no_reading"}};
  for (const Case& c : cases) {
    g_remote.rc = c.rc;
    g_remote.reason = c.reason;
    r = Test(did, "icmp_rtt");
    EXPECT_EQ(c.outcome, r.outcome);
    EXPECT_EQ(c.reason, r.reason);
    EXPECT_EQ(901, r.max_age_s);
  }
  g_remote.rc = 0;
  g_remote.readings = {Reading("", 7)};
  r = Test(did, "icmp_rtt");
  EXPECT_TRUE(r.ok);
  EXPECT_DOUBLE_EQ(7, r.first_value);
  // An unreadable assignment ends the test.
  g_remote.probe = -1;
  r = Test(did, "icmp_rtt");
  EXPECT_EQ("diag", r.outcome);
  EXPECT_EQ("The device's probe assignment could not be read from the database, so nothing was tested. Try again.",
            r.message);
}

TEST_P(SensorTestDb, AFailedWmiTestTriesOnceMoreAndExplains) {
  const int64_t did = AddDevice("win", 0, "", "Windows 10");
  wmi_.rc = -1;
  wmi_.wmiError = "Access denied.";
  FakeCollector retry;
  retry.readings = {Reading("", 42)};
  env_.wmiRetry = Fake;
  env_.wmiRetryContext = &retry;
  const SensorTestResult r = Test(did, "wmi_cpu");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(0, r.count);  // the second attempt's values are not used
  EXPECT_EQ(1, retry.calls);
  EXPECT_EQ("wmi", r.message);
  EXPECT_EQ("The first attempt failed: Access denied. A second attempt answered - the target is reachable but slow or "
            "intermittent.",
            r.detail);
  EXPECT_EQ("diag", r.outcome);
}

TEST_P(SensorTestDb, WmiSensorsAreTestedThroughTheCollectorOverTheScriptedServer) {
  const int64_t did = AddDevice("win", 0, "", "Windows 10");
  WmiCollectorContext context;
  registry_.RegisterCollector("wmi", CollectWmi, &context, 0);
  wmiscript::CScriptedWmiServer server;
  wmiscript::Object os;
  os.properties.push_back({"FreePhysicalMemory", WmiVariant::Unsigned(VT_UI8, 524288), CIM_UINT64, {}});
  server.Instances("root\\cimv2", "Win32_OperatingSystem", {os});
  SensorTestResult r = Test(did, "wmi_mem_free");
  EXPECT_TRUE(r.ok) << r.outcome << " " << r.detail;
  EXPECT_DOUBLE_EQ(524288, r.first_value);
  // Refused: tried once more through the collector, which says why.
  server.ConnectResult("", static_cast<int32_t>(0x80070005u));
  CurrentWmiThreadState().connections.clear();
  r = Test(did, "wmi_mem_free");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("wmi", r.message);
  EXPECT_EQ(0u, r.detail.find("Access denied (E_ACCESSDENIED)")) << r.detail;
}

NV_PROVISIONING_DIALECTS(SensorTestDb);

}  // namespace
