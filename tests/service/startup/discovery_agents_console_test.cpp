// A console run whose sweep asks a management agent: norvand in a
// namespace the test makes, where 198.51.100.0/24 is local to loopback,
// snmpd listens on 0.0.0.0:161 with a switch's sysDescr and sysObjectID,
// and the saved methods are icmp and snmp. Every address of the scope
// answers as that switch: the devices carry the vendor, the agent's
// object id and the type the classification gives a switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/startup/norvand_fixture.h"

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

class DiscoveryAgentsConsoleTest : public nvtest::NorvandFixture {};

TEST_F(DiscoveryAgentsConsoleTest, SnmpAnswersGiveVendorObjectIdAndTypeOnSqlite) {
  WriteConfig();
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    ASSERT_EQ(0, CreateAllTablesIfNeeded(&db)) << db.LastErrorText();
    UpgradeExistingTables(&db);
    SeedDeviceTypes(&db);
    SeedCatalog(&db);
    ASSERT_EQ(0, AppStateSetText("disc_scopes", &db, "198.51.100.0/29"));
    ASSERT_EQ(0, AppStateSetText("disc_methods", &db, "icmp,snmp"));
  }
  const std::filesystem::path agent = home_.parent_path() / "snmpd";
  std::filesystem::create_directories(agent / "persist");
  std::ofstream(agent / "snmpd.conf")
      << "agentaddress udp:0.0.0.0:161\nrocommunity public\n"
         "sysdescr Cisco IOS Software, C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E3, RELEASE SOFTWARE\n"
         "sysobjectid .1.3.6.1.4.1.9.1.1208\nsysservices 2\nsysname access-sw\n";
  const std::string a = agent.string();
  std::string why;
  const bool ran = RunInPrivateNetns("ip route add local 198.51.100.0/24 dev lo", [&] {
    const std::string pid = FirstLine("SNMP_PERSISTENT_DIR=" + a + "/persist snmpd -f -C -c " + a +
                                                "/snmpd.conf -Lf " + a + "/snmpd.log </dev/null >/dev/null 2>&1 & "
                                                "echo $!");
    ASSERT_GT(atol(pid.c_str()), 1);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      up = system("snmpget -v2c -c public -t 0.2 -r 0 198.51.100.3 .1.3.6.1.2.1.1.2.0 >/dev/null 2>&1") == 0;
      if (!up) usleep(100000);
    }
    ASSERT_TRUE(up) << nvtest::Slurp(agent / "snmpd.log");
    startHere_ = true;
    Start({"-console"});
    const bool done = WaitForLog("[probe] sweep done: ");
    kill(pid_, SIGINT);
    const int st = WaitExit();
    kill(static_cast<pid_t>(atol(pid.c_str())), SIGTERM);
    ASSERT_TRUE(done) << Log();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(0, WEXITSTATUS(st));
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  if (HasFatalFailure()) return;
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[probe] sweep done: 6 endpoint(s) found, 6 device(s) created")) << log;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  std::string vendor, objectId;
  CDBU::SelectFirstText(&db, "SELECT vendor FROM nrvn_s_device WHERE primary_address = '198.51.100.3'", &vendor);
  CDBU::SelectFirstText(&db, "SELECT sys_object_id FROM nrvn_s_device WHERE primary_address = '198.51.100.3'",
                        &objectId);
  EXPECT_EQ(vendor, "Cisco");
  EXPECT_EQ(objectId, "1.3.6.1.4.1.9.1.1208");
  int64_t typed = -1;
  CDBU::SelectFirstInt64(&db,
                         "SELECT COUNT(*) FROM nrvn_s_device WHERE primary_address LIKE '198.51.100.%' AND "
                         "device_type_id IS NOT NULL",
                         &typed);
  EXPECT_EQ(typed, 6);
}

}  // namespace
