// The account store, the password hashes it makes and the directory
// sign-in settings on SQLite files and the shared MariaDB server, and the
// Access Accounts dialog in frames without a window.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "controlpanel/accounts/access_accounts.h"
#include "controlpanel/accounts/account_store.h"
#include "controlpanel/accounts/directory_page.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/platform/name_lookup.h"
#include "controlpanel/widgets/list_view.h"
#include "controlpanel/widgets/test_hook.h"
#include "controlpanel/widgets/widget_state.h"
#include "platform/host/random_bytes.h"
#include "service/config/config.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/controlpanel/headless_gui.h"
#include "tests/storage/db_test_peer.h"
#include "web/access/accounts/password_hash.h"

namespace {

void SetConfigText(CStringBuffer& b, const std::string& text) {
  b.Assign(text.data(), static_cast<int32_t>(text.size()));
}

void SetField(char* field, const std::string& text) { snprintf(field, kAccountFieldBytes, "%s", text.c_str()); }

// A new account through the edit copy, as the popup's Finish makes it.
int64_t AddAccount(CNVGUI& gui, const std::string& name, const std::string& password) {
  BeginAccountEdit(gui, nullptr);
  const int64_t uid = gui.accountsPage.edit.uid;
  SetField(gui.accountsPage.userName, name);
  SetField(gui.accountsPage.password, password);
  EXPECT_EQ(CommitAccountEdit(gui), 0) << gui.accountsPage.popupMessage;
  return uid;
}

AccountEntry* ByName(CNVGUI& gui, const std::string& name) {
  for (AccountEntry& e : gui.accounts.entries)
    if (e.userName == name) return &e;
  return nullptr;
}

std::string Count(CDBU* peer, const std::string& where) {
  return dbtest::FirstText(peer, "SELECT COUNT(*) FROM " + where);
}

// Counts the statements that write.
struct WriteCounter {
  int writes = 0;
  static void Seen(void* user, std::string_view sql, bool, double) {
    if (sql.find("INSERT") != std::string_view::npos || sql.find("UPDATE") != std::string_view::npos)
      ++static_cast<WriteCounter*>(user)->writes;
  }
};

// Everything the store promises, on one database.
void StoreCase(CNVConfig& config, CDBU* peer) {
  CNVGUI gui;
  gui.SetConfig(&config);
  ASSERT_EQ(OpenAccountsDatabase(gui, 1), 0);
  EXPECT_TRUE(gui.accounts.entries.empty());
  // On an empty table a new account is Senior, then Mid-level; the
  // temporary ids count down from 2,147,483,646.
  BeginAccountEdit(gui, nullptr);
  EXPECT_EQ(gui.accountsPage.tierChoice, 2);
  EXPECT_EQ(gui.accountsPage.edit.uid, 2147483646);
  SetField(gui.accountsPage.userName, "alice");
  SetField(gui.accountsPage.password, "pw-alice");
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  EXPECT_EQ(gui.accountsPage.password[0], 0) << "the password buffer is wiped after hashing";
  BeginAccountEdit(gui, nullptr);
  EXPECT_EQ(gui.accountsPage.tierChoice, 1);
  EXPECT_EQ(gui.accountsPage.edit.uid, 2147483645);
  SetField(gui.accountsPage.userName, "bob");
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  ASSERT_EQ(SaveAccessAccounts(gui, 1), 0);
  for (const AccountEntry& e : gui.accounts.entries) EXPECT_LE(e.uid, kLastStoredAccountUid) << e.userName;
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT tier FROM nrvn_s_user WHERE username='alice'"), "senior");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT tier FROM nrvn_s_user WHERE username='bob'"), "mid");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT password_hash FROM nrvn_s_user WHERE username='bob'"), "");
  const std::string hash = dbtest::FirstText(peer, "SELECT password_hash FROM nrvn_s_user WHERE username='alice'");
  EXPECT_EQ(hash.size(), 111u);
  EXPECT_EQ(hash.rfind("p2s256$100000$", 0), 0u) << hash;
  EXPECT_EQ(VerifyPasswordHash("pw-alice", hash), 1);
  const std::string aliceId = std::to_string(ByName(gui, "alice")->uid);
  EXPECT_EQ(Count(peer, "nrvn_s_audit_log WHERE uid IS NULL AND action='account.save' AND entity_type='user'"), "2");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT detail FROM nrvn_s_audit_log WHERE entity_id='" + aliceId + "'"),
            "Account 'alice' created in the control panel by account '" + PanelAccountText() + "'");

  // Nothing changed: no statement writes, no audit row.
  {
    WriteCounter counter;
    peer->SetStatementObserver(WriteCounter::Seen, &counter);
    std::string reason;
    EXPECT_EQ(SaveUserAccounts(peer, &gui.accounts, "host\\op", 1, &reason), 0) << reason;
    peer->SetStatementObserver(nullptr, nullptr);
    EXPECT_EQ(counter.writes, 0);
  }

  // The service records a sign-in after the dialog opened; the edited name
  // is stored with that time, and the empty password keeps the hash.
  ASSERT_GE(peer->Update("UPDATE nrvn_s_user SET last_login_at=1700000123 WHERE username='alice'", -1), 0);
  BeginAccountEdit(gui, ByName(gui, "alice"));
  EXPECT_EQ(gui.accountsPage.tierChoice, 2);
  SetField(gui.accountsPage.userName, "alice2");
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  ASSERT_EQ(SaveAccessAccounts(gui, 1), 0);
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT last_login_at FROM nrvn_s_user WHERE username='alice2'"), "1700000123");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT password_hash FROM nrvn_s_user WHERE username='alice2'"), hash);
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT detail FROM nrvn_s_audit_log WHERE entity_id='" + aliceId +
                                        "' AND detail LIKE '%changed%'"),
            "Account 'alice2' changed (username) in the control panel by account '" + PanelAccountText() + "'");

  // A new password ends the account's console sessions; a name change and
  // other accounts' sessions leave them.
  ASSERT_GE(peer->Update(("INSERT INTO nrvn_s_session (token, uid, created_at, expires_at) VALUES ('a', " + aliceId +
                             ", 1, 99999999999), ('b', " + aliceId + ", 1, 99999999999), ('c', " + aliceId +
                             " + 1000, 1, 99999999999)")
                             .c_str(),
                         -1),
            0);
  EXPECT_EQ(Count(peer, "nrvn_s_session"), "3");
  BeginAccountEdit(gui, ByName(gui, "alice2"));
  SetField(gui.accountsPage.password, "pw-alice-new");
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  ASSERT_EQ(SaveAccessAccounts(gui, 1), 0);
  EXPECT_NE(dbtest::FirstText(peer, "SELECT password_hash FROM nrvn_s_user WHERE username='alice2'"), hash);
  EXPECT_EQ(Count(peer, "nrvn_s_session WHERE uid=" + aliceId), "0");
  EXPECT_EQ(Count(peer, "nrvn_s_session"), "1");

  // Tier texts as stored: "Senior" opens as Senior, an empty or unknown one
  // opens with no choice and keeps its text.
  ASSERT_GE(peer->Update("INSERT INTO nrvn_s_user (username, is_active, created_at, tier, is_ldap) VALUES "
                         "('cy', 1, 1, 'Senior', 0), ('dee', 1, 1, '', 0), ('eve', 1, 1, 'boss', 0), "
                         "('fay', 1, 1, NULL, 1)",
                         -1),
            0);
  ASSERT_EQ(OpenAccountsDatabase(gui, 1), 0);
  ASSERT_EQ(gui.accounts.entries.size(), 6u);
  BeginAccountEdit(gui, ByName(gui, "cy"));
  EXPECT_EQ(gui.accountsPage.tierChoice, 2);
  EXPECT_FALSE(gui.accountsPage.tierUnknown);
  for (const char* name : {"dee", "eve"}) {
    BeginAccountEdit(gui, ByName(gui, name));
    EXPECT_TRUE(gui.accountsPage.tierUnknown) << name;
    EXPECT_EQ(gui.accountsPage.tierChoice, -1) << name;
    SetField(gui.accountsPage.email, std::string(name) + "@example.org");
    ASSERT_EQ(CommitAccountEdit(gui), 0);
  }
  const std::map<std::string, std::string> listed = {
      {"cy", "Senior admin"}, {"dee", "Senior (default)"}, {"eve", "Senior (default)"}, {"fay", "From directory"}};
  char buffer[391];
  for (size_t row = 0; row < gui.accounts.entries.size(); ++row) {
    const auto it = listed.find(gui.accounts.entries[row].userName);
    if (it == listed.end()) continue;
    EXPECT_EQ(std::string(AccountListCellText(static_cast<int>(row), 2, buffer, &gui)), it->second) << it->first;
    EXPECT_EQ(std::string(AccountListCellText(static_cast<int>(row), 0, buffer, &gui)), it->first);
  }
  ASSERT_EQ(SaveAccessAccounts(gui, 1), 0);
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT tier FROM nrvn_s_user WHERE username='dee'"), "");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT tier FROM nrvn_s_user WHERE username='eve'"), "boss");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT email FROM nrvn_s_user WHERE username='eve'"), "eve@example.org");

  // A save whose second INSERT fails stores nothing and keeps the ids.
  const std::string audits = Count(peer, "nrvn_s_audit_log");
  BeginAccountEdit(gui, ByName(gui, "bob"));
  SetField(gui.accountsPage.fullName, "Bob Builder");
  ASSERT_EQ(CommitAccountEdit(gui), 0);
  const int64_t carol = AddAccount(gui, "carol", "pw-carol");
  const int64_t dup = AddAccount(gui, "alice2", "pw-dup");
  EXPECT_FALSE(SaveAccessAccountsDialog(gui));
  EXPECT_EQ(gui.accountsPage.message, kAccountsSaveFailedText);
  EXPECT_EQ(Count(peer, "nrvn_s_user WHERE username='carol'"), "0");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT display_name FROM nrvn_s_user WHERE username='bob'"), "");
  EXPECT_EQ(Count(peer, "nrvn_s_audit_log"), audits);
  EXPECT_NE(ByName(gui, "carol"), nullptr);
  EXPECT_EQ(ByName(gui, "carol")->uid, carol);
  EXPECT_EQ(gui.accounts.entries.back().uid, dup);

  // The random source fails: the popup keeps its sentence, nothing changes.
  SetRandomBytesFailureForTest(true);
  const size_t before = gui.accounts.entries.size();
  BeginAccountEdit(gui, nullptr);
  SetField(gui.accountsPage.userName, "gil");
  SetField(gui.accountsPage.password, "pw-gil");
  EXPECT_EQ(CommitAccountEdit(gui), 2);
  SetRandomBytesFailureForTest(false);
  EXPECT_EQ(gui.accountsPage.popupMessage,
            "The password was not set: the system's random source gave no bytes for the salt. Nothing was changed.");
  EXPECT_EQ(gui.accounts.entries.size(), before);
  EXPECT_EQ(gui.accountsPage.password[0], 0);
  // An empty sign-in name is refused.
  BeginAccountEdit(gui, nullptr);
  EXPECT_EQ(CommitAccountEdit(gui), 1);
  EXPECT_EQ(gui.accountsPage.popupMessage, "Enter a sign-in name.");
  EXPECT_EQ(gui.accounts.entries.size(), before);
}

