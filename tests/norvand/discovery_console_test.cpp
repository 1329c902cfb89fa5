// A real discovery sweep in a running norvand: a console run in a namespace
// the test makes, where 198.51.100.0/24 is local to loopback (every address
// of it answers echoes, and none is 127/8, which the sweep's junk filter
// drops), with the saved scope 198.51.100.0/28 and no saved methods, so the
// default methods run. The sweep finds and creates the fourteen hosts and
// reports every method's time, on SQLite and on MariaDB (reached through a
// relay from the test's namespace to the shared server; there the start
// makes the marker of other programs' writes).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "inventory/inventory_start.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/norvand/namespace_relay.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

class DiscoveryConsoleTest : public nvtest::NorvandFixture {
 protected:
  // The schema, the catalog and the saved scope, no saved methods.
  static void Prepare(CDBU* db) {
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
    UpgradeExistingTables(db);
    SeedDeviceTypes(db);
    SeedCatalog(db);
    ASSERT_EQ(0, AppStateSetText("disc_scopes", db, "198.51.100.0/28"));
  }

  // Runs norvand in a namespace of the test's own until its first sweep is
  // done; relayTo (when set) carries 127.0.0.1:3306 there to the MariaDB
  // server.
  void SweepOnce(const dbtest::MysqlEnv* relayTo) {
    const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hostNamespace, 0);
    std::string why;
    const bool ran = RunInPrivateNetns("ip route add local 198.51.100.0/24 dev lo", [&] {
      std::unique_ptr<CNamespaceRelay> relay;
      if (relayTo) {
        relay = std::make_unique<CNamespaceRelay>(hostNamespace, 3306, relayTo->host, relayTo->port);
        ASSERT_TRUE(relay->Ok());
      }
      startHere_ = true;
      // The packet-capture library is looked for under a name that is not
      // there: the run has no passive capture, whatever this machine has.
      setenv("NORVANE_PCAP_LIBRARY", "libpcap-nv-missing.so.0", 1);
      Start({"-console"});
      unsetenv("NORVANE_PCAP_LIBRARY");
      ASSERT_TRUE(WaitForLog("[probe] sweep done: ")) << Log();
      kill(pid_, SIGINT);
      const int st = WaitExit();
      ASSERT_TRUE(WIFEXITED(st)) << st;
      EXPECT_EQ(0, WEXITSTATUS(st));
    }, &why);
    close(hostNamespace);
    if (!ran) NV_SKIP_OR_FAIL(why);
  }

  void ExpectTheSweep(CDBU* db) {
    const std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("[probe] sweep start: 1 scope(s), 15 method(s), timeout 1500ms, passive=off, ipv6=on"))
        << log;
    EXPECT_NE(std::string::npos, log.find("[probe]   scope[0]: 198.51.100.0/28"));
    EXPECT_NE(std::string::npos,
              (Stdout() + log).find("[boot]  Packet capture: not available - passive discovery disabled."));
    const size_t at = log.find("[probe] sweep done: 14 endpoint(s) found, 14 device(s) created, 0 updated");
    ASSERT_NE(std::string::npos, at) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    for (const char* method : {"icmp", "icmp6", "snmp", "wmi", "nbns", "ssdp", "arpcache", "wsd", "mdns", "dhcp",
                               "ad", "netneighbor", "llmnr", "smb", "winrm"})
      EXPECT_NE(std::string::npos, line.find(std::string(method) + " ")) << method << " in " << line;
    EXPECT_EQ(std::string::npos, log.find("the discovery runner")) << "the stand-in is gone";
    int64_t devices = -1;
    CDBU::SelectFirstInt64(db, "SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address LIKE '198.51.100.%'",
                           &devices);
    EXPECT_EQ(14, devices);
  }
};

TEST_F(DiscoveryConsoleTest, DefaultMethodsFindTheFourteenHostsOfTheSavedScopeOnSqlite) {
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

TEST_F(DiscoveryConsoleTest, DefaultMethodsFindTheFourteenHostsOfTheSavedScopeOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb database(env, "disc_console");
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
  // The start on MariaDB made the marker of other programs' writes.
  int64_t triggers = -1;
  CDBU::SelectFirstInt64(db.get(), "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() "
                         "AND TRIGGER_NAME LIKE 'nrvn\\_s\\_outside\\_%'", &triggers);
  EXPECT_EQ(3 * kDbuOutsideWriteTableCount, triggers);
  EXPECT_EQ(std::string::npos, (Stdout() + Log()).find("edits of the inventory by other programs")) << Log();
}

}  // namespace
