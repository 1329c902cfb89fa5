// norvangui's real window under Xvfb (a display number of its own, Mesa's
// software renderer): its size and place, the second instance, the rights
// box, no display, SIGTERM, and the driven screenshots of the main window,
// the dialog stand-ins and a dialog larger than the window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/config/config.h"
#include "tests/storage/db_test_peer.h"
#include "web/access/accounts/password_hash.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process with its output in a file; ended when still running at
// the end (SIGTERM, so that an X server removes its socket and lock, then
// SIGKILL after 5 s).
struct CChild {
  pid_t pid = -1;
  std::string out;
  ~CChild() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (Wait(std::chrono::milliseconds(5000)) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  // The exit code, or -1 when it did not end within the limit.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::string Output() const {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PanelWindow : public ::testing::Test {
 protected:
  // One Xvfb per test program, on a display number of its own.
  static void StartDisplay(const char* screen) {
    for (int n = 200 + getpid() % 300;; ++n) {
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0 ||
          access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0)
        continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    xvfb_ = new CChild;
    xvfb_->out = "/dev/null";
    std::vector<std::string> args = {"Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp"};
    xvfb_->pid = Spawn(args, "/dev/null", {});
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(20ms);
  }
  static void StopDisplay() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  static pid_t Spawn(const std::vector<std::string>& args, const std::string& out,
                     const std::vector<std::string>& env, uid_t uid = 0) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "DISPLAY=", 8) != 0) envStore.emplace_back(*e);
    for (const std::string& e : env) envStore.push_back(e);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setpgid(0, 0);
      if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(99);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(98);
    }
    return pid;
  }

  void SetUp() override {
    if (xvfb_ == nullptr || access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) != 0)
      GTEST_SKIP() << "Xvfb did not start";
    char tmpl[] = "/tmp/nv-panel-window-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    mkdir((dir_ + "/varlib").c_str(), 0755);
    mkdir((dir_ + "/etc").c_str(), 0755);
    env_ = {"DISPLAY=" + display_, "NORVANE_VARLIB=" + dir_ + "/varlib", "NORVANE_ETC=" + dir_ + "/etc",
            "NORVANE_RUN=" + dir_ + "/run", "LIBGL_ALWAYS_SOFTWARE=1", "NORVANE_OPENER=/bin/true"};
    mkdir(NV_PANEL_ARTIFACTS, 0755);
  }
  void TearDown() override {
    if (!dir_.empty()) (void)!system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Run(CChild* child, const std::vector<std::string>& args, uid_t uid = 0) {
    child->out = dir_ + "/out-" + std::to_string(++runs_) + ".txt";
    child->pid = Spawn(args, child->out, env_, uid);
  }
  // The window's id once it is mapped, "" after the limit.
  std::string WaitForWindow() {
    CChild search;
    Run(&search, {"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                  "^Norvane Monitor Server Control Panel$"});
    search.Wait(25s);
    std::string out = Trim(search.Output());
    const size_t nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(0, nl);
  }
  std::string WindowInfo(const std::string& id) {
    CChild info;
    Run(&info, {"xwininfo", "-id", id});
    info.Wait(10s);
    return info.Output();
  }
  // Waits for a line in the child's output.
  static bool WaitForLine(const CChild& child, const std::string& line, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (child.Output().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static std::string display_;
  static CChild* xvfb_;
  std::string dir_;
  std::vector<std::string> env_;
  int runs_ = 0;
};

std::string PanelWindow::display_;
CChild* PanelWindow::xvfb_ = nullptr;

// A 600 x 500 screen: the window is 592 x 492 at (4, 4).
class PanelWindowSmallScreen : public PanelWindow {
 protected:
  static void SetUpTestSuite() { StartDisplay("600x500x24"); }
  static void TearDownTestSuite() { StopDisplay(); }
};

class PanelWindowLargeScreen : public PanelWindow {
 protected:
  static void SetUpTestSuite() { StartDisplay("1280x1024x24"); }
  static void TearDownTestSuite() { StopDisplay(); }
};

}  // namespace

TEST_F(PanelWindowSmallScreen, TheWindowIsCentredASecondStartEndsAtOnceAndSigtermEndsTheFirst) {
  CChild first;
  Run(&first, {NV_NORVANGUI});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty()) << first.Output();
  const std::string info = WindowInfo(id);
  EXPECT_NE(info.find("Width: 592"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 492"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left X:  4\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  4\n"), std::string::npos) << info;

  CChild second;
  Run(&second, {NV_NORVANGUI});
  EXPECT_EQ(second.Wait(30s), 0) << second.Output();
  EXPECT_EQ(first.Wait(500ms), -1) << "the first instance ended with the second";

  kill(first.pid, SIGTERM);
  EXPECT_EQ(first.Wait(20s), 0) << first.Output();
}

TEST_F(PanelWindowSmallScreen, WithoutADisplayTheExitIsOneWithTheReason) {
  env_[0] = "NV_NO_DISPLAY=1";
  CChild panel;
  Run(&panel, {NV_NORVANGUI});
  EXPECT_EQ(panel.Wait(30s), 1);
  const std::string out = panel.Output();
  const size_t line = out.find("norvangui: no display: ");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_EQ(out.find('\n', line), out.size() - 1) << out;
}

TEST_F(PanelWindowLargeScreen, AnotherAccountSeesTheRightsBoxAndTheExitIsOne) {
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:10", "press:Ok##Norvane Monitor", "wait:200"}, 65534);
  EXPECT_EQ(panel.Wait(60s), 1) << panel.Output();
  EXPECT_NE(panel.Output().find("done press:Ok##Norvane Monitor"), std::string::npos) << panel.Output();
}

TEST_F(PanelWindowLargeScreen, TheDrivenMainWindowItsDialogStandInsAndALargerDialog) {
  // The configuration names its ports; the backup is restored at start.
  mkdir((dir_ + "/varlib/norvane").c_str(), 0755);
  mkdir((dir_ + "/varlib/norvane/monitor").c_str(), 0700);
  std::ofstream(dir_ + "/varlib/norvane/monitor/norvand.cnf.bak") << "httpsport = 9443\x0F\r\n";
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS,  "wait:12",        "shot:config-restored",
               "press:Ok##Norvane Monitor",          "wait:12",        "shot:main-window",
               "press:Quick Start ...",              "wait:60",        "shot:quick-start-introduction",
               "press:Cancel##qs",                   "wait:12",        "press:General Settings ...",
               "wait:12",                            "shot:general-settings-stand-in",
               "key:escape",                         "press:Start Server",
               "wait:12",                            "shot:start-server-unconfirmed",
               "key:enter",                          "press:Help",
               "wait:12",                            "size",
               "modal:610x760",                      "wait:12",        "size",
               "shot:larger-dialog",                 "closemodal",     "wait:12",
               "size",                               "shot:after-larger-dialog",
               "press:Close###nv_mainclose"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
  // Home at 640 x 570 in the middle of 1280 x 1024; grown around its centre
  // for the dialog (its size and 8 px on each side), then home again.
  const size_t home = out.find("size 640 570 at 320 227");
  ASSERT_NE(home, std::string::npos) << out;
  const size_t grown = out.find("size 640 776 at 320 124", home);
  ASSERT_NE(grown, std::string::npos) << out;
  EXPECT_NE(out.find("size 640 570 at 320 227", grown), std::string::npos) << out;
  for (const char* shot : {"main-window", "config-restored", "quick-start-introduction",
                           "general-settings-stand-in", "start-server-unconfirmed", "larger-dialog",
                           "after-larger-dialog"}) {
    struct stat st;
    EXPECT_EQ(stat((std::string(NV_PANEL_ARTIFACTS) + "/" + shot + ".png").c_str(), &st), 0) << shot;
  }
  std::ifstream restored(dir_ + "/varlib/norvane/monitor/norvand.cnf");
  std::string line;
  std::getline(restored, line);
  EXPECT_EQ(line, "httpsport = 9443\x0F\r");
}

// The Database Setup tab in the driven window against the shared MariaDB
// server: the test popup's rows after a good login and after a wrong
// password.
TEST_F(PanelWindowLargeScreen, TheDatabaseSetupTabTestsTheServerInTheDrivenWindow) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "paneldriven");
  env_.push_back("NV_DRIVER_DB_NAME=" + own.name);
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "dbpage", "wait:12", "shot:database-setup",
               "press:Test access and Initialize##setdb", "wait:8", "shot:database-test-connecting", "wait:70",
               "dbstatus", "shot:database-test-done", "press:OK##DatabaseSetup", "wait:6", "dbpass:wrong",
               "press:Test access and Initialize##setdb", "wait:70", "dbstatus", "shot:database-test-failed",
               "key:enter", "wait:6", "dbtype:1", "press:Select ...##db_filename", "wait:12",
               "shot:folder-browser", "press:Cancel##browser", "wait:6", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  EXPECT_NE(out.find("done press:Cancel##browser"), std::string::npos) << out;
  const size_t good = out.find("dbtest 1 1");
  ASSERT_NE(good, std::string::npos) << out;
  EXPECT_NE(out.find("dbtest 0 -1", good), std::string::npos) << out;
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  EXPECT_GT(dbtest::Rows(peer.get(), "SHOW TABLES LIKE 'nrvn\\_s\\_%'").size(), 10u);
}

