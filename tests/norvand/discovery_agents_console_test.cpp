// A console run whose sweep asks a management agent: norvand in a
// namespace the test makes, where 198.51.100.0/24 is local to loopback,
// snmpd listens on 0.0.0.0:161 with a switch's sysDescr and sysObjectID,
// and the saved methods are icmp and snmp. Every address of the scope
// answers as that switch: the devices carry the vendor, the agent's
// object id and the type the classification gives a switch, on SQLite and
// on MariaDB (reached through a relay to the shared server).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "inventory/inventory_start.h"
#include "protocols/http/http_exchange.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/norvand/namespace_relay.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

// The first line a shell command prints.
std::string FirstLine(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256] = {0};
  if (fgets(buf, sizeof buf, p)) out = buf;
  pclose(p);
  return out;
}

// Stops a daemon the test started in the background and waits (ten seconds
// at most) until it is gone, so that nothing it writes while it ends lands in
// a folder the test is removing.
void StopDaemon(long pid) {
  if (pid <= 1) return;
  kill(static_cast<pid_t>(pid), SIGTERM);
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return;
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return;
    usleep(50000);
  }
  kill(static_cast<pid_t>(pid), SIGKILL);
}

class DiscoveryAgentsConsoleTest : public nvtest::NorvandFixture {
 protected:
  static void Prepare(CDBU* db) {
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
    UpgradeExistingTables(db);
    SeedDeviceTypes(db);
    SeedCatalog(db);
    ASSERT_EQ(0, AppStateSetText("disc_scopes", db, "198.51.100.0/29"));
    ASSERT_EQ(0, AppStateSetText("disc_methods", db, "icmp,snmp"));
  }

  void SweepWithAgent(const dbtest::MysqlEnv* relayTo) {
    const std::filesystem::path agent = home_.parent_path() / "snmpd";
    std::filesystem::create_directories(agent / "persist");
    std::ofstream(agent / "snmpd.conf")
        << "agentaddress udp:0.0.0.0:161\nrocommunity public\n"
           "sysdescr Cisco IOS Software, C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E3, RELEASE "
           "SOFTWARE\nsysobjectid .1.3.6.1.4.1.9.1.1208\nsysservices 2\nsysname access-sw\n";
    const std::string a = agent.string();
    const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hostNamespace, 0);
    std::string why;
    const bool ran = RunInPrivateNetns("ip route add local 198.51.100.0/24 dev lo", [&] {
      std::unique_ptr<CNamespaceRelay> relay;
      if (relayTo) {
        relay = std::make_unique<CNamespaceRelay>(hostNamespace, 3306, relayTo->host, relayTo->port);
        ASSERT_TRUE(relay->Ok());
      }
      const long pid = atol(FirstLine("SNMP_PERSISTENT_DIR=" + a + "/persist snmpd -f -C -c " + a +
                                      "/snmpd.conf -Lf " + a + "/snmpd.log </dev/null >/dev/null 2>&1 & echo $!")
                                .c_str());
      ASSERT_GT(pid, 1);
      bool up = false;
      for (int i = 0; i < 100 && !up; ++i) {
        up = system("snmpget -v2c -c public -t 0.2 -r 0 198.51.100.3 .1.3.6.1.2.1.1.2.0 >/dev/null 2>&1") == 0;
        if (!up) usleep(100000);
      }
      if (!up) StopDaemon(pid);
      ASSERT_TRUE(up) << nvtest::Slurp(agent / "snmpd.log");
      startHere_ = true;
      Start({"-console"});
      const bool done = WaitForLog("[probe] sweep done: ");
      kill(pid_, SIGINT);
      const int st = WaitExit();
      StopDaemon(pid);
      ASSERT_TRUE(done) << Log();
      ASSERT_TRUE(WIFEXITED(st)) << st;
      EXPECT_EQ(0, WEXITSTATUS(st));
    }, &why);
    close(hostNamespace);
    if (!ran) NV_SKIP_OR_FAIL(why);
  }

  static void PrepareDhcp(CDBU* db) {
    Prepare(db);
    ASSERT_EQ(0, AppStateSetText("disc_methods", db, "dhcp"));
    ASSERT_EQ(0, AppStateSetText("disc_dhcp_server", db, "127.0.0.1"));
  }
  // The DHCP leases of the scope from Kea's control agent on 127.0.0.1:8000
  // (the saved "disc_dhcp_server"), the run's database relayed when given.
  void SweepWithKea(const dbtest::MysqlEnv* relayTo);
  // The hosts are found with their MACs and client names as the leases give them.
  void ExpectTheLeaseHosts(CDBU* db);

  void ExpectTheSwitches(CDBU* db) {
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("[probe] sweep done: 6 endpoint(s) found, 6 device(s) created")) << log;
    std::string vendor, objectId;
    CDBU::SelectFirstText(db, "SELECT vendor FROM nrvn_s_device WHERE primary_address = '198.51.100.3'", &vendor);
    CDBU::SelectFirstText(db, "SELECT sys_object_id FROM nrvn_s_device WHERE primary_address = '198.51.100.3'",
                          &objectId);
    EXPECT_EQ(vendor, "Cisco");
    EXPECT_EQ(objectId, "1.3.6.1.4.1.9.1.1208");
    int64_t typed = -1;
    CDBU::SelectFirstInt64(db,
                           "SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address LIKE '198.51.100.%' AND "
                           "device_type_id IS NOT NULL",
                           &typed);
    EXPECT_EQ(typed, 6);
  }
};

