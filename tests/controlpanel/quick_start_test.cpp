// The Quick Start: its fingerprints and decisions, the port list and the
// account kinds, the network step's restart kinds over a scripted service
// manager, the automatic opening's clock, and Finish on SQLite files and
// the shared MariaDB server (settings file, account with its audit row,
// seeded flow settings, and every stop).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "controlpanel/accounts/account_store.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/quickstart/network_step.h"
#include "controlpanel/quickstart/quick_start.h"
#include "controlpanel/quickstart/wizard_decisions.h"
#include "controlpanel/service_control.h"
#include "controlpanel/service_status.h"
#include "platform/host/random_bytes.h"
#include "platform/host/service_manager.h"
#include "platform/host/unit_file.h"
#include "service/config/config.h"
#include "service/config/sealed_value_key.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/controlpanel/headless_gui.h"
#include "tests/storage/db_test_peer.h"
#include "web/access/accounts/password_hash.h"

namespace {

TEST(QuickStartDecisions, FingerprintsCountWhatTheServiceReadsAtStart) {
  // FNV-1a itself, from the usual basis: "a" gives the published value.
  EXPECT_EQ(Fnv1a64Update("a", 1, 0xcbf29ce484222325ull), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64Update("", 0, kFingerprintStart), kFingerprintStart);
  const uint64_t sqlite = DatabaseSettingsFingerprint(0, "", 0, "", "", "");
  EXPECT_EQ(sqlite, DatabaseSettingsFingerprint(0, "db1", 1, "u", "p", "n")) << "SQLite values take no part";
  EXPECT_NE(sqlite, DatabaseSettingsFingerprint(1, "", 0, "", "", ""));
  const uint64_t mysql = DatabaseSettingsFingerprint(1, "db1", 3306, "nv", "one", "mydb");
  EXPECT_NE(mysql, DatabaseSettingsFingerprint(1, "db1", 3306, "nv", "two", "mydb")) << "the password counts";
  EXPECT_NE(mysql, DatabaseSettingsFingerprint(1, "db1", 3307, "nv", "one", "mydb"));
  EXPECT_EQ(DatabaseSettingsFingerprint(1, nullptr, 1, nullptr, nullptr, nullptr),
            DatabaseSettingsFingerprint(1, "", 1, "", "", ""));
  const uint64_t on = ListenSettingsFingerprint(true, 8443, sqlite, false, 80);
  EXPECT_NE(on, ListenSettingsFingerprint(false, 8443, sqlite, false, 80)) << "HTTPS off counts";
  EXPECT_EQ(ListenSettingsFingerprint(false, 8443, sqlite, false, 80),
            ListenSettingsFingerprint(false, 9443, sqlite, false, 80))
      << "its port while off does not";
  EXPECT_NE(on, ListenSettingsFingerprint(true, 8443, mysql, false, 80));
  EXPECT_NE(on, ListenSettingsFingerprint(true, 8443, sqlite, true, 80));
}

TEST(QuickStartDecisions, DatabaseChangeKeepAccountsAndKeys) {
  const struct {
    int state;
    uint64_t current, opening, prepared;
    int want;
  } changes[] = {{-1, 5, 5, 5, 1}, {-1, 6, 5, 6, 2}, {1, 5, 5, 5, 0}, {0, 5, 5, 5, 0},
                 {1, 6, 5, 5, 2},  {2, 5, 5, 6, 1},  {2, 6, 5, 6, 0}};
  for (const auto& c : changes)
    EXPECT_EQ(DatabaseSettingsChange(c.state, c.current, c.opening, c.prepared), c.want)
        << c.state << " " << c.current;
  const struct {
    int kind, state, want;
  } keep[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}, {0, 2, 0}, {1, 2, 1}, {2, 0, 1}};
  for (const auto& k : keep) EXPECT_EQ(KeepExistingAccounts(k.kind, k.state), k.want) << k.kind << " " << k.state;
  const struct {
    bool enter, escape, active, navigating;
    int want;
  } keys[] = {{true, false, true, false, 0}, {false, true, true, false, 0}, {false, true, false, true, 2},
              {true, false, false, true, 0}, {true, false, false, false, 1}, {true, true, false, false, 2},
              {false, false, false, false, 0}};
  for (const auto& k : keys)
    EXPECT_EQ(WizardKeyAction(k.enter, k.escape, k.active, k.navigating), k.want)
        << k.enter << k.escape << k.active << k.navigating;
}