// The Database Setup tab with the nodes of a cluster as its address: the
// hint under the field, the test that logs in through the second address
// when nothing listens at the first, and a list that does not read, in red,
// with the test's failure naming the entry at fault.
TEST_F(PanelWindowLargeScreen, TheDatabaseSetupTabTakesAListOfClusterNodes) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "panellist");
  env_.push_back("NV_DRIVER_DB_NAME=" + own.name);
  const std::string server = env.host + ":" + std::to_string(env.port);
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "dbpage", "dbaddr:127.0.0.1:9," + server, "wait:12",
               "shot:database-setup-list", "press:Test access and Initialize##setdb", "wait:70", "dbstatus",
               "shot:database-test-list-done", "press:OK##DatabaseSetup", "wait:6", "dbaddr:" + server + ",",
               "wait:6", "shot:database-setup-list-refused", "press:Test access and Initialize##setdb", "wait:70",
               "dbstatus", "shot:database-test-list-refused", "key:enter", "wait:6", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  const size_t good = out.find("dbtest 1 1");
  ASSERT_NE(good, std::string::npos) << out;
  EXPECT_NE(out.find("dbtest 0 -1", good), std::string::npos) << out;
  for (const char* shot : {"database-setup-list", "database-test-list-done", "database-setup-list-refused",
                           "database-test-list-refused"}) {
    struct stat st;
    EXPECT_EQ(stat((std::string(NV_PANEL_ARTIFACTS) + "/" + shot + ".png").c_str(), &st), 0) << shot;
  }
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  EXPECT_GT(dbtest::Rows(peer.get(), "SHOW TABLES LIKE 'nrvn\\_s\\_%'").size(), 10u);
}

