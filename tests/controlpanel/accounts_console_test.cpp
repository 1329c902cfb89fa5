// Accounts and directory sign-in settings saved by the control panel on the
// data home's SQLite file, then used on the built norvand -console in a
// loopback-only network namespace: the senior account signs in and sees its
// audit rows listed as the control panel's, the junior one signs in without
// them, and a user of the test directory (slapd over LDAPS, relayed into the
// namespace) gets the tier of its group list at the first sign-in.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controlpanel/accounts/access_accounts.h"
#include "controlpanel/accounts/account_store.h"
#include "controlpanel/nvgui_state.h"
#include "service/config/config.h"
#include "tests/norvand/namespace_relay.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

class PanelAccountsConsole : public nvtest::NorvandFixture {
 protected:
  static void Field(char* field, const char* text) { snprintf(field, kAccountFieldBytes, "%s", text); }
  std::string Jar(const std::string& who) const { return (dir_ / ("cookies-" + who)).string(); }
  static std::string Status(const std::string& reply) { return reply.substr(reply.rfind('\n') + 1); }
};

}  // namespace

TEST_F(PanelAccountsConsole, AccountsSavedInThePanelSignInWithTheirTiers) {
  WriteConfig();
  CNVConfig config;
  config.dbtype = 1;
  const std::string db = DbPath();
  config.dbpath.Assign(db.data(), static_cast<int32_t>(db.size()));
  CNVGUI gui;
  gui.SetConfig(&config);
  ASSERT_EQ(OpenAccountsDatabase(gui, 1), 0);
  BeginAccountEdit(gui, nullptr);  // the first account: Senior
  Field(gui.accountsPage.userName, "panel-admin");
  Field(gui.accountsPage.fullName, "Panel Admin");
  Field(gui.accountsPage.password, "Panel pw 1");
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  BeginAccountEdit(gui, nullptr);
  Field(gui.accountsPage.userName, "panel-junior");
  Field(gui.accountsPage.password, "Panel pw 2");
  gui.accountsPage.tierChoice = 0;
  gui.accountsPage.tierChosen = true;
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  ASSERT_EQ(SaveAccessAccounts(gui, 1), 0);

  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  const std::string base = "http://127.0.0.1:8080";
  const std::string admin =
      Curl("-c " + Jar("admin") + " --data 'username=panel-admin&password=Panel+pw+1' " + base + "/api/login");
  EXPECT_EQ(admin, "{\"ok\":true}\n200");
  const std::string page = Curl("-b " + Jar("admin") + " " + base + "/settings");
  EXPECT_EQ(Status(page), "200") << page;
  EXPECT_NE(page.find("Control panel"), std::string::npos) << "the audit rows of the senior account's page";
  EXPECT_NE(page.find("account.save"), std::string::npos);
  const std::string junior =
      Curl("-c " + Jar("junior") + " --data 'username=panel-junior&password=Panel+pw+2' " + base + "/api/login");
  EXPECT_EQ(junior, "{\"ok\":true}\n200");
  const std::string juniorPage = Curl("-b " + Jar("junior") + " " + base + "/settings");
  EXPECT_EQ(juniorPage.find("account.save"), std::string::npos) << "no audit trail below senior";
  const std::string wrong = Curl("--data 'username=panel-admin&password=not-it' " + base + "/api/login");
  EXPECT_EQ(wrong.find("\"ok\":true"), std::string::npos) << wrong;
  StopWithCtrlC();
}

TEST_F(PanelAccountsConsole, ADirectoryUserSignsInWithTheSeniorGroupListSavedInThePanel) {
  const char* ldapsPort = getenv("NV_TEST_LDAPS_PORT");
  const char* ca = getenv("NV_TEST_LDAP_CA");
  const char* base = getenv("NV_TEST_LDAP_BASE");
  if (ldapsPort == nullptr || ca == nullptr || base == nullptr) {
    const char* ci = getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "NV_TEST_LDAP_* not set (slapd.sh start)";
    GTEST_SKIP() << "no test directory: run scripts/services.d/slapd.sh start";
  }
  WriteConfig();
  CNVConfig config;
  config.dbtype = 1;
  const std::string db = DbPath();
  config.dbpath.Assign(db.data(), static_cast<int32_t>(db.size()));
  CNVGUI gui;
  gui.SetConfig(&config);
  ASSERT_EQ(OpenAccountsDatabase(gui, 1), 0);
  nv_directory_page_t& page = gui.accountsPage.directory;
  ASSERT_TRUE(page.tls);
  page.enabled = true;
  snprintf(page.server, sizeof page.server, "127.0.0.1");  // port 0: the standard LDAPS port
  snprintf(page.groupsSenior, sizeof page.groupsSenior, "Net Admins, NOC Operators");
  ASSERT_TRUE(SaveAccessAccountsDialog(gui)) << gui.accountsPage.message;

  // norvand trusts the test directory's CA through libldap's own setting.
  setenv("LDAPTLS_CACERT", ca, 1);
  const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hostNamespace, 0);
  startHere_ = true;
  std::string why;
  const std::string alice = std::string("uid=alice,ou=people,") + base;
  const bool ran = RunInPrivateNetns("", [&] {
    CNamespaceRelay relay(hostNamespace, 636, "127.0.0.1", atoi(ldapsPort));
    ASSERT_TRUE(relay.Ok());
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    const std::string signIn = Curl("--data-urlencode 'username=" + alice +
                                    "' --data-urlencode 'password=alice-pw' http://127.0.0.1:8080/api/login");
    EXPECT_EQ(signIn, "{\"ok\":true}\n200") << Log();
    StopWithCtrlC();
  }, &why);
  unsetenv("LDAPTLS_CACERT");
  close(hostNamespace);
  if (!ran) NV_SKIP_OR_FAIL(why);
  CDBU peer(CDBU::kSqlite);
  ASSERT_EQ(peer.ConnectToDBServer(db.c_str()), 0);
  EXPECT_EQ(dbtest::FirstText(&peer, "SELECT s.tier FROM nrvn_s_session s JOIN nrvn_s_user u ON u.uid = s.uid WHERE "
                                     "u.username = '" + alice + "'"),
            "senior");
  EXPECT_EQ(dbtest::FirstText(&peer, "SELECT is_ldap FROM nrvn_s_user WHERE username = '" + alice + "'"), "1");
}
