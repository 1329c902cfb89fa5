// Accounts saved by the control panel's account store on the data home's
// SQLite file, then used on the built norvand -console in a loopback-only
// network namespace: the senior account signs in and sees its audit rows
// listed as the control panel's, the junior one signs in without them.
#include <gtest/gtest.h>

#include <string>

#include "controlpanel/accounts/account_store.h"
#include "controlpanel/nvgui_state.h"
#include "service/config/config.h"
#include "tests/service/startup/norvand_fixture.h"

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