// The Quick Start's database step on MySQL in the driven window: the test
// popup over the wizard creates the tables, a wrong password fails there,
// and after a good test the wizard goes on to its next step.
TEST_F(PanelWindowLargeScreen, QuickStartMysqlStepInTheDrivenWindow) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "qsdriven");
  env_.push_back("NV_DRIVER_DB_NAME=" + own.name);
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:Quick Start ...",
               "button:Next  >###qs_primary=1", "seconds:1", "press:Next  >###qs_primary", "quickstart:mysql",
               "wait:12", "shot:qs-mysql", "press:Test access and Initialize##setdb", "wait:8",
               "shot:qs-mysql-connecting", "wait:70", "dbstatus", "shot:qs-mysql-done", "press:OK##DatabaseSetup",
               "wait:6", "quickstart:dbpass=wrong", "press:Test access and Initialize##setdb", "wait:70", "dbstatus",
               "shot:qs-mysql-failed", "key:enter", "wait:6", "quickstart:mysql", "wait:4",
               "press:Next  >###qs_primary", "wait:12", "shot:qs-mysql-next", "press:Cancel##qs", "wait:6", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  EXPECT_NE(out.find("done press:Cancel##qs"), std::string::npos) << out;
  const size_t good = out.find("dbtest 1 1");
  ASSERT_NE(good, std::string::npos) << out;
  EXPECT_NE(out.find("dbtest 0 -1", good), std::string::npos) << out;
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  EXPECT_GT(dbtest::Rows(peer.get(), "SHOW TABLES LIKE 'nrvn\\_s\\_%'").size(), 10u);
}

