// The panel's database access, the database check job and the flow
// settings seeding on SQLite files and the shared MariaDB server, and the
// account name of the audit rows.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "controlpanel/jobs/db_check_job.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/settings/database_access.h"
#include "controlpanel/settings/database_pages.h"
#include "controlpanel/widgets/test_hook.h"
#include "service/config/config.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/controlpanel/headless_gui.h"
#include "tests/storage/db_test_peer.h"

namespace {

class CTestPresser : public IWidgetTestHook {
 public:
  bool Press(const char* label) override { return wanted.erase(label) > 0; }
  std::set<std::string> wanted;
};

void SetText(CStringBuffer& b, const std::string& text) { b.Assign(text.data(), static_cast<int32_t>(text.size())); }

// Polls the job for at most 60 s; the answer of the call that saw it done.
int WaitForJob(CNVGUI& gui) {
  for (int i = 0; i < 1200; ++i) {
    if (PollDbCheckJob(gui) == 1) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

void SqliteConfig(CNVConfig& config, const std::string& path) {
  config.dbtype = 1;
  SetText(config.dbpath, path);
}

void MysqlConfig(CNVConfig& config, const dbtest::MysqlEnv& env, const std::string& name) {
  config.dbtype = 2;
  SetText(config.dbaddr, env.host);
  config.dbport = static_cast<uint32_t>(env.port);
  SetText(config.dbuser, env.user);
  SetText(config.dbpass, env.password);
  SetText(config.dbname, name);
}

void JobCase(CNVConfig& config, CDBU* peer) {
  ASSERT_EQ(CreateAllTablesIfNeeded(peer), 0);
  peer->Insert("INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_nf_port', '9995')", -1, nullptr);
  CNVGUI gui;
  gui.SetConfig(&config);
  // Of two jobs started one after the other only the second is collected.
  StartDbCheckJob(gui);
  auto first = gui.fcJob;
  StartDbCheckJob(gui);
  ASSERT_NE(gui.fcJob, first);
  ASSERT_EQ(WaitForJob(gui), 1);
  EXPECT_EQ(gui.netflowPortSeen, 9995);
  EXPECT_EQ(gui.sflowPortSeen, 6343);
  EXPECT_EQ(PollDbCheckJob(gui), 0);  // once per job
}

void SeedCase(CNVConfig& config, CDBU* peer) {
  config.flowlistenport = 2056;
  config.flowtopn = 70;
  config.flowGiven = kFlowGivenListenPort | kFlowGivenTopN;
  CNVGUI gui;
  gui.SetConfig(&config);
  ApplyDatabaseSettings(gui);
  EXPECT_EQ(SeedFlowSettings(gui), 0);
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"), "5");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='flow_nf_port'"), "2056");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='flow_topn'"), "70");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='flow_retention_days'"), "7");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='flow_advertise'"), "");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE uid IS NULL AND "
                                    "action='settings.save'"),
            "1");
  const std::string detail = dbtest::FirstText(peer, "SELECT detail FROM nrvn_s_audit_log");
  EXPECT_EQ(detail.find("Flow collection settings saved by " + SeedActorText() + ":"), 0u) << detail;
  EXPECT_NE(detail.find("NetFlow/IPFIX UDP port '2055' -> '2056'"), std::string::npos) << detail;
  // A second run stores nothing.
  EXPECT_EQ(SeedFlowSettings(gui), 0);
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT COUNT(*) FROM nrvn_s_audit_log"), "1");
}

}  // namespace

TEST(PanelDatabase, JobReadsTheStoredPortOnSqlite) {
  dbtest::SqliteDb peer("paneljob");
  CNVConfig config;
  SqliteConfig(config, peer.path);
  JobCase(config, peer.get());
}

TEST(PanelDatabase, JobReadsTheStoredPortOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "paneljob");
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  CNVConfig config;
  MysqlConfig(config, env, own.name);
  JobCase(config, peer.get());
}

