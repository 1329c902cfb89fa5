// The vCenter collector against the scripted vCenter (tests/peers/
// vcenter_peer.py) on 127.0.0.1, which checks Basic logins and session ids
// as vSphere does: the metrics from bare and "value" lists, long lists,
// encoded ids, the session cache and its renewals, certificates; and the
// texts of the login and list answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collectors/mgmt/vmware/vmware_collector.h"
#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/protocols/http/test_peers.h"

namespace {

constexpr const char* kScript = "tests/peers/vcenter_peer.py";

struct Outcome {
  int rc = 0;
  std::vector<nv_reading_t> readings;
  std::string note;
  double Value() const { return readings.size() == 1 ? readings[0].value : -12345; }
};

Outcome Collect1(VmwareCollectorContext* ctx, const CollectJob& job) {
  ClearCollectNote();
  Outcome o;
  o.rc = CollectVmware(ctx, job, &o.readings);
  CollectNote note;
  TakeCollectNote(&note);
  o.note = note.reason;
  return o;
}

CollectJob Job(int port, const std::string& cfg, const std::string& lane = "slow",
               const std::string& password = "pw") {
  CollectJob job;
  job.method = "vmware";
  job.address = "127.0.0.1";
  job.vmw_user = "admin";
  job.vmw_pass = password;
  job.lane = lane;
  job.cfg = cfg + ";port=" + std::to_string(port);
  return job;
}

std::string Inventory(const std::string& form) {
  return "{\"form\":\"" + form +
         "\",\"hosts\":[{\"host\":\"host-1\",\"name\":\"esx1\",\"connection_state\":\"CONNECTED\","
         "\"power_state\":\"POWERED_ON\"},{\"host\":\"host-2\",\"name\":\"esx2\",\"connection_state\":"
         "\"DISCONNECTED\",\"power_state\":\"STANDBY\"}],"
         "\"vms\":[{\"vm\":\"vm-1\",\"name\":\"web\",\"power_state\":\"POWERED_ON\",\"cpu_count\":4,"
         "\"memory_size_MiB\":8192,\"host\":\"host-1\"},{\"vm\":\"vm-2\",\"name\":\"db\",\"power_state\":"
         "\"POWERED_OFF\",\"cpu_count\":2,\"memory_size_MiB\":2048,\"host\":\"host-1\"},"
         "{\"vm\":\"vm-1&x y\",\"name\":\"odd\",\"power_state\":\"POWERED_ON\",\"cpu_count\":1,"
         "\"memory_size_MiB\":512,\"host\":\"host-2\"}],"
         "\"datastores\":[{\"datastore\":\"datastore-1\",\"name\":\"fast\",\"capacity\":200,\"free_space\":50},"
         "{\"datastore\":\"datastore-2\",\"name\":\"\",\"capacity\":0,\"free_space\":0},"
         "{\"datastore\":\"datastore-3\",\"name\":\"\",\"capacity\":1000,\"free_space\":900}]}";
}

class VmwareCollector : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1); }
  void Start(const std::string& config, const std::string& cert = "server") {
    ASSERT_TRUE(peer_.Start(config, cert, kScript));
  }
  CCloudPeer peer_;
  VmwareCollectorContext ctx_;
};

TEST_F(VmwareCollector, PerObjectMetricsReadTheFirstElementOfBareAndValueLists) {
  const struct {
    const char* cfg;
    double value;
    const char* query;
  } cases[] = {
      {"metric=vm_power;moid=vm-1", 1, "vms=vm-1"},
      {"metric=vm_power;moid=vm-2", 0, "vms=vm-2"},
      {"metric=vm_cpu_count;moid=vm-1", 4, "vms=vm-1"},
      {"metric=vm_mem_mib;moid=vm-2", 2048, "vms=vm-2"},
      {"metric=host_conn;moid=host-1", 1, "hosts=host-1"},
      {"metric=host_conn;moid=host-2", 0, "hosts=host-2"},
      {"metric=host_power;moid=host-1", 1, "hosts=host-1"},
      {"metric=host_power;moid=host-2", 0, "hosts=host-2"},
      {"metric=vm_power;moid=vm-1&x y", 1, "vms=vm-1%26x%20y"},
  };
  Start(Inventory("bare"));
  for (const char* form : {"bare", "value"}) {
    peer_.SetConfig(Inventory(form));
    for (const auto& c : cases) {
      const Outcome o = Collect1(&ctx_, Job(peer_.Port(), c.cfg));
      EXPECT_EQ(0, o.rc) << form << " " << c.cfg << ": " << o.note;
      EXPECT_EQ(c.value, o.Value()) << form << " " << c.cfg;
      EXPECT_EQ(c.query, peer_.Text("last_query")) << c.cfg;
    }
  }
  EXPECT_EQ(1, peer_.Count("logins")) << "one session served every sensor";
}

