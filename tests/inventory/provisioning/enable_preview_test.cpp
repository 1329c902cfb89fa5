// The enable preview against a scripted WMI client on SQLite and MariaDB:
// its order, each pid once, role and instance sources, the undetected
// defaults with their note, and that it writes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "inventory/credentials/user_credential.h"
#include "inventory/provisioning/enable_preview.h"
#include "service/config/sealed_value_key.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"
#include "tests/protocols/wmi/scripted_wmi_client.h"

namespace {

class EnablePreview : public provtest::ProvisioningDb {
 protected:
  void SetUp() override {
    provtest::ProvisioningDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x33, sizeof key);
    CredentialKeySet(key);
    dtid_ = AddDeviceType("windows-server", {"icmp_rtt"});
    AddTypeDefault(dtid_, "wmi_cpu", 0);
    AddTypeDefault(dtid_, "sysuptime", 0);
  }
  void TearDown() override {
    CredentialKeyWipe();
    provtest::ProvisioningDb::TearDown();
  }
  // code|source|interval|undetected
  std::vector<std::string> Listed(const std::vector<SensorCandidate>& list) {
    std::vector<std::string> out;
    for (const SensorCandidate& c : list)
      out.push_back(c.code + "|" + c.source + "|" + std::to_string(c.interval) + "|" + std::to_string(c.undetected));
    return out;
  }
  std::vector<std::string> Written() {
    std::vector<std::string> all;
    for (const char* t : {"nrvn_s_device_parameter", "nrvn_s_threshold", "nrvn_s_device"})
      for (const std::string& r : Rows(std::string("SELECT * FROM ") + t + " ORDER BY 1")) all.push_back(r);
    return all;
  }
  int64_t dtid_ = 0;
  wmitest::CScriptedWmiClient wmi_;
};

TEST_P(EnablePreview, AWindowsSqlServerKeepsItsOrderAndListsEachTypeOnce) {
  wmi_.Instances("root\\cimv2", "SELECT * FROM Win32_Battery", 0);
  wmi_.Instances("root\\WMI", "SELECT * FROM MSAcpi_ThermalZoneTemperature", 1);
  wmi_.Services({"MSSQLSERVER", "MSSQL$SALES", "MSMQ"});
  const int64_t did = AddDevice("sql", dtid_, "", "Windows Server 2019");
  AddSensor(did, Pid("mssql_ple"), 0, "{\"wmi_label\":\"OLD\"}");  // an instance copy only
  AddSensor(did, Pid("msmq_queue_len"));
  const std::vector<std::string> before = Written();
  std::vector<SensorCandidate> list;
  std::set<std::string> roles = {"stale"};
  uint32_t already = 99;
  ASSERT_EQ(0, ListEnableCandidates(&list, db(), did, &roles, &already, nullptr, nullptr));
  EXPECT_EQ(before, Written());
  EXPECT_EQ((std::set<std::string>{"hwtemp", "msmq", "mssql", "mssql:SALES"}), roles);
  EXPECT_EQ(1u, already);  // msmq_queue_len
  const std::vector<std::string> expected = {
      "wmi_cpu|type|60|0",  "sysuptime|type|60|0",
      "wmi_temp_acpi|role:hwtemp|120|0",
      "mssql_batch_req_s|role:mssql|120|0", "mssql_buffer_cache_pct|role:mssql|300|0", "mssql_ple|role:mssql|300|0",
      "mssql_user_conn|role:mssql|120|0", "mssql_lock_waits_s|role:mssql|120|0", "mssql_deadlocks_s|role:mssql|120|0",
      "mssql_grants_pending|role:mssql|120|0", "mssql_trans_s|role:mssql|120|0",
      "icmp_rtt|type|60|1",
      "icmp_loss|avail|60|0", "tcp_https|avail|60|0",
  };
  EXPECT_EQ(expected, Listed(list));
  EXPECT_EQ("Ping (ICMP) is not something discovery detects (it detects SNMP and WMI only). Not added unless you "
            "tick it.",
            list[11].note);
}

TEST_P(EnablePreview, OnlyANamedInstanceOffersItsCopies) {
  wmi_.Instances("root\\cimv2", "SELECT * FROM Win32_Battery", 0);
  wmi_.Services({"MSSQL$SALES"});
  const int64_t did = AddDevice("sales", 0, "", "Windows Server 2022");
  std::vector<SensorCandidate> list;
  std::set<std::string> roles;
  ASSERT_EQ(0, ListEnableCandidates(&list, db(), did, &roles, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::set<std::string>{"mssql:SALES"}, roles);
  int copies = 0;
  for (const SensorCandidate& c : list) copies += c.source == "mssql:SALES" ? 1 : 0;
  EXPECT_EQ(8, copies);
  EXPECT_EQ("mssql_batch_req_s|mssql:SALES|120|0", Listed(list)[0]);
}

TEST_P(EnablePreview, WithoutAReadableWmiCredentialOnlyTypeAndAvailabilityRowsAreListed) {
  wmi_.Services({"W3SVC"});
  const int64_t did = AddDevice("web", dtid_, "", "Windows 10");
  Exec("ALTER TABLE nrvn_s_credential RENAME TO nrvn_s_credential_away");
  std::vector<SensorCandidate> list;
  testing::internal::CaptureStdout();
  const int rc = ListEnableCandidates(&list, db(), did, nullptr, nullptr, nullptr, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  Exec("ALTER TABLE nrvn_s_credential_away RENAME TO nrvn_s_credential");
  ASSERT_EQ(0, rc);
  EXPECT_NE(std::string::npos, out.find("[db] enable preview for device " + std::to_string(did) +
                                        ": its WMI credential could not be read -- no hardware or service rows "
                                        "previewed"));
  EXPECT_TRUE(wmi_.Asked().empty());
  EXPECT_EQ((std::vector<std::string>{"wmi_cpu|type|60|0", "sysuptime|type|60|0", "icmp_rtt|type|60|1",
                                      "icmp_loss|avail|60|0", "tcp_https|avail|60|0"}),
            Listed(list));
}

TEST_P(EnablePreview, ANonWindowsDeviceIsNeverAskedOverWmi) {
  const int64_t did = AddDevice("nas", dtid_, "1.3.6.1.4.1.8072.3", "Linux");
  UserCredential cred;
  cred.user = "x";
  cred.password = "y";
  ASSERT_EQ(0, WmiCredentialSaveGlobal(db(), cred));
  std::vector<SensorCandidate> list;
  uint32_t already = 0;
  ASSERT_EQ(0, ListEnableCandidates(&list, db(), did, nullptr, &already, nullptr, nullptr));
  EXPECT_TRUE(wmi_.Asked().empty());
  EXPECT_EQ("sysuptime|type|60|0", Listed(list)[0]);
  EXPECT_EQ("icmp_rtt|type|60|1", Listed(list)[1]);
  EXPECT_EQ("wmi_cpu|type|60|1", Listed(list)[2]);
  EXPECT_EQ("WMI was not detected on this device when it was discovered (its recorded operating system is Linux, not "
            "Windows). Not added unless you tick it.",
            list[2].note);
  EXPECT_EQ(-1, ListEnableCandidates(&list, db(), 999999, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, ListEnableCandidates(nullptr, db(), did, nullptr, nullptr, nullptr, nullptr));
}

NV_PROVISIONING_DIALECTS(EnablePreview);

}  // namespace