// The directory sign-in keys, saved through the dialog's Save.
void DirectoryCase(CNVConfig& config, CDBU* peer) {
  CNVGUI gui;
  gui.SetConfig(&config);
  ASSERT_EQ(OpenAccountsDatabase(gui, 1), 0);
  nv_directory_page_t& page = gui.accountsPage.directory;
  EXPECT_EQ(page.readResult, 0);
  EXPECT_TRUE(page.tls) << "a first set-up starts on LDAPS";
  EXPECT_EQ(DirectorySettingsChanged(gui), 0);
  // The first save inserts all eight keys.
  page.enabled = true;
  snprintf(page.server, sizeof page.server, "dc1.corp.example");
  snprintf(page.groupsSenior, sizeof page.groupsSenior, "Net Admins");
  ASSERT_TRUE(SaveAccessAccountsDialog(gui)) << gui.accountsPage.message;
  EXPECT_EQ(gui.notice, kDirectorySavedNotice);
  EXPECT_EQ(Count(peer, "nrvn_s_appstate WHERE k LIKE 'ldap%'"), "8");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='ldap_tls'"), "1");
  // The port alone: all eight written, the detail ends with the port.
  page.port = 636;
  ASSERT_TRUE(SaveAccessAccountsDialog(gui));
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='ldap_port'"), "636");
  const std::string portDetail =
      dbtest::FirstText(peer, "SELECT detail FROM nrvn_s_audit_log WHERE action='ldap.save' AND detail LIKE "
                              "'%636%'");
  EXPECT_EQ(portDetail, "Directory sign-in settings changed in the control panel by account '" + PanelAccountText() +
                            "': port '0' -> '636'");
  // Unchecking the box stores an empty server and keeps the rest.
  page.enabled = false;
  ASSERT_TRUE(SaveAccessAccountsDialog(gui));
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='ldap_server'"), "");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='ldap_port'"), "636");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT v FROM nrvn_s_appstate WHERE k='ldap_groups_senior'"), "Net Admins");
  EXPECT_EQ(Count(peer, "nrvn_s_audit_log WHERE uid IS NULL AND action='ldap.save' AND detail LIKE "
                        "'%directory server ''dc1.corp.example'' -> ''''%'"),
            "1");
  // A list over 2048 characters stops the save before anything is written.
  AddAccount(gui, "zed", "pw-zed");
  const std::string audits = Count(peer, "nrvn_s_audit_log");
  snprintf(page.groupsSenior, sizeof page.groupsSenior, "%s", std::string(2049, 'g').c_str());
  EXPECT_FALSE(SaveAccessAccountsDialog(gui));
  EXPECT_EQ(gui.accountsPage.message,
            "Save failed: The senior admin group list is too long (2048 characters at most). Nothing was saved.");
  EXPECT_EQ(gui.accountsPage.pendingTab, 2);
  EXPECT_EQ(Count(peer, "nrvn_s_audit_log"), audits);
  EXPECT_EQ(Count(peer, "nrvn_s_user WHERE username='zed'"), "0");
}

}  // namespace