TEST_F(DiscoveryAgentsConsoleTest, SnmpAnswersGiveVendorObjectIdAndTypeOnSqlite) {
  WriteConfig();
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    Prepare(&db);
  }
  SweepWithAgent(nullptr);
  if (HasFatalFailure() || IsSkipped()) return;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  ExpectTheSwitches(&db);
}

TEST_F(DiscoveryAgentsConsoleTest, SnmpAnswersGiveVendorObjectIdAndTypeOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb database(env, "disc_agents_console");
  ASSERT_TRUE(database.admin);
  {
    std::unique_ptr<CDBU> db = database.Connect();
    ASSERT_TRUE(db);
    Prepare(db.get());
  }
  ASSERT_NO_FATAL_FAILURE(WriteRelayedMariadbConfig(env.user, env.password, database.name));
  SweepWithAgent(&env);
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<CDBU> db = database.Connect();
  ASSERT_TRUE(db);
  ExpectTheSwitches(db.get());
}

void DiscoveryAgentsConsoleTest::SweepWithKea(const dbtest::MysqlEnv* relayTo) {
  const std::filesystem::path kea = home_.parent_path() / "kea";
  std::filesystem::create_directories(kea);
  const std::string k = kea.string();
  std::ofstream(kea / "kea4.json")
      << R"({"Dhcp4": {"interfaces-config": {"interfaces": []},
 "control-socket": {"socket-type": "unix", "socket-name": ")" << k << R"(/kea4.sock"},
 "lease-database": {"type": "memfile", "persist": false},
 "hooks-libraries": [{"library": "/usr/lib/x86_64-linux-gnu/kea/hooks/libdhcp_lease_cmds.so"}],
 "subnet4": [{"id": 1, "subnet": "198.51.100.0/24"}],
 "loggers": [{"name": "kea-dhcp4", "output_options": [{"output": ")" << k << R"(/kea4.log"}], "severity": "INFO"}]}})";
  std::ofstream(kea / "agent.json")
      << R"({"Control-agent": {"http-host": "127.0.0.1", "http-port": 8000,
 "control-sockets": {"dhcp4": {"socket-type": "unix", "socket-name": ")" << k << R"(/kea4.sock"}},
 "loggers": [{"name": "kea-ctrl-agent", "output_options": [{"output": ")" << k << R"(/agent.log"}],
   "severity": "INFO"}]}})";
  const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hostNamespace, 0);
  std::string why;
  const bool ran = RunInPrivateNetns("ip route add local 198.51.100.0/24 dev lo", [&] {
    std::unique_ptr<CNamespaceRelay> relay;
    if (relayTo) {
      relay = std::make_unique<CNamespaceRelay>(hostNamespace, 3306, relayTo->host, relayTo->port);
      ASSERT_TRUE(relay->Ok());
    }
    const std::string env = "KEA_PIDFILE_DIR=" + k + " KEA_LOCKFILE_DIR=" + k + " ";
    const long server = atol(
        FirstLine(env + "kea-dhcp4 -c " + k + "/kea4.json </dev/null >" + k + "/kea4.out 2>&1 & echo $!").c_str());
    ASSERT_GT(server, 1);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      up = std::filesystem::exists(kea / "kea4.sock");
      if (!up) usleep(100000);
    }
    const long agent = atol(
        FirstLine(env + "kea-ctrl-agent -c " + k + "/agent.json </dev/null >" + k + "/agent.out 2>&1 & echo $!")
            .c_str());
    ASSERT_GT(agent, 1);
    std::string response;
    for (int host = 2; host <= 6 && up; ++host) {
      char body[256];
      snprintf(body, sizeof body,
               R"({"command":"lease4-add","service":["dhcp4"],"arguments":{"ip-address":"198.51.100.%d",)"
               R"("hw-address":"02:00:00:00:01:%02x","hostname":"lease-host-%d"}})",
               host, host, host);
      const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(strlen(body)) + "\r\nConnection: close\r\n\r\n" + body;
      bool added = false;
      for (int i = 0; i < 100 && !added; ++i) {
        added = HttpExchange("127.0.0.1", 8000, false, "", request, 2000, 1 << 16, &response) == 200 &&
                response.find("\"result\": 0") != std::string::npos;
        if (!added) usleep(100000);
      }
      up = added;
    }
    if (up) {
      startHere_ = true;
      Start({"-console"});
      up = WaitForLog("[probe] sweep done: ");
      kill(pid_, SIGINT);
      const int st = WaitExit();
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    StopDaemon(agent);
    StopDaemon(server);
    ASSERT_TRUE(up) << response << Log() << nvtest::Slurp(kea / "kea4.log");
  }, &why);
  close(hostNamespace);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

