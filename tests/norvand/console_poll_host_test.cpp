// A console run polls the checks on the monitoring host: a script sensor
// (/bin/echo 42), a backup file's age and a BMC's inlet temperature through
// ipmitool against ipmi_sim on 127.0.0.1:623 in the run's own
// loopback-only namespace, with the device's IPMI credential; each sensor
// is written back ok with its value after the first cycle.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "inventory/credentials/api_credential.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "tests/collectors/net/host/ipmi_peer.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

class ConsolePollHostTest : public nvtest::ConsolePollFixture {
 protected:
  // The device's IPMI credential, sealed under the data home's key that the
  // run loads.
  void SaveIpmiCredential(int64_t did) {
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::permissions(home_ / "data", std::filesystem::perms::owner_all);
    ASSERT_TRUE(CredentialKeyLoad((home_ / "data" / "dat.bin").string(), true));
    ApiCredential cred;
    cred.key = kIpmiUser;
    cred.secret = kIpmiPassword;
    ASSERT_EQ(0, ApiCredentialSave(db_.get(), "ipmi", did, cred)) << db_->LastErrorText();
    CredentialKeyWipe();
  }
  void SetTypeSettings(const std::string& code, const std::string& settings) {
    ASSERT_EQ(1, db_->Update(("UPDATE nrvn_s_parameter_def SET collection_config = '" + settings + "' WHERE code = '" +
                              code + "'").c_str(), -1))
        << db_->LastErrorText();
  }
};

TEST_F(ConsolePollHostTest, ScriptFileAndIpmiSensorsAreWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(sim, "ipmi_sim");
  NV_NEED_PROGRAM(tool, "ipmitool");
  CScratchDir files;
  const std::string dump = files.Path() + "/latest.dump";
  std::ofstream(dump) << "backup";
  const time_t hourAgo = time(nullptr) - 3600;
  const struct timespec stamp[2] = {{hourAgo, 0}, {hourAgo, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, dump.c_str(), stamp, 0));

  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  AddSensorType("nvt_script_echo", "script", "command=/bin/echo 42");
  const int64_t did = AddDevice("bmc-host", "127.0.0.1");
  AddSensor(did, "nvt_script_echo");
  // The catalog's types with their "edit" values edited as an operator
  // would. ipmitool waits its -N seconds twice for cipher suites ipmi_sim
  // does not list: timeout=1 keeps the run short.
  SetTypeSettings("file_backup_age", "metric=age_s;path=" + dump);
  SetTypeSettings("ipmi_inlet_temp", "metric=reading;timeout=1;sensor=Temp 1");
  AddSensor(did, "file_backup_age");
  AddSensor(did, "ipmi_inlet_temp");
  ASSERT_NO_FATAL_FAILURE(SaveIpmiCredential(did));

  InNamespace([&] {
    CScratchDir simDir;
    CPeerProcess bmc;
    std::string why;
    ASSERT_TRUE(StartIpmiSim(&bmc, simDir.Path(), &why, 30)) << why;
    RunCycles(1);
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 3 ok, 0 err")) << Log();
  for (const char* method : {"script", "file", "ipmi"})
    EXPECT_EQ(std::string::npos, Log().find(std::string("The '") + method + "' collector is not built")) << Log();
  EXPECT_EQ("ok|42|1", Written("nvt_script_echo"));
  EXPECT_EQ("ok|30|1", Written("ipmi_inlet_temp"));
  const std::string age = Written("file_backup_age");
  ASSERT_EQ(0u, age.find("ok|")) << age;
  const double seconds = std::stod(age.substr(3));
  EXPECT_GE(seconds, 3600);
  EXPECT_LT(seconds, 3700);
}

}  // namespace