TEST(PanelAccounts, StoreSavesInOneTransactionOnSqlite) {
  dbtest::SqliteDb peer("panelaccounts");
  CNVConfig config;
  config.dbtype = 1;
  SetConfigText(config.dbpath, peer.path);
  StoreCase(config, peer.get());
}

TEST(PanelAccounts, StoreSavesInOneTransactionOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "panelaccounts");
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  CNVConfig config;
  config.dbtype = 2;
  SetConfigText(config.dbaddr, env.host);
  config.dbport = static_cast<uint32_t>(env.port);
  SetConfigText(config.dbuser, env.user);
  SetConfigText(config.dbpass, env.password);
  SetConfigText(config.dbname, own.name);
  StoreCase(config, peer.get());
}

TEST(PanelAccounts, DirectorySettingsOnSqlite) {
  dbtest::SqliteDb peer("paneldirectory");
  CNVConfig config;
  config.dbtype = 1;
  SetConfigText(config.dbpath, peer.path);
  DirectoryCase(config, peer.get());
}

TEST(PanelAccounts, DirectorySettingsOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "paneldirectory");
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  CNVConfig config;
  config.dbtype = 2;
  SetConfigText(config.dbaddr, env.host);
  config.dbport = static_cast<uint32_t>(env.port);
  SetConfigText(config.dbuser, env.user);
  SetConfigText(config.dbpass, env.password);
  SetConfigText(config.dbname, own.name);
  DirectoryCase(config, peer.get());
}