TEST(PanelDatabase, UnreachableDatabaseLeavesBothPortsUnknown) {
  CNVConfig config;
  config.dbtype = 2;
  SetText(config.dbaddr, "127.0.0.1");
  config.dbport = 9;  // discard: nothing listens on it here
  SetText(config.dbuser, "nobody");
  CNVGUI gui;
  gui.SetConfig(&config);
  StartDbCheckJob(gui);
  ASSERT_EQ(WaitForJob(gui), 1);
  EXPECT_EQ(gui.netflowPortSeen, -1);
  EXPECT_EQ(gui.sflowPortSeen, -1);
}

TEST(PanelDatabase, SeedingStoresTheFileValuesOnceOnSqlite) {
  dbtest::SqliteDb peer("panelseed");
  CNVConfig config;
  SqliteConfig(config, peer.path);
  SeedCase(config, peer.get());
}

TEST(PanelDatabase, SeedingStoresTheFileValuesOnceOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "panelseed");
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  CNVConfig config;
  MysqlConfig(config, env, own.name);
  SeedCase(config, peer.get());
}

TEST(PanelDatabase, SeedingLeavesAStoredInvalidPortAndRollsBackAFailedWrite) {
  dbtest::SqliteDb peer("panelseedbad");
  ASSERT_EQ(CreateAllTablesIfNeeded(peer.get()), 0);
  peer->Insert("INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_nf_port', '70000')", -1, nullptr);
  CNVConfig config;
  SqliteConfig(config, peer.path);
  CNVGUI gui;
  gui.SetConfig(&config);
  ApplyDatabaseSettings(gui);
  // The audit table cannot take the row: neither the keys nor the row stay.
  ASSERT_GE(peer->Update("DROP TABLE nrvn_s_audit_log", -1), 0);
  ASSERT_GE(peer->Update("CREATE TABLE nrvn_s_audit_log (id INTEGER PRIMARY KEY, uid INTEGER NOT NULL, action TEXT, "
                         "entity_type TEXT, entity_id TEXT, detail TEXT, ts INTEGER)",
                         -1),
            0);
  EXPECT_EQ(SeedFlowSettings(gui), -1);
  EXPECT_EQ(dbtest::FirstText(peer.get(), "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"), "1");
  EXPECT_EQ(dbtest::FirstText(peer.get(), "SELECT v FROM nrvn_s_appstate WHERE k='flow_nf_port'"), "70000");
  // With a table that takes it, the four others are stored, the port kept.
  ASSERT_GE(peer->Update("DROP TABLE nrvn_s_audit_log", -1), 0);
  ASSERT_EQ(CreateAllTablesIfNeeded(peer.get()), 0);
  EXPECT_EQ(SeedFlowSettings(gui), 0);
  EXPECT_EQ(dbtest::FirstText(peer.get(), "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"), "5");
  EXPECT_EQ(dbtest::FirstText(peer.get(), "SELECT v FROM nrvn_s_appstate WHERE k='flow_nf_port'"), "70000");
}