TEST(QuickStartDecisions, PortListsAndAccountKinds) {
  CNVGUI gui;
  EXPECT_EQ(QuickStartPortList(gui, nullptr, 0, nullptr), "no port");
  const FirewallPortEntry entries[] = {{8443, 6, 1}, {514, 17, 4}, {514, 6, 4}, {162, 17, 5}, {2055, 17, 6}};
  for (int i = 0; i < 5; ++i) gui.netCheck.entries[i] = entries[i];
  gui.netCheck.count = 4;
  int count = 0;
  EXPECT_EQ(QuickStartPortList(gui, nullptr, 0, &count), "TCP 8443, UDP 514, TCP 514 and UDP 162");
  EXPECT_EQ(count, 4);
  gui.netCheck.count = 5;
  EXPECT_EQ(QuickStartPortList(gui, nullptr, 0, &count), "TCP 8443, UDP 514, TCP 514 and 2 more");
  const int32_t verdicts[] = {1, 2, 2, 1, 2};
  EXPECT_EQ(QuickStartPortList(gui, verdicts, 1, &count), "TCP 8443 and UDP 162");
  EXPECT_EQ(QuickStartPortList(gui, verdicts, 5, &count), "no port");
  gui.netCheck.count = 1;
  EXPECT_EQ(QuickStartPortList(gui, nullptr, 0, nullptr), "TCP 8443");

  auto account = [](const char* tier, int ldap) {
    AccountEntry e;
    e.uid = 1;
    e.userName = "a";
    e.tier = tier;
    e.isLdap = ldap;
    return e;
  };
  const struct {
    std::vector<AccountEntry> entries;
    int kind;
  } kinds[] = {{{}, 0},
               {{account("senior", 0)}, 1},
               {{account("Senior", 0)}, 1},
               {{account("", 0)}, 1},
               {{account("junior", 0)}, 2},
               {{account("mid", 0)}, 2},
               {{account("", 1)}, 2},
               {{account("senior", 0), account("senior", 0)}, 2}};
  for (const auto& k : kinds) {
    AccountList list;
    list.entries = k.entries;
    EXPECT_EQ(AccountsKind(list), k.kind) << k.entries.size();
  }
}

// A service manager that answers as a test says.
class CScriptedManager : public IServiceManager {
 public:
  int state = kServiceStopped;
  bool queryFails = false, stopFails = false;
  int stops = 0;
  int Start(nv_service_error_t*) override { return 0; }
  int Stop(nv_service_error_t* error) override {
    ++stops;
    if (stopFails) {
      error->code = 5;
      return 1;
    }
    return 0;
  }
  int Query(nv_service_state_t* s, nv_service_error_t* error) override {
    if (queryFails) {
      error->code = 5;
      return 1;
    }
    s->state = state;
    return 0;
  }
  int StartType() override { return kServiceAutoStart; }
  int SetStartType(int, nv_service_error_t*) override { return 0; }
  int Kill(nv_service_error_t*) override { return 0; }
};