TEST(PanelAccounts, UnreachableDatabaseLeavesTheDirectoryPageReadOnlyAndSaveWritesNothing) {
  CNVConfig config;
  config.dbtype = 2;
  SetConfigText(config.dbaddr, "127.0.0.1");
  config.dbport = 9;  // nothing listens there
  SetConfigText(config.dbuser, "nobody");
  CNVGUI gui;
  gui.SetConfig(&config);
  EXPECT_EQ(OpenAccountsDatabase(gui, 1), 1);
  EXPECT_EQ(gui.accountsPage.directory.readResult, -1);
  EXPECT_EQ(gui.accountsPage.directory.readReason, "the database could not be opened");
  gui.accountsPage.directory.enabled = true;
  snprintf(gui.accountsPage.directory.server, kDirectoryFieldBytes, "dc1");
  EXPECT_EQ(DirectorySettingsChanged(gui), 0);
  EXPECT_FALSE(SaveAccessAccountsDialog(gui));
  EXPECT_EQ(gui.accountsPage.message, kAccountsSaveFailedText);
  EXPECT_FALSE(gui.accountsPage.directory.saved);
}

TEST(PanelAccounts, DirectoryFieldLengthsCountUtf16Units) {
  const struct {
    std::string text;
    size_t units;
  } cases[] = {
      {std::string(2048, 'a'), 2048},
      {std::string(2049, 'a'), 2049},
      {[] {
         std::string s;
         for (int i = 0; i < 1024; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }(),
       2048},
      {"\xC3\xA9\xE2\x82\xAC", 2},   // two- and three-byte sequences count one each
      {"\x80\xC3", 2},                // a stray continuation and a cut lead count one each
      {"\xF0\x9F\x98", 3},            // a cut four-byte sequence: each byte alone
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryTextUnits(c.text), c.units) << c.text.size();
  DirectorySignInSettings s;
  s.groupsSenior = cases[0].text;
  std::string reason;
  EXPECT_EQ(ValidateDirectorySignInSettings(s, &reason), 0);
  s.groupsSenior = cases[2].text;
  EXPECT_EQ(ValidateDirectorySignInSettings(s, &reason), 0);
  s.groupsSenior = cases[1].text;
  EXPECT_EQ(ValidateDirectorySignInSettings(s, &reason), 8);
  EXPECT_EQ(reason, "The senior admin group list is too long (2048 characters at most).");
  s.server = cases[1].text;
  EXPECT_EQ(ValidateDirectorySignInSettings(s, &reason), 1);
  EXPECT_EQ(reason, "The directory server is too long (2048 characters at most).");
}

TEST(PanelAccounts, LongChangeDetailEndsInDotsWithoutSplittingACharacter) {
  DirectorySignInSettings before, after;
  for (int i = 0; i < 400; ++i) after.groupsMid += "\xE2\x82\xAC";  // three bytes each
  for (const std::string& account : {std::string("host\\op"), std::string("h\\o")}) {
    const std::string detail = DescribeDirectorySignInChange(before, after, account);
    ASSERT_GT(detail.size(), 3u);
    EXPECT_EQ(detail.substr(detail.size() - 3), "...");
    const std::string body = detail.substr(0, detail.size() - 3);
    EXPECT_LE(body.size(), 1000u);
    EXPECT_EQ((body.size() - body.rfind("'") - 1) % 3, 0u) << "the cut falls between characters";
  }
  EXPECT_EQ(DescribeDirectorySignInChange(before, before, ""),
            "Directory sign-in settings changed in the control panel by account 'unknown': no field changed");
}

TEST(PanelListView, RowInfoAndTheCutOfALongCell) {
  EXPECT_EQ(ListRowLines("0;1"), 1);
  EXPECT_EQ(ListRowLines("1;3"), 3);
  EXPECT_EQ(ListRowLines("0;0"), 1);
  EXPECT_EQ(ListRowLines(""), 1);
  EXPECT_EQ(ListRowLines("1"), 1);
  // Each character 8 px wide: 160 px less 24 for "..." keeps 17.
  auto width = [](const char*, int n, void*) { return 8.0f * n; };
  const std::string text(200, 'x');
  EXPECT_EQ(ListCutLength(200, 160, 24, width, text.c_str(), nullptr), 17);
  EXPECT_EQ(ListCutLength(3, 160, 24, width, text.c_str(), nullptr), 3);
}

namespace {

class CAccountsPresser : public IWidgetTestHook {
 public:
  bool Press(const char* label) override { return wanted.erase(label) > 0; }
  void Seen(const char* label, bool enabled) override { seen[label] = enabled; }
  std::set<std::string> wanted;
  std::map<std::string, bool> seen;
};

// The dialog over a SQLite file that holds one enabled account with a
// password.
class AccountsDialogFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.dbtype = 1;
    SetConfigText(config_.dbpath, peer_.path);
    ASSERT_EQ(CreateAllTablesIfNeeded(peer_.get()), 0);
    std::string hash, reason;
    ASSERT_EQ(MakePasswordHash("pw-root", 1000, &hash, &reason), 0);
    ASSERT_GE(peer_->Update(("INSERT INTO nrvn_s_user (username, password_hash, is_active, created_at, tier) VALUES "
                             "('root', '" + hash + "', 1, 1, 'senior')")
                                .c_str(),
                            -1),
              0);
    gui_.SetConfig(&config_);
    SetWidgetTestHook(&presser_);
  }
  void TearDown() override { SetWidgetTestHook(nullptr); }

  // Frames until the label is seen (enabled as asked), at most 120.
  bool Until(const std::string& label, bool enabled) {
    for (int i = 0; i < 120; ++i) {
      Frames(1);
      const auto it = presser_.seen.find(label);
      if (it != presser_.seen.end() && it->second == enabled) return true;
    }
    return false;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      presser_.seen.clear();
      headless_.Frame([&] { DrawAccessAccounts(gui_); });
    }
  }
  void Press(const std::string& label) {
    ASSERT_TRUE(Until(label, true)) << label;
    presser_.wanted.insert(label);
    Frames(3);
  }

  dbtest::SqliteDb peer_{"panelaccountsdialog"};
  CNVConfig config_;
  CNVGUI gui_;
  CHeadlessGui headless_;
  CAccountsPresser presser_;
};

}  // namespace