// The output of a shell command.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A private server that takes only TLS connections and has the service's
// database "mydb": with dbname empty and dbtls 1 the panel's tables appear
// there, where the service reads, also from the Database Setup test;
// without TLS the server refuses it.
TEST(PanelDatabase, EmptyNameAndTlsReachTheServicesMydbOnATlsOnlyServer) {
  dbtest::MysqlEnv shared;
  NV_REQUIRE_MYSQL(shared);
  const std::filesystem::path dir = dbtest::TempDir("mariadb-paneltls");
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      int s = 0;
      dbtest::MariadbScript("instance-remove '" + dir + "'", &s);
    }
  } cleanup{dir.string()};
  int status = 0;
  const std::string started = dbtest::MariadbScript("instance-start '" + dir.string() + "'", &status);
  ASSERT_EQ(0, status) << started;
  int port = 0;
  char user[64] = {}, password[128] = {};
  ASSERT_EQ(3, sscanf(started.c_str(), "%d %63s %127s", &port, user, password)) << started;
  const std::string root = "mariadb --no-defaults --socket='" + (dir / "sock").string() + "' -uroot -N ";
  CommandOutput(root + "-e \"CREATE DATABASE mydb; GRANT ALL PRIVILEGES ON mydb.* TO '" + user +
                "'@'127.0.0.1'; SET GLOBAL require_secure_transport=ON;\"");
  CNVConfig config;
  config.dbtype = 2;
  SetText(config.dbaddr, "127.0.0.1");
  config.dbport = static_cast<uint32_t>(port);
  SetText(config.dbuser, user);
  SetText(config.dbpass, password);
  config.dbtls = 1;
  SetText(config.dbtlsca, (dir / "tls" / "ca.pem").string());
  CNVGUI gui;
  gui.SetConfig(&config);
  ApplyDatabaseSettings(gui);
  ASSERT_EQ(ConnectPanelDatabase(gui), 0) << gui.db->LastErrorText();
  EXPECT_EQ(CreateAllTablesIfNeeded(gui.db.get()), 0);
  gui.db->DisconnectFromDBServer();
  // The Database Setup test over the page's fields keeps the TLS settings.
  {
    CHeadlessGui headless;
    CTestPresser presser;
    SetWidgetTestHook(&presser);
    nv_database_fields_t fields;
    DatabaseFieldsFromConfig(config, &fields);
    presser.wanted.insert("Test access and Initialize##setdb");
    for (int i = 0; i < 70; ++i) headless.Frame([&] { DrawDatabaseSetupPage(gui, fields); });
    SetWidgetTestHook(nullptr);
    EXPECT_EQ(DatabaseTestProgress().connect, 1);
    EXPECT_EQ(DatabaseTestProgress().tables, 1);
  }
  const std::string tables = CommandOutput(root + "-e 'SHOW TABLES FROM mydb'");
  EXPECT_NE(tables.find("nrvn_s_user\n"), std::string::npos) << tables;
  EXPECT_NE(tables.find("nrvn_s_appstate\n"), std::string::npos) << tables;
  config.dbtls = 0;
  ApplyDatabaseSettings(gui);
  EXPECT_EQ(ConnectPanelDatabase(gui), 1);
}

// With dbtls 1 the panel talks TLS to the server, checked against its CA.
TEST(PanelDatabase, TlsSettingReachesThePanelsConnection) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  const char* ca = getenv("NV_TEST_MYSQL_TLS_CA");
  if (ca == nullptr) GTEST_SKIP() << "NV_TEST_MYSQL_TLS_CA not set";
  dbtest::MysqlDb own(env, "paneltls");
  CNVConfig config;
  MysqlConfig(config, env, own.name);
  config.dbtls = 1;
  SetText(config.dbtlsca, ca);
  CNVGUI gui;
  gui.SetConfig(&config);
  ApplyDatabaseSettings(gui);
  ASSERT_EQ(ConnectPanelDatabase(gui), 0) << gui.db->LastErrorText();
  std::vector<std::string> cipher = dbtest::Rows(gui.db.get(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
  ASSERT_FALSE(cipher.empty());
  EXPECT_NE(cipher[0], "Ssl_cipher|") << cipher[0];
  EXPECT_EQ(CreateAllTablesIfNeeded(gui.db.get()), 0);
  gui.db->DisconnectFromDBServer();
  // The other CA does not vouch for the server: refused, as the service is.
  const std::string other = (std::filesystem::path(ca).parent_path() / "other-ca.pem").string();
  SetText(config.dbtlsca, other);
  ApplyDatabaseSettings(gui);
  EXPECT_EQ(ConnectPanelDatabase(gui), 1);
}

TEST(PanelNames, PathDirectory) {
  EXPECT_EQ(PathDirectory("/etc/certs/web.pfx"), "/etc/certs");
  EXPECT_EQ(PathDirectory("web.pfx"), "");
  EXPECT_EQ(PathDirectory("C:\\certs\\web.pfx"), "");  // a backslash is part of the name here
}