TEST_F(VmwareCollector, DatastoresAndVmCountsReadWholeListsAndRefuseCutOnes) {
  Start(Inventory("value"));
  Outcome ds = Collect1(&ctx_, Job(peer_.Port(), "metric=ds_free_pct"));
  ASSERT_EQ(0, ds.rc) << ds.note;
  ASSERT_EQ(2u, ds.readings.size()) << "capacity 0 gives no reading";
  EXPECT_EQ("datastore-1", ds.readings[0].instance);
  EXPECT_EQ("fast", ds.readings[0].label);
  EXPECT_DOUBLE_EQ(25, ds.readings[0].value);
  EXPECT_EQ("datastore-3", ds.readings[1].label) << "no name: the id";
  EXPECT_DOUBLE_EQ(90, ds.readings[1].value);
  EXPECT_EQ(3, Collect1(&ctx_, Job(peer_.Port(), "metric=vm_count")).Value());
  EXPECT_EQ(2, Collect1(&ctx_, Job(peer_.Port(), "metric=vm_on_count")).Value());

  peer_.SetConfig("{\"generate_datastores\":5000,\"generate_vms\":8192}");
  ds = Collect1(&ctx_, Job(peer_.Port(), "metric=ds_free_pct"));
  EXPECT_EQ(0, ds.rc) << ds.note;
  EXPECT_EQ(4096u, ds.readings.size());
  EXPECT_EQ(8192, Collect1(&ctx_, Job(peer_.Port(), "metric=vm_count")).Value());
  EXPECT_EQ(4096, Collect1(&ctx_, Job(peer_.Port(), "metric=vm_on_count")).Value());

  peer_.SetConfig("{\"vms\":[],\"datastores\":[]}");
  const Outcome none = Collect1(&ctx_, Job(peer_.Port(), "metric=vm_count"));
  EXPECT_EQ(0, none.rc) << none.note;
  EXPECT_EQ(0, none.Value()) << "an empty vCenter counts 0";
  EXPECT_EQ(-1, Collect1(&ctx_, Job(peer_.Port(), "metric=ds_free_pct")).rc);

  peer_.SetConfig("{\"generate_vms\":50000}");
  const Outcome cut = Collect1(&ctx_, Job(peer_.Port(), "metric=vm_count"));
  EXPECT_EQ(-1, cut.rc);
  EXPECT_TRUE(cut.readings.empty());
  EXPECT_NE(std::string::npos, cut.note.find("4194304-byte limit")) << cut.note;
}

TEST_F(VmwareCollector, FailuresSayWhyWithoutASecret) {
  Start("{\"hosts\":[{\"host\":\"host-1\"}],\"status\":{\"/api/vcenter/datastore\":503},"
        "\"answers\":{\"/api/vcenter/vm\":\"{\\\"count\\\":3}\"}}");
  const int before = peer_.Count("requests");
  const struct {
    CollectJob job;
    const char* reason;
  } cases[] = {
      {Job(peer_.Port(), "metric=host_conn;moid="), "names no managed object id"},
      {Job(peer_.Port(), "moid=host-1"), "names no metric"},
      {Job(peer_.Port(), "metric=cpu;moid=host-1"), "the metric cpu is not one"},
      {Job(peer_.Port(), "metric=host_conn;moid=host-1"), "holds no connection_state for host-1"},
      {Job(peer_.Port(), "metric=vm_count"), "the VM answer is not a list"},
      {Job(peer_.Port(), "metric=ds_free_pct"), "answered /api/vcenter/datastore with status 503"},
      {Job(peer_.Port(), "metric=host_conn;moid=host-1", "slow", "wrong"), "refused the login with status 401"},
      {Job(1, "metric=vm_count"), "the request to the vCenter 127.0.0.1:1 failed"},
  };
  for (const auto& c : cases) {
    const Outcome o = Collect1(&ctx_, c.job);
    EXPECT_EQ(-1, o.rc) << c.reason;
    EXPECT_NE(std::string::npos, o.note.find(c.reason)) << o.note;
    EXPECT_EQ(std::string::npos, o.note.find("wrong")) << o.note;
    EXPECT_EQ(0u, o.note.find("vCenter: ")) << o.note;
  }
  EXPECT_EQ(before + 3, peer_.Count("requests")) << "the bad settings sent nothing";
  EXPECT_EQ(1, peer_.Count("logins_refused"));
  EXPECT_EQ(1, peer_.Count("logins")) << "the wrong password was not served the cached session";
  for (const auto& entry : ctx_.sessions) EXPECT_EQ(std::string::npos, entry.first.find("pw"));
}

