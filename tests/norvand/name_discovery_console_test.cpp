// The SMB and WinRM discovery methods in a running norvand: a console run in
// a loopback-only namespace the test makes, where 198.51.100.0/24 is local
// to loopback, smbd listens on 198.51.100.4 and nginx stands in for a WinRM
// listener on 198.51.100.5 (5985 asking for Negotiate, 5986 over TLS). With
// the saved scope 198.51.100.0/28 and the saved methods "smb winrm", the
// first sweep creates one device named by smbd and one whose endpoint
// evidence carries "winrm" and its label, on SQLite and on MariaDB (reached
// through a relay to the shared server).
#include <gtest/gtest.h>
#include <fcntl.h>

#include "inventory/inventory_start.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/discovery/methods/name_peer_daemons.h"
#include "tests/norvand/namespace_relay.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// True when the shell condition holds within 20 s.
bool WaitForShell(const std::string& condition) {
  for (int i = 0; i < 200; ++i) {
    if (system(condition.c_str()) == 0) return true;
    usleep(100 * 1000);
  }
  return false;
}

class NameDiscoveryConsoleTest : public nvtest::NorvandFixture {
 protected:
  void SetUp() override {
    nvtest::NorvandFixture::SetUp();
    peers_ = dir_ / "peers";
    std::filesystem::create_directories(peers_ / "smb");
    std::filesystem::create_directories(peers_ / "nginx");
  }

  static void Prepare(CDBU* db) {
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
    UpgradeExistingTables(db);
    SeedDeviceTypes(db);
    SeedCatalog(db);
    ASSERT_EQ(0, AppStateSetText("disc_scopes", db, "198.51.100.0/28"));
    ASSERT_EQ(0, AppStateSetText("disc_methods", db, "smb winrm"));
  }

  // Starts the two peers and norvand in a namespace of the test's own and
  // waits for the first sweep; relayTo (when set) carries 127.0.0.1:3306
  // there to the MariaDB server.
  void SweepOnce(const dbtest::MysqlEnv* relayTo) {
    if (!Installed("/usr/sbin/smbd")) NV_SKIP_OR_FAIL("smbd is not installed (samba)");
    if (!Installed("/usr/sbin/nginx")) NV_SKIP_OR_FAIL("nginx is not installed");
    const std::filesystem::path smb = peers_ / "smb", web = peers_ / "nginx";
    std::ofstream(smb / "smb.conf") << nvpeer::SmbConf(smb, "198.51.100.4/32");
    ASSERT_TRUE(nvpeer::MakeTestCertificate(web));
    std::ofstream(web / "nginx.conf") << nvpeer::NginxConf(web, "198.51.100.5", "", {"198.51.100.5"});
    const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hostNamespace, 0);
    std::string why;
    const bool ran = RunInPrivateNetns(
        "ip route add local 198.51.100.0/24 dev lo && ip addr add 198.51.100.4/32 dev lo && "
        "ip addr add 198.51.100.5/32 dev lo",
        [&] {
          std::unique_ptr<CNamespaceRelay> relay;
          if (relayTo) {
            relay = std::make_unique<CNamespaceRelay>(hostNamespace, 3306, relayTo->host, relayTo->port);
            ASSERT_TRUE(relay->Ok());
          }
          nvpeer::CTestDaemon smbd("unshare -u sh -c 'hostname nvpeer04 && exec smbd -F --no-process-group "
                                   "--debug-stdout -d1 --configfile=" + (smb / "smb.conf").string() + "'",
                                   smb / "smbd.out");
          nvpeer::CTestDaemon nginx("nginx -p " + web.string() + " -c " + (web / "nginx.conf").string(),
                                    web / "nginx.out");
          ASSERT_TRUE(WaitForShell("ss -ltn | grep -q '198.51.100.4:445'")) << smbd.Output();
          ASSERT_TRUE(WaitForShell("ss -ltn | grep -q '198.51.100.5:5986'")) << nginx.Output();
          startHere_ = true;
          Start({"-console"});
          ASSERT_TRUE(WaitForLog("[probe] sweep done: ")) << Log();
          kill(pid_, SIGINT);
          const int st = WaitExit();
          ASSERT_TRUE(WIFEXITED(st)) << st;
          EXPECT_EQ(0, WEXITSTATUS(st));
        },
        &why);
    close(hostNamespace);
    if (!ran) NV_SKIP_OR_FAIL(why);
  }

  void ExpectTheSweep(CDBU* db) {
    const std::string log = Log();
    const size_t at = log.find("[probe] sweep done: 2 endpoint(s) found, 2 device(s) created");
    ASSERT_NE(std::string::npos, at) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(" smb ")) << line;
    EXPECT_NE(std::string::npos, line.find(" winrm ")) << line;
    std::string name;
    CDBU::SelectFirstText(db, "SELECT display_name FROM nrvn_s_device WHERE primary_address = '198.51.100.4'", &name);
    EXPECT_EQ("NVPEER04", name);
    std::string evidence;
    CDBU::SelectFirstText(db,
                          "SELECT e.raw_identifiers FROM nrvn_s_discovered_endpoint e JOIN nrvn_s_device d ON "
                          "d.did = e.resolved_device_id WHERE d.primary_address = '198.51.100.5'",
                          &evidence);
    EXPECT_NE(std::string::npos, evidence.find("\"winrm\"")) << evidence;
    EXPECT_NE(std::string::npos, evidence.find("winrm-http(confirmed)+https")) << evidence;
    std::string smbEvidence;
    CDBU::SelectFirstText(db, "SELECT raw_identifiers FROM nrvn_s_discovered_endpoint WHERE ip_address = '198.51.100.4'",
                          &smbEvidence);
    EXPECT_NE(std::string::npos, smbEvidence.find("workgroup=NVPEER04")) << smbEvidence;
  }

  std::filesystem::path peers_;
};

TEST_F(NameDiscoveryConsoleTest, SmbAndWinrmCreateTheirDevicesOnSqlite) {
  WriteConfig();
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    Prepare(&db);
  }
  SweepOnce(nullptr);
  if (HasFatalFailure() || IsSkipped()) return;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  ExpectTheSweep(&db);
}

TEST_F(NameDiscoveryConsoleTest, SmbAndWinrmCreateTheirDevicesOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb database(env, "disc_names_console");
  ASSERT_TRUE(database.admin);
  {
    std::unique_ptr<CDBU> db = database.Connect();
    ASSERT_TRUE(db);
    Prepare(db.get());
  }
  ASSERT_NO_FATAL_FAILURE(WriteRelayedMariadbConfig(env.user, env.password, database.name));
  SweepOnce(&env);
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<CDBU> db = database.Connect();
  ASSERT_TRUE(db);
  ExpectTheSweep(db.get());
}

}  // namespace
