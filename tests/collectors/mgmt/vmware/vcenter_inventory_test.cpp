// The vCenter inventory on SQLite and MariaDB against the scripted vCenter,
// which listens on 127.0.0.1:443 inside a network namespace of the test's
// own (the inventory always asks port 443): children, parents, sensors and
// their stamps, repeated runs, renames and moves, and the refusals that
// leave the tables as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "collectors/mgmt/vmware/vcenter_inventory.h"
#include "collectors/mgmt/vmware/vmware_collector.h"
#include "inventory/credentials/user_credential.h"
#include "service/config/sealed_value_key.h"
#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

std::string Vcenter(const std::string& vm1Name, const std::string& vm2Host) {
  return "{\"form\":\"value\",\"hosts\":[{\"host\":\"host-1\",\"name\":\"esx1\"},{\"host\":\"host-2\",\"name\":\"\"}],"
         "\"vms\":[{\"vm\":\"vm-1\",\"name\":\"" + vm1Name + "\",\"host\":\"host-1\"},"
         "{\"vm\":\"vm-2\",\"name\":\"db\",\"host\":\"" + vm2Host + "\"},"
         "{\"vm\":\"vm-3\",\"host\":\"host-2\"}]}";
}

class VcenterInventory : public provtest::ProvisioningDb {
 protected:
  void SetUp() override {
    provtest::ProvisioningDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
    vcenter_ = AddDevice("vcenter", 0, "", "", "127.0.0.1");
    UserCredential cred;
    cred.user = "admin";
    cred.password = "pw";
    ASSERT_EQ(0, VmwareCredentialSave(db(), vcenter_, cred));
  }
  void TearDown() override {
    CredentialKeyWipe();
    provtest::ProvisioningDb::TearDown();
  }
  // Runs body in the namespace with the vCenter on 127.0.0.1:443 (none when
  // config is empty).
  void InNamespace(const std::string& config, const std::function<void(CCloudPeer*)>& body) {
    std::string why;
    const bool ran = RunInPrivateNetns(
        "", [&] {
          CCloudPeer peer;
          if (!config.empty()) {
            peer.UsePort(443);
            ASSERT_TRUE(peer.Start(config, "server", "tests/peers/vcenter_peer.py"));
          }
          body(&peer);
        },
        &why);
    if (!ran) NV_SKIP_OR_FAIL(why);
  }
  std::string Device(const std::string& guid) {
    const auto rows = Rows("SELECT display_name, COALESCE(primary_address,''), parent_device_id, device_type_id, "
                           "status, is_monitored FROM nrvn_s_device WHERE guid='" + guid + "'");
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  int64_t Did(const std::string& guid) { return Int("SELECT did FROM nrvn_s_device WHERE guid='" + guid + "'"); }
  std::string Override(int64_t did, const std::string& code) {
    return Text("SELECT COALESCE(collection_config_override,'') FROM nrvn_s_device_parameter p JOIN "
                "nrvn_s_parameter_def d ON d.pid=p.pid WHERE p.did=" + std::to_string(did) + " AND d.code='" + code +
                "'");
  }
  std::string Counts() {
    return std::to_string(Int("SELECT COUNT(*) FROM nrvn_s_device")) + "/" +
           std::to_string(Int("SELECT COUNT(*) FROM nrvn_s_device_parameter"));
  }
  static std::string Figures(const VcenterInventoryResult& r) {
    return std::to_string(r.hosts) + " " + std::to_string(r.vms) + " " + std::to_string(r.devices_inserted) + " " +
           std::to_string(r.devices_updated) + " " + std::to_string(r.sensors_added) + " " + r.error;
  }
  int64_t vcenter_ = 0;
};

TEST_P(VcenterInventory, HostsAndVmsBecomeChildrenWithStampedSensorsAndRunsAgainChangeOnlyWhatChanged) {
  InNamespace(Vcenter("web", "host-1"), [&](CCloudPeer* peer) {
    VmwareCollectorContext ctx;
    VcenterInventoryResult r;
    ASSERT_EQ(0, EnumerateVcenterInventory(db(), &ctx, vcenter_, &r)) << r.reason;
    EXPECT_EQ("2 3 5 0 8 ", Figures(r));
    const std::string hyper = std::to_string(TypeId("hypervisor")), vm = std::to_string(TypeId("vm"));
    const int64_t h1 = Did("vmwh:host-1"), h2 = Did("vmwh:host-2");
    EXPECT_EQ("esx1|esx1|" + std::to_string(vcenter_) + "|" + hyper + "|unknown|1", Device("vmwh:host-1"));
    EXPECT_EQ("host-2|host-2|" + std::to_string(vcenter_) + "|" + hyper + "|unknown|1", Device("vmwh:host-2"));
    EXPECT_EQ("web||" + std::to_string(h1) + "|" + vm + "|unknown|1", Device("vmwv:vm-1"));
    EXPECT_EQ("vm-3||" + std::to_string(h2) + "|" + vm + "|unknown|1", Device("vmwv:vm-3"));
    EXPECT_EQ("{\"moid\":\"host-1\",\"vcenter\":\"127.0.0.1\"}", Override(h1, "vmw_host_conn"));
    EXPECT_EQ("{\"moid\":\"vm-3\",\"vcenter\":\"127.0.0.1\"}", Override(Did("vmwv:vm-3"), "vmw_vm_power"));
    // The children log in as the vCenter does.
    UserCredential shared;
    ASSERT_EQ(0, VmwareCredentialLoad(db(), Did("vmwv:vm-3"), &shared));
    EXPECT_EQ("admin|pw", shared.user + "|" + shared.password);
    for (const char* code : {"vmw_ds_free_pct", "vmw_vm_count", "vmw_vm_on"})
      EXPECT_EQ(1, Int("SELECT COUNT(*) FROM nrvn_s_device_parameter p JOIN nrvn_s_parameter_def d ON "
                       "d.pid=p.pid WHERE p.did=" + std::to_string(vcenter_) + " AND d.code='" + code + "'"))
          << code;
    EXPECT_EQ(1, peer->Count("logins"));

    const std::string counts = Counts();
    ASSERT_EQ(0, EnumerateVcenterInventory(db(), &ctx, vcenter_, &r));
    EXPECT_EQ("2 3 0 0 8 ", Figures(r)) << "a second run inserts and updates nothing";
    EXPECT_EQ(counts, Counts());

    // A port member goes, a foreign override stays and is logged.
    db()->Update(("UPDATE nrvn_s_device_parameter SET collection_config_override='{\"moid\":\"host-1\","
                  "\"port\":\"8443\"}' WHERE did=" + std::to_string(h1)).c_str(), -1);
    db()->Update(("UPDATE nrvn_s_device_parameter SET collection_config_override='not json' WHERE did=" +
                  std::to_string(Did("vmwv:vm-3"))).c_str(), -1);
    peer->SetConfig(Vcenter("web-renamed", "host-2"));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, EnumerateVcenterInventory(db(), &ctx, vcenter_, &r));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ("2 3 0 2 8 ", Figures(r)) << "a rename and a move";
    EXPECT_EQ("web-renamed||" + std::to_string(h1) + "|" + vm + "|unknown|1", Device("vmwv:vm-1"));
    EXPECT_EQ("db||" + std::to_string(h2) + "|" + vm + "|unknown|1", Device("vmwv:vm-2"));
    EXPECT_EQ("{\"moid\":\"host-1\",\"vcenter\":\"127.0.0.1\"}", Override(h1, "vmw_host_conn"));
    EXPECT_EQ("not json", Override(Did("vmwv:vm-3"), "vmw_vm_power"));
    EXPECT_NE(std::string::npos, log.find("(vmw_vm_power): its per-device override is not JSON, so the vCenter "
                                          "object id was not stamped (it is left as it is)"))
        << log;
    EXPECT_EQ(counts, Counts());
  });
}