TEST(QuickStartNetworkStep, FinishSetsTheRestartKindOfTheServiceState) {
  const struct {
    int state;
    bool queryFails, stopFails, startChoice, withControl;
    int kind, returned;
    bool pending;
    ServiceAction action;
  } cases[] = {
      {kServiceStopped, false, false, true, true, 1, kServiceStopped, true, kActionNone},
      {kServiceStopPending, false, false, true, true, 1, kServiceStopPending, true, kActionNone},
      {kServiceRunning, false, false, true, true, 2, 2, true, kActionStop},
      {kServiceRunning, false, true, true, true, 3, 3, false, kActionNone},
      {kServiceStartPending, false, false, true, true, 6, kServiceStartPending, false, kActionNone},
      {kServiceStopped, true, false, true, true, 5, -1, false, kActionNone},
      {kServiceRunning, false, false, false, true, 0, kServiceRunning, false, kActionNone},
      {kServiceStopped, false, false, true, false, 3, kServiceStopped, false, kActionNone},
  };
  for (const auto& c : cases) {
    auto manager = std::make_unique<CScriptedManager>();
    CScriptedManager* m = manager.get();
    m->state = c.state;
    m->queryFails = c.queryFails;
    m->stopFails = c.stopFails;
    SetPanelServiceManager(std::move(manager));
    CNVGUI gui;
    ResetNetworkStep(gui);
    gui.quickStart.network.startService = c.startChoice;
    ServiceAction action = kActionNone;
    ServiceOutcome outcome = kOutcomeStillStarting;
    const int rc = c.withControl ? FinishNetworkStep(gui, false, &action, &outcome)
                                 : FinishNetworkStep(gui, false, nullptr, nullptr);
    EXPECT_EQ(gui.quickStart.network.restartKind, c.kind) << c.state << " " << c.kind;
    EXPECT_EQ(gui.service.restartKind, c.kind);
    EXPECT_EQ(rc, c.returned) << c.kind;
    EXPECT_EQ(gui.service.restartPending, c.pending) << c.kind;
    EXPECT_EQ(action, c.action) << c.kind;
    if (c.pending) {
      EXPECT_EQ(outcome, kOutcomeNone);
    }
    EXPECT_FALSE(gui.quickStart.network.rulesAttempted) << "no result: no rule";
  }
  SetPanelServiceManager(nullptr);
}

TEST(QuickStartOpening, TheCountdownRunsWhileIdleAndMovementPushesItBack) {
  CNVConfig config;
  CNVGUI gui;
  gui.SetConfig(&config);
  config.showquickstart = 1;
  int frames = 0;
  while (!QuickStartAutoOpenStep(gui, false, false, 0.05) && frames < 1000) ++frames;
  EXPECT_NEAR(frames, 80, 1) << "about 4 s of 50 ms frames";
  // Movement holds it at 1.5 s; a long frame (a stall) counts 0.25 s.
  gui.quickStart.autoState = 1;
  gui.quickStart.countdown = 0.2;
  EXPECT_FALSE(QuickStartAutoOpenStep(gui, false, true, 0.05));
  EXPECT_DOUBLE_EQ(gui.quickStart.countdown, 1.5);
  EXPECT_FALSE(QuickStartAutoOpenStep(gui, false, false, 5.0));
  EXPECT_DOUBLE_EQ(gui.quickStart.countdown, 1.25);
  // A click decides it; so does a configuration that says no.
  EXPECT_FALSE(QuickStartAutoOpenStep(gui, true, false, 5.0));
  EXPECT_EQ(gui.quickStart.autoState, 2);
  CNVGUI other;
  CNVConfig quiet;
  quiet.showquickstart = 0;
  other.SetConfig(&quiet);
  EXPECT_FALSE(QuickStartAutoOpenStep(other, false, false, 5.0));
  EXPECT_EQ(other.quickStart.autoState, 2);
}

void SetCfgText(CStringBuffer& b, const std::string& text) { b.Assign(text.data(), static_cast<int32_t>(text.size())); }