TEST_F(VmwareCollector, SessionsAreSharedPerLaneRenewedOn401AndAfterTheirLifetime) {
  Start(Inventory("bare"));
  const int port = peer_.Port();
  EXPECT_EQ(0, Collect1(&ctx_, Job(port, "metric=vm_count")).rc);
  EXPECT_EQ(0, Collect1(&ctx_, Job(port, "metric=host_conn;moid=host-1")).rc);
  EXPECT_EQ(1, peer_.Count("logins")) << "two sensors of one vCenter and user";
  EXPECT_EQ(0, Collect1(&ctx_, Job(port, "metric=vm_count", "")).rc);
  EXPECT_EQ(2, peer_.Count("logins")) << "a sensor test without a lane has its own entry";

  peer_.SetConfig("{\"expire\":1,\"vms\":[]}");
  const int requests = peer_.Count("requests");
  EXPECT_EQ(0, Collect1(&ctx_, Job(port, "metric=vm_count")).rc);
  EXPECT_EQ(3, peer_.Count("logins")) << "a 401 forces one new login";
  EXPECT_EQ(requests + 2, peer_.Count("requests")) << "and one repeat";

  ASSERT_EQ(2u, ctx_.sessions.size());
  for (auto& entry : ctx_.sessions) entry.second.loginTime -= 1490;
  EXPECT_EQ(0, Collect1(&ctx_, Job(port, "metric=vm_count")).rc);
  EXPECT_EQ(3, peer_.Count("logins")) << "still within 1500 s";
  for (auto& entry : ctx_.sessions) entry.second.loginTime -= 10;
  EXPECT_EQ(0, Collect1(&ctx_, Job(port, "metric=vm_count")).rc);
  EXPECT_EQ(4, peer_.Count("logins")) << "replaced at 1500 s";

  peer_.SetConfig("{\"login\":\"rest\",\"vms\":[]}");
  VmwareCollectorContext fresh;
  const Outcome rest = Collect1(&fresh, Job(port, "metric=vm_count"));
  EXPECT_EQ(0, rest.rc) << rest.note;
  EXPECT_EQ(1, peer_.Count("rest_logins")) << "a 404 at /api/session falls back";
}

TEST_F(VmwareCollector, TheCertificateIsCheckedUnlessTheCredentialClearedTheCheck) {
  Start(Inventory("bare"), "stranger");
  CollectJob job = Job(peer_.Port(), "metric=vm_count");
  const Outcome refused = Collect1(&ctx_, job);
  EXPECT_EQ(-1, refused.rc);
  EXPECT_NE(std::string::npos, refused.note.find("certificate of the vCenter 127.0.0.1:" +
                                                 std::to_string(peer_.Port()) + " was refused"))
      << refused.note;
  EXPECT_EQ(0, peer_.Count("logins"));
  job.vmw_verify = false;
  const Outcome accepted = Collect1(&ctx_, job);
  EXPECT_EQ(0, accepted.rc) << accepted.note;
  EXPECT_EQ(3, accepted.Value());
}

TEST(VmwareTexts, LoginAnswersListPrefixesPathsAndBasicValues) {
  const struct {
    const char* body;
    const char* id;
  } tokens[] = {
      {" \r\n\t\"abc123\"\n", "abc123"},
      {"{\"value\":\"def\"}", "def"},
      {"\"\"", ""},
      {"\"a\r\nX-Injected: 1\"", ""},
      {"{\"value\":\"a\\\"b\"}", ""},
      {"{\"value\":5}", ""},
      {"\"", ""},
      {"", ""},
      {"[\"x\"]", ""},
  };
  for (const auto& t : tokens) EXPECT_EQ(t.id, VmwareSessionToken(t.body)) << t.body;
  const struct {
    const char* body;
    const char* prefix;
  } prefixes[] = {
      {" [ ]", ""},         {"\n[{\"vm\":\"vm-1\"}]", ""}, {"{\"value\":[]}", "value"},
      {"{\"other\":1,\"value\":[1]}", "value"}, {"{\"value\":\"x\"}", "-"}, {"{\"count\":3}", "-"},
      {"", "-"},            {"\"text\"", "-"},             {"null", "-"},
  };
  for (const auto& p : prefixes) EXPECT_EQ(p.prefix, VmwareListPrefix(p.body)) << p.body;
  EXPECT_EQ("value[3].name", VmwareListPath("value", 3, "name"));
  EXPECT_EQ("[0].vm", VmwareListPath("", 0, "vm"));
  EXPECT_LE(VmwareListPath(std::string(200, 'p'), 1, "m").size(), 95u);
  EXPECT_EQ("QWxhZGRpbjpvcGVuIHNlc2FtZQ==", VmwareBasicAuthValue("Aladdin", "open sesame"));
  EXPECT_EQ("vm-1%26x%20y%2F%3F", VmwarePathEncode("vm-1&x y/?"));
}

}  // namespace
