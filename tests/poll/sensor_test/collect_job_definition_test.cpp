// The jobs of stored and of unsaved sensor definitions and the device's
// credentials of every kind, on SQLite and MariaDB with the seeded catalog:
// a missing device or definition is not found, the draft's fields follow
// the method's detail kind, and one unreadable kind does not hide the rest.
#include <gtest/gtest.h>

#include <cstring>

#include "collect/collect_job.h"
#include "inventory/catalog/sensor_definitions.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "poll/pass/job_preparation.h"
#include "poll/sensor_test/collect_job_definition.h"
#include "service/config/sealed_value_key.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

class CollectJobDefinitionDb : public provtest::ProvisioningDb {
 protected:
  void TearDown() override {
    CredentialKeyWipe();
    // after a skip (no MariaDB) there is no database to tidy
    if (db()) db()->Update("DELETE FROM nrvn_s_collection_method WHERE code IN ('nvt_walker', 'nvt_wmi_kind')", -1);
    provtest::ProvisioningDb::TearDown();
  }
  // A collection method of the test's own (gone after the test).
  int64_t AddMethod(const std::string& code, const std::string& kind) {
    db()->Update(("DELETE FROM nrvn_s_collection_method WHERE code = '" + code + "'").c_str(), -1);
    int64_t mid = 0;
    const std::string sql = "INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, "
                            "credential_type, config_schema, created_at) VALUES ('" + code + "', '" + code +
                            "', 0, '" + kind + "', '', '', 0)";
    EXPECT_GE(db()->Insert(sql.c_str(), -1, &mid), 1) << db()->LastErrorText();
    return mid;
  }
};