TEST_P(VcenterInventory, RefusalsSayWhyAndLeaveTheTablesUnchanged) {
  const int64_t bare = AddDevice("no-address", 0, "", "", "");
  const int64_t stranger = AddDevice("no-credential", 0, "", "", "127.0.0.1");
  InNamespace("{\"answers\":{\"/api/vcenter/host\":\"{\\\"count\\\":2}\"}}", [&](CCloudPeer*) {
    const std::string counts = Counts();
    const struct {
      int64_t did;
      const char* error;
    } cases[] = {
        {bare, "device_not_found"},
        {987654, "device_not_found"},
        {stranger, "no_vmware_credential"},
        {vcenter_, "unexpected_host_response"},
    };
    for (const auto& c : cases) {
      VcenterInventoryResult r;
      EXPECT_EQ(-1, EnumerateVcenterInventory(db(), nullptr, c.did, &r)) << c.error;
      EXPECT_EQ(c.error, r.error);
      EXPECT_FALSE(r.reason.empty());
      EXPECT_EQ(counts, Counts()) << c.error;
    }
  });
  InNamespace("", [&](CCloudPeer*) {
    const std::string counts = Counts();
    VcenterInventoryResult r;
    EXPECT_EQ(-1, EnumerateVcenterInventory(db(), nullptr, vcenter_, &r));
    EXPECT_EQ("vcenter_unreachable_or_auth", r.error);
    EXPECT_NE(std::string::npos, r.reason.find("127.0.0.1:443")) << r.reason;
    EXPECT_EQ(counts, Counts());
  });
  if (GetParam() != CDBU::kSqlite) return;
  // Unreadable device types: the table is away for one run.
  ASSERT_GE(db()->Update("ALTER TABLE nrvn_s_device_type RENAME TO nrvn_s_device_type_away", -1), 0);
  const std::string counts = Counts();
  VcenterInventoryResult r;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, EnumerateVcenterInventory(db(), nullptr, vcenter_, &r));
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_GE(db()->Update("ALTER TABLE nrvn_s_device_type_away RENAME TO nrvn_s_device_type", -1), 0);
  EXPECT_EQ("read_failed", r.error);
  EXPECT_NE(std::string::npos, log.find("the device types could not be read (nothing was changed)")) << log;
  EXPECT_EQ(counts, Counts());
}

INSTANTIATE_TEST_SUITE_P(Dialects, VcenterInventory, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == CDBU::kSqlite ? "Sqlite" : "Mariadb");
                         });

}  // namespace