TEST_F(AccountsDialogFrames, TheLastActiveSignInCannotBeDisabledUntilAnotherIsSaved) {
  Press("Configure Access Accounts ...");
  ASSERT_EQ(gui_.accounts.entries.size(), 1u);
  gui_.accountsPage.selectedRow = 0;
  ASSERT_TRUE(Until("Disable###agent_toggle", false));
  // A new account with a password is not stored yet: the note stays.
  Press("New ...");
  ASSERT_TRUE(Until("Next  >###agent_primary", true));
  SetField(gui_.accountsPage.userName, "second");
  SetField(gui_.accountsPage.password, "pw-second");
  Press("Next  >###agent_primary");
  Press("Finish###agent_primary");
  ASSERT_EQ(gui_.accounts.entries.size(), 2u);
  gui_.accountsPage.selectedRow = 0;
  ASSERT_TRUE(Until("Disable###agent_toggle", false));
  // Enter saves; once stored, the first account may be disabled.
  headless_.PressKey(kTestKeyEnter);
  Frames(3);
  EXPECT_EQ(Count(peer_.get(), "nrvn_s_user"), "2");
  EXPECT_FALSE(Until("Save##save_or_next_general_settings", true)) << "Enter closed the dialog";
  Press("Configure Access Accounts ...");
  gui_.accountsPage.selectedRow = 0;
  ASSERT_TRUE(Until("Disable###agent_toggle", true));
  Press("Disable###agent_toggle");
  EXPECT_EQ(gui_.accounts.entries[0].isActive, 0);
  char buffer[391];
  EXPECT_STREQ(AccountListCellText(0, -1, buffer, &gui_), "1;1");
  ASSERT_TRUE(Until("Enable###agent_toggle", true));
}