// The Access Accounts dialog in the driven window on the data home's SQLite
// file: the list with its last-active note, the account popup's two tabs,
// the note staying after a new account, the directory tab's LDAPS warning,
// and Enter saving; then on an unreachable database the red read failure
// and the refused save.
TEST_F(PanelWindowLargeScreen, TheAccessAccountsDialogInTheDrivenWindow) {
  const std::string home = dir_ + "/varlib/norvane/monitor";
  mkdir((dir_ + "/varlib/norvane").c_str(), 0755);
  mkdir(home.c_str(), 0700);
  const std::string dbFile = home + "/mynv.db";
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(db.ConnectToDBServer(dbFile.c_str()), 0);
    ASSERT_EQ(CreateAllTablesIfNeeded(&db), 0);
    std::string hash, reason;
    ASSERT_EQ(MakePasswordHash("pw-root", 1000, &hash, &reason), 0);
    ASSERT_GE(db.Update(("INSERT INTO nrvn_s_user (username, display_name, password_hash, is_active, created_at, tier, "
                         "is_ldap) VALUES ('root', 'Server Administrator', '" + hash + "', 1, 1, 'senior', 0), "
                         "('old.operator', '', '', 0, 1, '', 0), ('jdoe', 'Jane Doe of the Network Operations Centre "
                         "night shift', '', 1, 1, NULL, 1)").c_str(),
                        -1),
              0);
  }
  auto writeConfig = [&](int type) {
    CNVConfig c;
    const std::string path = home + "/norvand.cnf";
    c.path.Assign(path.data(), static_cast<int32_t>(path.size()));
    c.dbtype = static_cast<uint32_t>(type);
    c.dbpath.Assign(dbFile.data(), static_cast<int32_t>(dbFile.size()));
    c.dbaddr.Assign("127.0.0.1", 9);
    c.dbport = 9;  // nothing listens there
    c.dbuser.Assign("nobody", 6);
    c.dbconfirmed = 1;
    c.showquickstart = 0;
    ASSERT_EQ(c.Save(), 0) << c.saveError;
  };
  writeConfig(1);
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:Configure Access Accounts ...", "wait:12",
               "shot:accounts-list", "accountrow:2", "wait:6", "button:Disable###agent_toggle=0",
               "shot:accounts-last-active", "accountrow:1", "wait:6", "button:Enable###agent_toggle=1",
               "shot:accounts-disabled-row", "press:New ...", "wait:12", "account:un=newbie",
               "account:dn=New Operator", "account:pw=secret pw", "wait:4", "shot:account-popup-information",
               "press:Next  >###agent_primary", "wait:6", "shot:account-popup-permissions",
               "press:Finish###agent_primary", "wait:6", "accountrow:2", "wait:6", "button:Disable###agent_toggle=0",
               "shot:accounts-note-after-new", "accounttab:2", "wait:6", "directory:enabled=1",
               "account:server=dc1.corp.example", "directory:tls=0", "wait:6", "shot:directory-ldaps-off",
               "directory:tls=1", "wait:4", "shot:directory-ldaps-on", "key:enter", "wait:12",
               "button:Configure Access Accounts ...=1", "shot:accounts-saved", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  EXPECT_NE(panel.Output().find("done shot:accounts-saved"), std::string::npos) << panel.Output();
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(db.ConnectToDBServer(dbFile.c_str()), 0);
    EXPECT_EQ(dbtest::FirstText(&db, "SELECT tier FROM nrvn_s_user WHERE username='newbie'"), "mid");
    EXPECT_EQ(dbtest::FirstText(&db, "SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='account.save'"), "1");
    EXPECT_EQ(dbtest::FirstText(&db, "SELECT v FROM nrvn_s_appstate WHERE k='ldap_server'"), "dc1.corp.example");
  }
  writeConfig(2);
  CChild second;
  Run(&second, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:Configure Access Accounts ...", "wait:12",
                "accounttab:2", "wait:6", "shot:directory-unreadable", "press:Save##save_or_next_general_settings",
                "wait:6", "shot:accounts-save-failed", "press:Cancel##monitor_settings", "wait:6", "quit"});
  EXPECT_EQ(second.Wait(120s), 0) << second.Output();
  EXPECT_NE(second.Output().find("done press:Cancel##monitor_settings"), std::string::npos) << second.Output();
  for (const char* shot : {"accounts-list", "accounts-last-active", "account-popup-information",
                           "account-popup-permissions", "accounts-note-after-new", "directory-ldaps-off",
                           "directory-unreadable", "accounts-save-failed"}) {
    struct stat st;
    EXPECT_EQ(stat((std::string(NV_PANEL_ARTIFACTS) + "/" + shot + ".png").c_str(), &st), 0) << shot;
  }
}