// A data home with norvand.cnf naming the database; the wizard opened on it.
class QuickStartFinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dbtest::TempDir("quickstart");
    auto manager = std::make_unique<CScriptedManager>();
    manager_ = manager.get();
    SetPanelServiceManager(std::move(manager));
    const std::string key(32, '\x5A');  // seals the database password in norvand.cnf
    CredentialKeySet(reinterpret_cast<const uint8_t*>(key.data()));
  }
  void TearDown() override {
    CredentialKeyWipe();
    SetPanelServiceManager(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void WriteConfig(const std::function<void(CNVConfig&)>& edit) {
    const std::string path = (dir_ / "norvand.cnf").string();
    SetCfgText(config_.path, path);
    config_.dbtype = 1;
    SetCfgText(config_.dbpath, (dir_ / "mynv.db").string());
    config_.dbconfirmed = 0;
    config_.showquickstart = 1;
    if (edit) edit(config_);
    ASSERT_EQ(config_.Save(), 0) << config_.saveError;
    gui_.SetConfig(&config_);
  }
  // Opens the wizard and walks to the review page with the password.
  void WalkToReview(const std::string& password) {
    QuickStartOpen(gui_, false);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(QuickStartNext(gui_)) << gui_.quickStart.step;
    snprintf(gui_.quickStart.password, kQuickStartFieldBytes, "%s", password.c_str());
    gui_.quickStart.network.addRules = false;  // never the machine's own ruleset
    ASSERT_TRUE(QuickStartNext(gui_));
    ASSERT_TRUE(QuickStartNext(gui_));
    ASSERT_EQ(gui_.quickStart.step, 5);
  }
  bool Finish() {
    action_ = kActionNone;
    outcome_ = kOutcomeNone;
    return QuickStartFinish(gui_, false, &action_, &outcome_);
  }
  std::string File() {
    std::ifstream in(dir_ / "norvand.cnf");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  CScriptedManager* manager_ = nullptr;
  CNVConfig config_;
  CNVGUI gui_;
  ServiceAction action_ = kActionNone;
  ServiceOutcome outcome_ = kOutcomeNone;
};

void ExpectAdminWritten(CDBU* peer, const std::string& password) {
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT COUNT(*) FROM nrvn_s_user"), "1");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT tier FROM nrvn_s_user WHERE username='admin'"), "senior");
  const std::string hash = dbtest::FirstText(peer, "SELECT password_hash FROM nrvn_s_user WHERE username='admin'");
  EXPECT_EQ(hash.size(), 111u);
  EXPECT_EQ(hash.rfind("p2s256$100000$", 0), 0u);
  EXPECT_EQ(VerifyPasswordHash(password, hash), 1);
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='account.save' AND uid IS "
                                    "NULL"),
            "1");
  EXPECT_EQ(dbtest::FirstText(peer, "SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow%'"), "5")
      << "the flow settings are seeded";
}

}  // namespace

TEST_F(QuickStartFinishTest, FromAFreshDataHomeFinishSavesWritesTheAdministratorAndAsksForTheStart) {
  WriteConfig(nullptr);
  WalkToReview("Admin pw 1");
  EXPECT_STREQ(gui_.quickStart.userName, "admin") << "step 3 fills the name";
  gui_.quickStart.showAgain = false;
  ASSERT_TRUE(Finish()) << gui_.quickStart.message;
  EXPECT_EQ(gui_.quickStart.step, 6);
  EXPECT_EQ(gui_.quickStart.password[0], 0);
  const std::string file = File();
  EXPECT_NE(file.find("dbconfirmed = 1"), std::string::npos) << file;
  EXPECT_NE(file.find("showquickstart = 0"), std::string::npos) << file;
  CDBU peer(CDBU::kSqlite);
  ASSERT_EQ(peer.ConnectToDBServer((dir_ / "mynv.db").c_str()), 0);
  ExpectAdminWritten(&peer, "Admin pw 1");
  EXPECT_EQ(gui_.service.restartKind, 1);
  EXPECT_TRUE(gui_.service.restartPending);
  bool good = false;
  const auto lines = QuickStartReport(gui_, kActionNone, kOutcomeNone, true, &good);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Your settings were saved.");
  EXPECT_EQ(lines.back().text, "Service: starting - keep this control panel open until it is running.");
}

TEST_F(QuickStartFinishTest, FinishOnMariadbWritesTheAccountThere) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "quickstart");
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  WriteConfig([&](CNVConfig& c) {
    c.dbtype = 2;
    SetCfgText(c.dbaddr, env.host);
    c.dbport = static_cast<uint32_t>(env.port);
    SetCfgText(c.dbuser, env.user);
    SetCfgText(c.dbpass, env.password);
    SetCfgText(c.dbname, own.name);
  });
  WalkToReview("Admin pw 2");
  ASSERT_TRUE(Finish()) << gui_.quickStart.message;
  ExpectAdminWritten(peer.get(), "Admin pw 2");
}