// The password's hint says what an empty field does: a new account needs
// one, a stored one keeps its own.
TEST_F(AccountsDialogFrames, ThePasswordHintFitsANewAndAStoredAccount) {
  Press("Configure Access Accounts ...");
  Press("New ...");
  ASSERT_TRUE(Until("Next  >###agent_primary", true));
  EXPECT_STREQ(AccountPasswordHint(gui_.accountsPage.edit), "required before this account can sign in");
  Press("Cancel##agent");
  gui_.accountsPage.selectedRow = 0;
  Press("Edit ...");
  ASSERT_TRUE(Until("Next  >###agent_primary", true));
  EXPECT_EQ(gui_.accountsPage.edit.userName, "root");
  EXPECT_STREQ(AccountPasswordHint(gui_.accountsPage.edit), "leave blank to keep the current password");
}

TEST_F(AccountsDialogFrames, EscapeInThePopupClosesOnlyThePopupAndAnEmptyNameIsRefused) {
  Press("Configure Access Accounts ...");
  Press("New ...");
  ASSERT_TRUE(Until("Cancel##agent", true));
  Press("Next  >###agent_primary");
  Press("Finish###agent_primary");
  EXPECT_EQ(gui_.accountsPage.popupMessage, "Enter a sign-in name.");
  EXPECT_EQ(gui_.accountsPage.popupTab, 0) << "back on Account Information";
  EXPECT_EQ(gui_.accounts.entries.size(), 1u);
  SetField(gui_.accountsPage.password, "typed");
  headless_.PressKey(kTestKeyEscape);
  Frames(3);
  EXPECT_EQ(gui_.accountsPage.password[0], 0) << "Cancel wipes the password";
  EXPECT_TRUE(Until("Save##save_or_next_general_settings", true)) << "the dialog stays open";
  EXPECT_EQ(presser_.seen.count("Cancel##agent"), 0u);
  headless_.PressKey(kTestKeyEscape);
  Frames(3);
  EXPECT_FALSE(Until("Save##save_or_next_general_settings", true));
}