TEST(PanelProgram, LinksNoWebServerAndNoDirectoryClient) {
  FILE* nm = popen("nm -C " NV_NORVANGUI, "r");
  ASSERT_NE(nm, nullptr);
  char line[4096];
  int symbols = 0;
  std::string found;
  while (fgets(line, sizeof line, nm) != nullptr) {
    ++symbols;
    const std::string s = line;
    if (s.find(" mg_start") != std::string::npos || s.find(" ldap_") != std::string::npos) found += s;
  }
  pclose(nm);
  EXPECT_GT(symbols, 1000);
  EXPECT_EQ(found, "");
}

TEST_F(PanelWindowSmallScreen, AtItsStartThePanelHandsOverTheRecordItsKilledRunLeftBehind) {
  mkdir((dir_ + "/journal").c_str(), 0755);
  env_.push_back("NORVANE_JOURNAL_DIR=" + dir_ + "/journal");
  CChild killed;
  Run(&killed, {NV_NORVANGUI});
  ASSERT_FALSE(WaitForWindow().empty()) << killed.Output();
  const std::string record = dir_ + "/run/crash-registration.norvangui";
  ASSERT_EQ(access(record.c_str(), F_OK), 0);
  const pid_t pid = killed.pid;
  kill(pid, SIGKILL);
  killed.Wait(10s);
  ASSERT_EQ(access(record.c_str(), F_OK), 0) << "a killed panel leaves its record";

  CChild next;
  Run(&next, {NV_NORVANGUI});
  ASSERT_TRUE(WaitForLine(next, "[crash] norvangui (pid " + std::to_string(pid) +
                                    ") ended without removing its crash registration: no report written (the journal "
                                    "holds no core dump entry for it, so a crash cannot be told from a kill)",
                          20s))
      << next.Output();
  EXPECT_NE(access((record + ".left").c_str(), F_OK), 0);
  kill(next.pid, SIGTERM);
  EXPECT_EQ(next.Wait(20s), 0) << next.Output();
  EXPECT_NE(access(record.c_str(), F_OK), 0) << "a panel that ends removes its record";
}

// General Settings in the driven window: each tab, the HTTPS Certificate
// dialog with a certificate file checked and with the store listed, the
// address picker, and a save that writes norvand.cnf with its backup.
TEST_F(PanelWindowLargeScreen, GeneralSettingsTabsCertificateDialogAndSaveInTheDrivenWindow) {
  const std::string home = dir_ + "/varlib/norvane/monitor";
  ASSERT_EQ(system(("mkdir -p " + home + "/certs/store/LocalMachine/My && chmod 700 " + home + " && cd " + dir_ +
                    " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out "
                    "c.pem -days 90 -subj /CN=panel.example -addext subjectAltName=DNS:panel.example 2>/dev/null && "
                    "cat k.pem c.pem > site.pem && openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass: -out " +
                    home + "/certs/store/LocalMachine/My/site.pfx")
                       .c_str()),
            0);
  std::ofstream(home + "/norvand.cnf") << "httpsport = 8443\x0F\r\nhttpport = 8080\x0F\r\nsslcertpath = " << dir_
                                       << "/site.pem\x0F\r\nlogmaxmb = 0\x0F\r\n";
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:General Settings ...", "wait:12",
               "shot:gs-database", "press:Next  >###gs_primary", "wait:12", "shot:gs-www",
               "press:Select ...##selhttp", "wait:12", "shot:gs-address-picker", "press:Cancel##ipsel_http", "wait:6",
               "press:Change ...##sslcertsource", "wait:12", "press:Check certificate##sslcertdlg", "wait:12",
               "shot:gs-certificate-files", "press:Close##sslcertdlg", "wait:6", "press:Check certificate##sslcerttab",
               "wait:12", "shot:gs-www-checked", "press:Next  >###gs_primary", "wait:12", "shot:gs-run-options",
               "press:Next  >###gs_primary", "wait:12", "shot:gs-log-options", "press:Save###gs_primary", "wait:12",
               "shot:gs-saved", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  EXPECT_NE(out.find("done press:Save###gs_primary"), std::string::npos) << out;
  for (const char* shot : {"gs-database", "gs-www", "gs-address-picker", "gs-certificate-files", "gs-www-checked",
                           "gs-run-options", "gs-log-options", "gs-saved"}) {
    struct stat st;
    EXPECT_EQ(stat((std::string(NV_PANEL_ARTIFACTS) + "/" + shot + ".png").c_str(), &st), 0) << shot;
  }
  std::ifstream saved(home + "/norvand.cnf");
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("dbconfirmed = 1"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("logmaxmb = 20"), std::string::npos) << text.str();
  struct stat st;
  EXPECT_EQ(stat((home + "/norvand.cnf.bak").c_str(), &st), 0);
}