TEST_F(QuickStartFinishTest, EveryStopSaysWhatWasAndWasNotDone) {
  WriteConfig(nullptr);
  const std::string db = (dir_ / "mynv.db").string();
  // Accounts that appear behind the wizard's back: settings saved, none written.
  WalkToReview("pw");
  {
    CDBU peer(CDBU::kSqlite);
    ASSERT_EQ(peer.ConnectToDBServer(db.c_str()), 0);
    ASSERT_GE(peer.Update("INSERT INTO nrvn_s_user (username, is_active, created_at, tier) VALUES ('x', 1, 1, "
                          "'junior')",
                          -1),
              0);
  }
  EXPECT_FALSE(Finish());
  EXPECT_EQ(gui_.quickStart.message,
            "Settings were saved. This database already has accounts, so none was changed;\nmanage them under "
            "Configure Access Accounts. Click Finish to close.");
  EXPECT_NE(File().find("dbconfirmed = 1"), std::string::npos);
  EXPECT_TRUE(gui_.quickStart.accountsExist);
  ASSERT_TRUE(Finish()) << "the next Finish has nothing to write";
  CDBU peer(CDBU::kSqlite);
  ASSERT_EQ(peer.ConnectToDBServer(db.c_str()), 0);
  EXPECT_EQ(dbtest::FirstText(&peer, "SELECT COUNT(*) FROM nrvn_s_user"), "1");
  EXPECT_EQ(dbtest::FirstText(&peer, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='account.save'"), "0");

  // One account, renamed behind the wizard's back, no password.
  ASSERT_GE(peer.Update("UPDATE nrvn_s_user SET tier='senior'", -1), 0);
  gui_.quickStart.showAgain = false;
  WalkToReview("");
  EXPECT_STREQ(gui_.quickStart.userName, "x");
  snprintf(gui_.quickStart.userName, kQuickStartFieldBytes, "renamed");
  ASSERT_GE(peer.Update("UPDATE nrvn_s_user SET uid=uid+100", -1), 0);
  gui_.quickStart.showAgain = false;
  EXPECT_FALSE(Finish());
  EXPECT_EQ(gui_.quickStart.message, "That account no longer exists. Set a password on step 3 to create it.");
  EXPECT_NE(File().find("showquickstart = 1"), std::string::npos) << "offered again next time";

  // The random source fails: the sentence of the account store.
  ASSERT_GE(peer.Update("DELETE FROM nrvn_s_user", -1), 0);
  WalkToReview("pw-new");
  SetRandomBytesFailureForTest(true);
  EXPECT_FALSE(Finish());
  SetRandomBytesFailureForTest(false);
  EXPECT_EQ(gui_.quickStart.message, PasswordNotSetText("the system's random source gave no bytes for the salt"));
  EXPECT_EQ(dbtest::FirstText(&peer, "SELECT COUNT(*) FROM nrvn_s_user"), "0");

  // A settings file that cannot be written: nothing else happens.
  WalkToReview("pw-new");
  SetCfgText(config_.path, (dir_ / "missing" / "norvand.cnf").string());
  gui_.service.restartPending = false;
  EXPECT_FALSE(Finish());
  EXPECT_EQ(gui_.quickStart.message,
            "The settings were NOT saved (see the message), so nothing else was done:\nno firewall rule was added and "
            "the service was not started. Finish tries again.");
  EXPECT_EQ(dbtest::FirstText(&peer, "SELECT COUNT(*) FROM nrvn_s_user"), "0");
  EXPECT_FALSE(gui_.service.restartPending);
  EXPECT_EQ(manager_->stops, 0);
}

TEST_F(QuickStartFinishTest, AnUnreachableDatabaseSavesTheSettingsAndOffersTheWizardAgain) {
  WriteConfig([](CNVConfig& c) {
    c.dbtype = 2;
    SetCfgText(c.dbaddr, "127.0.0.1");
    c.dbport = 9;
    SetCfgText(c.dbuser, "nobody");
  });
  WalkToReview("pw");
  EXPECT_EQ(gui_.quickStart.accountDbState, 0);
  gui_.quickStart.showAgain = false;
  EXPECT_FALSE(Finish());
  EXPECT_EQ(gui_.quickStart.message,
            "Settings were saved, but the sign-in account could not be stored because the\ndatabase was not "
            "reachable. Use Configure Access Accounts once it is.");
  const std::string file = File();
  EXPECT_NE(file.find("dbconfirmed = 1"), std::string::npos) << file;
  EXPECT_NE(file.find("showquickstart = 1"), std::string::npos) << file;
  EXPECT_FALSE(gui_.service.restartPending);
}

TEST_F(QuickStartFinishTest, AGatewayOnTheHttpsPortBlocksNextAndFinish) {
  WriteConfig(nullptr);
  QuickStartOpen(gui_, false);
  ASSERT_TRUE(QuickStartNext(gui_));
  ASSERT_TRUE(QuickStartNext(gui_));
  ASSERT_EQ(gui_.quickStart.step, 2);
  // Both listeners off: the service still serves HTTPS on 8443.
  gui_.generalSettings.httpsOn = false;
  gui_.generalSettings.httpOn = false;
  gui_.generalSettings.probePort = 8443;
  EXPECT_FALSE(QuickStartNext(gui_));
  EXPECT_EQ(gui_.quickStart.step, 2);
  gui_.quickStart.step = 5;
  EXPECT_FALSE(Finish());
  EXPECT_EQ(gui_.quickStart.message,
            "The gateway cannot share the web console's port: 8443 is the console's HTTPS port. Choose another port, "
            "or 0 to turn the gateway off. (Back to step 2.)");
  EXPECT_EQ(File().find("dbconfirmed = 1"), std::string::npos) << "nothing saved";
}

TEST_F(QuickStartFinishTest, AKeyRightAfterTheAutomaticOpeningClosesTheWizardAndReArmsIt) {
  WriteConfig(nullptr);
  CHeadlessGui headless;
  ServiceAction action = kActionNone;
  ServiceOutcome outcome = kOutcomeNone;
  auto frame = [&] {
    headless.Frame([&] { DrawQuickStart(gui_, &config_, false, false, action, outcome, false); });
  };
  frame();
  ASSERT_EQ(gui_.quickStart.autoState, 1);
  gui_.quickStart.countdown = 0.01;
  frame();
  ASSERT_TRUE(gui_.quickStart.open);
  EXPECT_TRUE(gui_.quickStart.automatic);
  EXPECT_FALSE(gui_.quickStart.showAgain) << "off after an automatic opening";
  frame();
  headless.PressKey(kTestKeyEnter);
  frame();
  EXPECT_FALSE(gui_.quickStart.open);
  EXPECT_EQ(gui_.quickStart.autoState, 1);
  EXPECT_DOUBLE_EQ(gui_.quickStart.countdown, 1.5);
  // Opened again, it stays once both limits have passed.
  gui_.quickStart.countdown = 0.01;
  frame();
  ASSERT_TRUE(gui_.quickStart.open);
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_EQ(gui_.quickStart.guardFrames, -1);
  headless.PressKey(kTestKeyEscape);
  frame();
  frame();
  EXPECT_FALSE(gui_.quickStart.open) << "Escape cancels";
  EXPECT_EQ(gui_.quickStart.autoState, 2);
}

TEST_F(QuickStartFinishTest, AnotherDatabaseOnStepOneAfterStepThreeIsCheckedAtFinish) {
  WriteConfig(nullptr);
  QuickStartOpen(gui_, false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(QuickStartNext(gui_));
  EXPECT_EQ(gui_.quickStart.accountDbState, 1);
  gui_.quickStart.step = 1;  // Back, Back
  nv_database_fields_t& db = gui_.generalSettings.db;
  db.type = 2;
  snprintf(db.address, sizeof db.address, "127.0.0.1");
  db.port = 9;  // nothing listens there
  db.keepStored = 0;
  ASSERT_TRUE(QuickStartNext(gui_));
  ASSERT_TRUE(QuickStartNext(gui_));
  EXPECT_EQ(gui_.quickStart.accountDbState, 2) << "the other-database note";
  EXPECT_STREQ(gui_.quickStart.userName, "admin");
}

TEST(QuickStartReport, UntickedChoicesGiveAmberLinesOnALightBluePanel) {
  CNVGUI gui;
  const FirewallPortEntry entries[] = {{8443, 6, 1}, {514, 17, 4}};
  gui.netCheck.entries[0] = entries[0];
  gui.netCheck.entries[1] = entries[1];
  gui.netCheck.count = 2;
  nv_network_step_t& n = gui.quickStart.network;
  n.resultReady = true;
  n.result.verdict[0] = 1;
  n.result.verdict[1] = 2;
  n.rulesAttempted = false;
  n.restartKind = 0;
  bool good = true;
  auto lines = QuickStartReport(gui, kActionNone, kOutcomeNone, false, &good);
  EXPECT_FALSE(good);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, "Firewall: no rules were added, as you chose. UDP 514 may be blocked.");
  EXPECT_EQ(lines[1].rgb, 0x965C00u);
  EXPECT_EQ(lines[2].text, "Firewall: TCP 8443 is already allowed.");
  EXPECT_EQ(lines[3].text, "Service: not started, as you chose - use Start Server when ready.");
  EXPECT_EQ(lines[3].rgb, 0x965C00u);
  // Every port allowed and the service running: all green.
  n.result.verdict[1] = 1;
  n.restartKind = 1;
  lines = QuickStartReport(gui, kActionNone, kOutcomeNone, true, &good);
  EXPECT_TRUE(good);
  EXPECT_EQ(lines[1].text, "Firewall: TCP 8443 and UDP 514 are already allowed - no rules were needed.");
  EXPECT_EQ(lines.back().text, "Service: running with the new settings.");
  // A refused stop.
  n.restartKind = 3;
  lines = QuickStartReport(gui, kActionNone, kOutcomeNone, true, &good);
  EXPECT_EQ(lines.back().text, "Service: the stop request failed - use the main window to restart it.");
  EXPECT_EQ(lines.back().rgb, 0xBE2828u);
}

// The restart kinds through the systemd layer with a stand-in systemctl
// that reports the unit running and accepts or refuses the stop.
TEST(QuickStartNetworkStep, ARunningUnitIsStoppedForTheRestartOrTheRefusalIsKindThree) {
  const std::filesystem::path dir = dbtest::TempDir("qs-systemctl");
  std::filesystem::create_directories(dir / "unit");
  for (const bool refuse : {false, true}) {
    nv_unit_place_t place;
    place.unitFolder = (dir / "unit").string();
    place.systemctl = (dir / "systemctl").string();
    std::ofstream(place.systemctl, std::ios::trunc)
        << "#!/bin/sh\nd=" << dir.string()
        << "\nif [ \"$1\" = show ]; then printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\n"
           "UnitFileState=enabled\\nExecMainCode=0\\nExecMainStatus=0\\nExecMainStartTimestamp=\\nMainPID=42\\n'; "
           "exit 0; fi\necho \"$*\" >> \"$d/calls\"\n"
        << (refuse ? "echo 'Failed to stop NorvaneMonitorService.service: Access denied.' >&2\nexit 1\n" : "exit 0\n");
    std::filesystem::permissions(place.systemctl, std::filesystem::perms::owner_all);
    std::filesystem::remove(dir / "calls");
    SetPanelServiceManager(MakeSystemdServiceManager(place));
    CNVGUI gui;
    ResetNetworkStep(gui);
    ServiceAction action = kActionNone;
    ServiceOutcome outcome = kOutcomeNone;
    const int rc = FinishNetworkStep(gui, true, &action, &outcome);
    EXPECT_EQ(rc, refuse ? 3 : 2);
    EXPECT_EQ(gui.service.restartKind, refuse ? 3 : 2);
    EXPECT_EQ(gui.service.restartPending, !refuse);
    EXPECT_EQ(action, refuse ? kActionNone : kActionStop);
    std::ifstream calls(dir / "calls");
    std::string line;
    std::getline(calls, line);
    EXPECT_NE(line.find("stop"), std::string::npos) << line;
    bool good = true;
    const auto lines = QuickStartReport(gui, action, outcome, true, &good);
    EXPECT_EQ(lines.back().text, refuse ? "Service: the stop request failed - use the main window to restart it."
                                        : "Service: restarting - keep this control panel open until it is running.");
  }
  SetPanelServiceManager(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