namespace {

const char* ListViewTestCell(int row, int column, char* buffer, void*) {
  if (column < 0) return row == 1 ? "1;2" : "0;1";
  snprintf(buffer, 391, "row %d column %d", row, column);
  return buffer;
}

}  // namespace

TEST(PanelListView, UpAndDownMoveTheSelectionWithinTheRows) {
  CHeadlessGui headless;
  WidgetState* state = GetWidgetState("keylist");
  state->focused = 1;  // as after a click into the list
  int32_t selected = -1;
  static const char* const kTitles[] = {"A", "B"};
  static const int kWidths[] = {160, 0};
  auto frame = [&](int key) {
    ImGuiIO& io = ImGui::GetIO();
    if (key >= 0) io.KeysDown[io.KeyMap[key]] = true;
    headless.Frame([&] {
      ListView("keylist", 2, 3, ListViewTestCell, nullptr, kTitles, kWidths, &selected, nullptr, 400, 200);
    });
    if (key >= 0) io.KeysDown[io.KeyMap[key]] = false;
    headless.Frame([&] {
      ListView("keylist", 2, 3, ListViewTestCell, nullptr, kTitles, kWidths, &selected, nullptr, 400, 200);
    });
  };
  frame(-1);
  const struct {
    int key;
    int32_t selected;
    uint8_t none;
  } steps[] = {{ImGuiKey_DownArrow, 0, 0}, {ImGuiKey_DownArrow, 1, 0}, {ImGuiKey_DownArrow, 2, 0},
               {ImGuiKey_DownArrow, 2, 0}, {ImGuiKey_UpArrow, 1, 0},   {ImGuiKey_UpArrow, 0, 0},
               {ImGuiKey_UpArrow, -1, 1},  {ImGuiKey_UpArrow, -1, 1},  {ImGuiKey_DownArrow, 0, 0}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    frame(steps[i].key);
    EXPECT_EQ(selected, steps[i].selected) << "step " << i;
    EXPECT_EQ(state->none, steps[i].none) << "step " << i;
  }
  // The caller sets the selection; one outside the rows is ignored.
  selected = 2;
  frame(-1);
  EXPECT_EQ(state->selected, 2);
  selected = 7;
  frame(-1);
  EXPECT_EQ(state->selected, 2);
  EXPECT_EQ(selected, 2);
}