// With "showquickstart" on, the wizard opens by itself about 4 s after the
// first frame, with the loop pacing itself as it does for a user: the
// pointer resting outside the window or on a button of the main window
// does not hold the countdown back.
TEST_F(PanelWindowLargeScreen, TheAutomaticQuickStartOpensOnTimeWhereverThePointerRests) {
  const std::string home = dir_ + "/varlib/norvane/monitor";
  ASSERT_EQ(system(("mkdir -p " + home + " && chmod 700 " + home).c_str()), 0);
  std::ofstream(home + "/norvand.cnf") << "showquickstart = 1\x0F\r\nhttpsport = 8443\x0F\r\nhttpport = 0\x0F\r\n";
  // Outside the window, and on the window's middle (a button of the main window).
  for (const char* pointer : {"pointer:-50,-50", "pointer:320,285"}) {
    SCOPED_TRACE(pointer);
    CChild panel;
    Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, pointer, "pace:own", "button:Next  >###qs_primary=1",
                 "elapsed", "seconds:1", "shot:qs-automatic", "press:Cancel##qs", "wait:6", "quit"});
    EXPECT_EQ(panel.Wait(60s), 0) << panel.Output();
    const std::string out = panel.Output();
    const size_t at = out.find("elapsed ");
    ASSERT_NE(at, std::string::npos) << out;
    const double seconds = atof(out.c_str() + at + 8);
    EXPECT_GE(seconds, 3.9) << out;
    // A countdown the resting pointer held back took a minute; a busy
    // machine's slow frames add a second or two.
    EXPECT_LT(seconds, 7.5) << out;
  }
}

// Without a certificate file yet, the request's folder browser and the
// import browser open in the data home's certs folder, not at "/".
TEST_F(PanelWindowLargeScreen, TheCertificateBrowsersStartInTheCertsFolder) {
  const std::string home = dir_ + "/varlib/norvane/monitor";
  ASSERT_EQ(system(("mkdir -p " + home + "/certs && chmod 700 " + home).c_str()), 0);
  std::ofstream(home + "/norvand.cnf") << "httpsport = 8443\x0F\r\nhttpport = 0\x0F\r\n";
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:General Settings ...", "wait:6",
               "press:Next  >###gs_primary", "wait:6", "press:Create Certificate Signing Request ...", "wait:12",
               "press:Import values from another CSR or Cert ...", "wait:12", "shot:csr-import-browser",
               "browserfolder:Select CSR or Certificate file", "press:Cancel##browser", "wait:12", "press:Create##csr",
               "wait:12", "browserfolder:Select folder to save CSR file and private key file", "press:Cancel##browser",
               "wait:6", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  EXPECT_NE(out.find("browser Select CSR or Certificate file: " + home + "/certs\n"), std::string::npos) << out;
  EXPECT_NE(out.find("browser Select folder to save CSR file and private key file: " + home + "/certs\n"),
            std::string::npos)
      << out;
}