TEST_P(CollectJobDefinitionDb, AStoredDefinitionOnAMissingDeviceOrAMissingDefinitionIsNotFound) {
  const int64_t did = AddDevice("host");
  const int64_t pid = Pid("icmp_rtt");
  ASSERT_GT(pid, 0);
  CollectJob job;
  bool found = false;
  ASSERT_EQ(0, LoadCollectJobDefinition(db(), &job, did, pid, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ("10.0.0.1", job.address);
  EXPECT_EQ("icmp", job.method);
  EXPECT_EQ(did, job.did);
  EXPECT_EQ(pid, job.pid);
  const struct {
    int64_t did, pid;
  } missing[] = {{did + 1000, pid}, {0, pid}, {did, 999999}};
  for (const auto& m : missing) {
    job.address = "stale";
    found = true;
    EXPECT_EQ(0, LoadCollectJobDefinition(db(), &job, m.did, m.pid, &found)) << m.did << " " << m.pid;
    EXPECT_FALSE(found) << m.did << " " << m.pid;
    EXPECT_EQ("", job.address);
    EXPECT_EQ(0, job.did);
  }
  // An unreadable definition table: -1 and an empty job.
  Exec("ALTER TABLE nrvn_s_device RENAME TO nrvn_s_device_away");
  job.code = "stale";
  const int rc = LoadCollectJobDefinition(db(), &job, did, pid, &found);
  Exec("ALTER TABLE nrvn_s_device_away RENAME TO nrvn_s_device");
  EXPECT_EQ(-1, rc);
  EXPECT_FALSE(found);
  EXPECT_EQ("", job.code);
}

TEST_P(CollectJobDefinitionDb, AnUnsavedDraftTakesTheFieldsItsMethodsDetailKindUses) {
  const int64_t did = AddDevice("host", 0, "", "", "192.0.2.7");
  AddMethod("nvt_walker", "snmp");
  AddMethod("nvt_wmi_kind", "wmi");
  SensorDefinitionDraft d;
  d.code = "draft_walk";
  d.method = "nvt_walker";
  d.oid = "1.3.6.1.2.1.2.2.1.10";
  d.indexOid = "1.3.6.1.2.1.2.2.1.2";
  d.walk = 1;
  d.wmiNamespace = "root\\other";
  d.wmiClass = "Win32_X";
  d.settings = "metric=in";
  CollectJob job;
  bool found = false;
  ASSERT_EQ(0, BuildAdHocCollectJob(db(), d, did, &job, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ("192.0.2.7", job.address);
  EXPECT_EQ("draft_walk", job.code);
  EXPECT_EQ("nvt_walker", job.method);
  EXPECT_EQ("snmp", job.kind);
  EXPECT_EQ(d.oid, job.oid);
  EXPECT_EQ(d.indexOid, job.snmp_index);
  EXPECT_EQ(1, job.walk);
  EXPECT_EQ(10, job.maxrep);  // a walk without its own count
  EXPECT_EQ("", job.wmi_ns);  // not a WMI kind: the WMI fields stay out
  EXPECT_EQ("", job.wmi_class);
  EXPECT_EQ("metric=in", job.cfg);
  EXPECT_EQ(did, job.did);
  EXPECT_EQ(0, job.pid);
  d.maxRepetitions = 25;
  ASSERT_EQ(0, BuildAdHocCollectJob(db(), d, did, &job, &found));
  EXPECT_EQ(25, job.maxrep);

  d.method = "nvt_wmi_kind";
  d.wmiNamespace = "";
  d.wql = "SELECT * FROM Win32_X";
  ASSERT_EQ(0, BuildAdHocCollectJob(db(), d, did, &job, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ("wmi", job.kind);
  EXPECT_EQ("root\\cimv2", job.wmi_ns);
  EXPECT_EQ("Win32_X", job.wmi_class);
  EXPECT_EQ("SELECT * FROM Win32_X", job.wql);
  EXPECT_EQ("", job.oid);
  EXPECT_EQ(0, job.maxrep);

  // Not found: no device id, an empty or unknown method (matched exactly,
  // whatever the server's collation), a device that is not there.
  const struct {
    int64_t did;
    const char* method;
  } refused[] = {{0, "nvt_walker"}, {-4, "nvt_walker"}, {did, ""}, {did, "NVT_WALKER"}, {did, "nvt_walke"},
                 {did + 1000, "nvt_walker"}};
  for (const auto& r : refused) {
    d.method = r.method;
    job.address = "stale";
    found = true;
    EXPECT_EQ(0, BuildAdHocCollectJob(db(), d, r.did, &job, &found)) << r.did << " " << r.method;
    EXPECT_FALSE(found) << r.did << " " << r.method;
    EXPECT_EQ("", job.address) << r.did << " " << r.method;
  }
  EXPECT_EQ(-1, BuildAdHocCollectJob(db(), d, did, nullptr, &found));
  EXPECT_EQ(-1, BuildAdHocCollectJob(nullptr, d, did, &job, &found));
}

TEST_P(CollectJobDefinitionDb, EveryCredentialKindIsReadAndAnUnreadableOneFailsTheSetOnly) {
  uint8_t key[kCredentialKeyBytes];
  memset(key, 7, sizeof key);
  CredentialKeySet(key);
  const int64_t did = AddDevice("host");
  ASSERT_EQ(0, SshCredentialSaveGlobal(db(), UserCredential{"root", "spass", false, false}));
  ApiCredential api;
  api.key = "k";
  api.secret = "s";
  api.meta = "{}";
  ASSERT_EQ(0, ApiCredentialSave(db(), "http", did, api));
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db(), did, "nvt-community"));
  DeviceCredentialSet set;
  ASSERT_EQ(0, LoadDeviceCredentialSet(db(), &set, did));
  EXPECT_TRUE(set.snmp.found);
  EXPECT_TRUE(set.ssh.found);
  EXPECT_TRUE(set.ssh.fromGlobal);
  EXPECT_EQ("root", set.ssh.user);
  EXPECT_TRUE(set.http.found);
  EXPECT_FALSE(set.http.fromGlobal);
  EXPECT_EQ("s", set.http.secret);
  for (const UserCredential* u : {&set.wmi, &set.sql, &set.vmware}) EXPECT_FALSE(u->found);
  for (const ApiCredential* a : {&set.aws, &set.azure, &set.gcp, &set.ipmi}) EXPECT_FALSE(a->found);
  // A language-model sensor's test loads and sends the HTTP credential.
  DeviceCredentialSet llm;
  ASSERT_EQ(0, LoadDeviceCredentialSetForMethod(db(), "llm", did, &llm));
  EXPECT_TRUE(llm.http.found);
  CollectJob job;
  job.method = "llm";
  std::string reason;
  ASSERT_EQ(0, ApplyCredentialsToJob(llm, &job, &reason));
  EXPECT_EQ("k", job.cloud_key);
  EXPECT_EQ("s", job.cloud_secret);
  EXPECT_EQ("{}", job.cloud_meta);

  Exec("ALTER TABLE nrvn_s_credential RENAME TO nrvn_s_credential_away");
  set.ssh.found = true;
  const int rc = LoadDeviceCredentialSet(db(), &set, did);
  Exec("ALTER TABLE nrvn_s_credential_away RENAME TO nrvn_s_credential");
  EXPECT_EQ(-1, rc);
  EXPECT_FALSE(set.ssh.found);
  EXPECT_FALSE(set.http.found);
  EXPECT_EQ(-1, LoadDeviceCredentialSet(db(), nullptr, did));
  Exec("DELETE FROM nrvn_s_credential");
}

NV_PROVISIONING_DIALECTS(CollectJobDefinitionDb);

}  // namespace