void DiscoveryAgentsConsoleTest::ExpectTheLeaseHosts(CDBU* db) {
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[probe] sweep done: 5 endpoint(s) found, 5 device(s) created")) << log;
  int64_t withDhcp = -1;
  CDBU::SelectFirstInt64(db,
                         "SELECT COUNT(*) FROM nrvn_s_discovered_endpoint WHERE ip_address LIKE '198.51.100.%' AND "
                         "raw_identifiers LIKE '%dhcp%' AND raw_identifiers LIKE '%02:00:00:00:01:%'",
                         &withDhcp);
  EXPECT_EQ(withDhcp, 5);
  std::string name;
  CDBU::SelectFirstText(db, "SELECT display_name FROM nrvn_s_device WHERE primary_address = '198.51.100.4'", &name);
  EXPECT_EQ(name, "lease-host-4");
}

TEST_F(DiscoveryAgentsConsoleTest, KeaLeasesGiveDhcpEvidenceOnSqlite) {
  WriteConfig();
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    PrepareDhcp(&db);
  }
  SweepWithKea(nullptr);
  if (HasFatalFailure() || IsSkipped()) return;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  ExpectTheLeaseHosts(&db);
}

TEST_F(DiscoveryAgentsConsoleTest, KeaLeasesGiveDhcpEvidenceOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb database(env, "disc_dhcp_console");
  ASSERT_TRUE(database.admin);
  {
    std::unique_ptr<CDBU> db = database.Connect();
    ASSERT_TRUE(db);
    PrepareDhcp(db.get());
  }
  ASSERT_NO_FATAL_FAILURE(WriteRelayedMariadbConfig(env.user, env.password, database.name));
  SweepWithKea(&env);
  if (HasFatalFailure() || IsSkipped()) return;
  std::unique_ptr<CDBU> db = database.Connect();
  ASSERT_TRUE(db);
  ExpectTheLeaseHosts(db.get());
}

}  // namespace