// Help opens the manual the build placed beside the program, made from the
// README: the main window's page and the Quick Start network step's page.
TEST_F(PanelWindowLargeScreen, HelpOpensTheManualMadeFromTheReadme) {
  const std::string home = dir_ + "/varlib/norvane/monitor";
  ASSERT_EQ(system(("mkdir -p " + home + " && chmod 700 " + home).c_str()), 0);
  std::ofstream(home + "/norvand.cnf") << "showquickstart = 0\x0F\r\nhttpsport = 8443\x0F\r\nhttpport = 0\x0F\r\n";
  const std::string opened = dir_ + "/opened", opener = dir_ + "/opener";
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  chmod(opener.c_str(), 0755);
  for (std::string& e : env_)
    if (e.rfind("NORVANE_OPENER=", 0) == 0) e = "NORVANE_OPENER=" + opener;
  CChild panel;
  // In a network namespace of its own: the network step reads only its ruleset.
  Run(&panel, {"unshare", "-n", NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:Help", "wait:6",
               "press:Quick Start ...", "button:Next  >###qs_primary=1", "seconds:1", "press:Next  >###qs_primary",
               "press:Next  >###qs_primary", "press:Next  >###qs_primary", "press:Next  >###qs_primary",
               "press:Help##qs_net", "wait:6", "press:Cancel##qs", "wait:6", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  std::ifstream in(opened);
  std::string mainPage, quickStartPage;
  std::getline(in, mainPage);
  std::getline(in, quickStartPage);
  const std::string folder = std::string(NV_PANEL_DRIVER).substr(0, std::string(NV_PANEL_DRIVER).rfind('/'));
  EXPECT_EQ(mainPage, folder + "/help/norvane/dcp-main-window.html");
  EXPECT_EQ(quickStartPage, folder + "/help/norvane/dcp-quick-start.html");
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
  };
  const std::string mainText = read(mainPage), quickText = read(quickStartPage);
  EXPECT_NE(mainText.find("<h1>The main window</h1>"), std::string::npos) << mainText;
  EXPECT_NE(mainText.find("The status line says what the service does"), std::string::npos) << mainText;
  EXPECT_NE(quickText.find("<h1>Quick Start</h1>"), std::string::npos) << quickText;
  EXPECT_NE(quickText.find("Also open the restricted port to every source"), std::string::npos) << quickText;
  // The index links every section of the README the manual holds.
  const std::string index = read(folder + "/help/norvane/index.html");
  for (const char* page : {"setup.html", "console.html", "probes.html", "panel.html", "install-first-tls.html"})
    EXPECT_NE(index.find(std::string("href=\"") + page + "\""), std::string::npos) << page;
}

// The certificate dialogs in the driven window: the request dialog closed
// by cancelling its folder choice (nothing written), the self-signed one
// with its subject imported from a certificate, its YES/NO question, and
// YES making the new file the pending certificate.
TEST_F(PanelWindowLargeScreen, TheCertificateDialogsImportCreateAndAskInTheDrivenWindow) {
  const std::string home = dir_ + "/varlib/norvane/monitor";
  ASSERT_EQ(system(("mkdir -p " + home + " " + dir_ + "/certs && chmod 700 " + home + " && cd " + dir_ +
                    " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out "
                    "import.pem -days 30 -subj '/C=us/ST=Illinois/L=Springfield/O=Example Works/OU=Operations/"
                    "CN=monitor.example.net' 2>/dev/null")
                       .c_str()),
            0);
  std::ofstream(home + "/norvand.cnf") << "httpsport = 8443\x0F\r\nsslcertpath = " << dir_
                                       << "/certs/current.pem\x0F\r\n";
  CChild panel;
  Run(&panel, {NV_PANEL_DRIVER, NV_PANEL_ARTIFACTS, "wait:12", "press:General Settings ...", "wait:6",
               "press:Next  >###gs_primary", "wait:6", "press:Create Certificate Signing Request ...", "wait:12",
               "shot:csr-dialog", "press:Create##csr", "wait:12", "shot:csr-folder", "press:Cancel##browser",
               "wait:12", "shot:csr-closed", "press:Create Self Signed Certificate ...",
               "wait:6", "press:Import values from another CSR or Cert ...##cert", "wait:12",
               "browserpath:Select CSR or Certificate file=" + dir_ + "/import.pem", "press:Select##browser",
               "wait:12", "shot:self-signed-imported", "press:Create##cert", "wait:12", "shot:self-signed-question",
               "press:YES##Successfully created Certificate", "wait:12", "shot:self-signed-taken", "quit"});
  EXPECT_EQ(panel.Wait(120s), 0) << panel.Output();
  const std::string out = panel.Output();
  // The page's buttons are pressed only while no dialog is above them: the
  // press after cancelling the folder choice shows the request dialog closed.
  EXPECT_NE(out.find("done press:YES##Successfully created Certificate"), std::string::npos) << out;
  for (const char* shot : {"csr-dialog", "csr-folder", "csr-closed", "self-signed-imported", "self-signed-question",
                           "self-signed-taken"}) {
    struct stat st;
    EXPECT_EQ(stat((std::string(NV_PANEL_ARTIFACTS) + "/" + shot + ".png").c_str(), &st), 0) << shot;
  }
  CChild list;
  Run(&list, {"sh", "-c", "ls " + dir_ + "/certs"});
  list.Wait(10s);
  EXPECT_EQ(list.Output().find(".csr"), std::string::npos) << list.Output();
  EXPECT_NE(list.Output().find("sslcert_selfsigned_"), std::string::npos) << list.Output();
}
