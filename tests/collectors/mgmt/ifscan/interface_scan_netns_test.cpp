// The interface scan end to end in a network namespace the test makes: a veth
// pair beside loopback, snmpd on 127.0.0.1:161 there, a flow exporter that
// leads the pass to the device, the namespace's interfaces stored on SQLite
// and MariaDB, and a rescan after the links changed updating the rows in
// place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "collectors/mgmt/ifscan/interface_scan_pass.h"
#include "flows/attribution/flow_attribution.h"
#include "service/config/sealed_value_key.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

const char* const kCommunity = "nvscan-ns-community";

// snmpd on 127.0.0.1:161 in the calling thread's namespace, a child of this
// process (so its end is waited for), stopped at the end.
class CNamespaceAgent {
 public:
  explicit CNamespaceAgent(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "persist");
    std::ofstream(dir_ / "snmpd.conf") << "agentaddress udp:127.0.0.1:161\nrocommunity " << kCommunity
                                       << " default\n";
  }
  ~CNamespaceAgent() { Stop(); }
  bool Start() {
    const std::string persist = (dir_ / "persist").string();
    const std::string conf = (dir_ / "snmpd.conf").string();
    const std::string log = (dir_ / "snmpd.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
      execlp("snmpd", "snmpd", "-f", "-C", "-c", conf.c_str(), "-Lf", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string ready = std::string("i=0; while [ $i -lt 50 ] && ! snmpget -v2c -c ") + kCommunity +
                              " -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; do i=$((i+1)); sleep 0.1; "
                              "done; [ $i -lt 50 ]";
    return pid_ > 0 && system(ready.c_str()) == 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

std::string Interfaces(CDBU* db) {
  std::string out;
  for (const std::string& r : dbtest::Rows(db, "SELECT ifname, if_type, admin_status, oper_status, hc_counters, "
                                               "mac_address FROM nrvn_s_device_interface WHERE did=5 ORDER BY ifname")) {
    out += r + "\n";
  }
  return out;
}

// The link's MAC address as ip shows it in this thread's namespace (sysfs
// would show the namespace it was mounted in).
std::string Mac(const std::string& link) {
  std::string mac;
  FILE* p = popen(("ip -br link show " + link + " | awk '{print $3}'").c_str(), "r");
  if (p == nullptr) return mac;
  char buf[64] = {0};
  if (fgets(buf, sizeof buf, p) != nullptr) mac = buf;
  pclose(p);
  while (!mac.empty() && (mac.back() == '\n' || mac.back() == ' ')) mac.pop_back();
  return mac;
}

// The pass finds device 5 through its exporter and stores its interfaces.
void PassStores(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  ASSERT_GE(db->Update("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, "
                       "is_custom) VALUES (5, 'g5', 'switch', '127.0.0.1', 'up', 1, 0)",
                       -1),
            0)
      << db->LastErrorText();
  ClearFlowAttribution();
  SetFlowListenerState("sflow", 1);
  FlowExporterStatusRow exporter;
  exporter.address = "127.0.0.1";
  exporter.protocol = "sflow";
  exporter.packets = 4;
  exporter.records = 9;
  exporter.firstSeen = exporter.lastSeen = 1700000000;
  PublishFlowExporters({exporter}, 1700000010);

  InterfaceScanOptions options;
  options.defaultCommunity = kCommunity;
  options.logLines = false;
  IfScanMemory memory;
  InterfaceScanTally tally;
  ASSERT_EQ(1, RunIfScanPass(&options, db, &memory, &tally));
  EXPECT_EQ(1, tally.stored);
  EXPECT_EQ(3, tally.interfaces);
  EXPECT_EQ("lo|loopback|up|up|1|\n"
            "nvscan0|ethernet|up|up|1|" + Mac("nvscan0") + "\n" +
            "nvscan1|ethernet|up|up|1|" + Mac("nvscan1") + "\n",
            Interfaces(db));
  EXPECT_EQ(1u, memory.handledAddresses.count("127.0.0.1"));
  ClearFlowAttribution();
}

// A rescan's rows update the stored ones in place.
void RescanUpdates(CDBU* db, const std::vector<InterfaceScanRow>& rows) {
  ASSERT_EQ(0, StoreDeviceInterfaces(db, rows, 5));
  const std::string after = Interfaces(db);
  EXPECT_NE(std::string::npos, after.find("nvscan1|ethernet|down|down|1|" + Mac("nvscan1") + "\n")) << after;
  EXPECT_EQ(3u, dbtest::Rows(db, "SELECT ifid FROM nrvn_s_device_interface WHERE did=5").size());
}

TEST(InterfaceScanNetns, StoresTheNamespacesInterfacesAndARescanUpdatesThem) {
  if (system("command -v snmpd >/dev/null 2>&1") != 0) NV_SKIP_OR_FAIL("snmpd is not installed");
  dbtest::MysqlEnv menv;
  const bool haveMysql = dbtest::GetMysqlEnv(&menv);
  if (!haveMysql && dbtest::InCi()) FAIL() << "NV_TEST_MYSQL_* not set under CI";
  // The MariaDB connection is made here, outside the namespace; its socket
  // stays usable from inside.
  std::unique_ptr<dbtest::MysqlDb> server;
  std::unique_ptr<CDBU> mysql;
  if (haveMysql) {
    server.reset(new dbtest::MysqlDb(menv, "ifscanns"));
    mysql = server->Connect();
    ASSERT_TRUE(mysql);
  }
  dbtest::SqliteDb sqlite("ifscanns");
  uint8_t key[kCredentialKeyBytes] = {7};
  CredentialKeySet(key);
  std::string why;
  const bool ran = RunInPrivateNetns(
      "ip link add nvscan0 type veth peer name nvscan1 && ip link set nvscan0 up && ip link set nvscan1 up",
      [&] {
        CNamespaceAgent agent(sqlite.dir / "agent");
        ASSERT_TRUE(agent.Start()) << "snmpd did not answer in the namespace";
        std::vector<CDBU*> dbs = {sqlite.get()};
        if (mysql) dbs.push_back(mysql.get());
        for (CDBU* db : dbs) {
          SCOPED_TRACE(db->Dialect() == CDBU::kSqlite ? "SQLite" : "MariaDB");
          PassStores(db);
        }
        // The agent reads the links afresh when it starts again.
        agent.Stop();
        ASSERT_EQ(0, system("ip link set nvscan1 down"));
        ASSERT_TRUE(agent.Start());
        std::vector<InterfaceScanRow> rows;
        ASSERT_EQ(3, ScanInterfaces("127.0.0.1", kCommunity, nullptr, 1500, &rows, 0, nullptr, nullptr));
        for (CDBU* db : dbs) {
          SCOPED_TRACE(db->Dialect() == CDBU::kSqlite ? "SQLite" : "MariaDB");
          RescanUpdates(db, rows);
        }
      },
      &why);
  CredentialKeyWipe();
  if (!ran) NV_SKIP_OR_FAIL(why);
  if (!haveMysql) GTEST_SKIP() << "MariaDB part skipped (NV_TEST_MYSQL_* not set)";
}

}  // namespace
