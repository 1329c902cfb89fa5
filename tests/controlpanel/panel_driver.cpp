// nv_panel_driver: runs the control panel's real frame loop and carries out
// a script given as arguments, one step each, through the widget layer's
// test hook: press a button by its label, press a key, open a test dialog of
// a given size, write a screenshot of the back buffer, print the window's
// size and place, quit. Prints one line per step done; exits with the
// panel's code, or 3 when a step cannot be carried out within 600 frames.
//   nv_panel_driver <screenshot folder> step...
//   steps: wait:N  press:LABEL  key:escape|enter  modal:WxH  closemodal  shot:NAME  size  quit
//          button:LABEL=0|1 (until the button is drawn disabled or enabled)
//          status:TEXT (until the status line reads TEXT)  waitfile:PATH
//   (the last three wait up to 3600 frames: a service's start or a test's
//   change of files)
//          browserpath:TITLE=PATH (types PATH into the open browser's path field)
//          browserfolder:TITLE (prints "browser TITLE: FOLDER", the folder the browser shows)
//          dbpage (the Database Setup tab in a dialog, its server fields from
//          NV_TEST_MYSQL_*, the database NV_DRIVER_DB_NAME)  dbpass:TEXT  dbaddr:TEXT  dbtype:N
//          dbstatus (prints "dbtest CONNECT TABLES")
//          accountrow:N (selects that row of the account list)  accounttab:N (the Access Accounts tab to show)
//          account:FIELD=TEXT (un, dn, em or pw of the account popup; server of the directory page)
//          directory:enabled|tls=0|1 (the directory page's check boxes)
//          account:qsun=TEXT, account:qspw=TEXT (the Quick Start's sign-in name and password)
//          quickstart:addrules|start|widen=0|1 (the network step's check boxes)
//          quickstart:mysql (the Quick Start's MySQL fields as dbpage fills them)  quickstart:dbpass=TEXT
//          settings:startchoice=0|1 (General Settings' Run Options choice: automatic or manual)
//          seconds:N (N seconds of wall time)  pointer:X,Y (moves the pointer to that window place)
//          tcp:PORT (prints "tcp PORT open" or "tcp PORT closed": a connection to 127.0.0.1 at once)
//          pace:own (from here on the loop paces itself as without the driver: no forced full-rate frames)
//          elapsed (prints "elapsed S": the seconds since the first frame, to a tenth)
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "controlpanel/accounts/accounts_state.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/panel_entry.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/platform/panel_window.h"
#include "controlpanel/platform/work_area.h"
#include "controlpanel/settings/database_pages.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/test_hook.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"
#include "tests/service/loopback_ports.h"

namespace {

class CDriver : public IWidgetTestHook {
 public:
  CDriver(std::string folder, std::vector<std::string> steps) : folder_(std::move(folder)), steps_(std::move(steps)) {}

  bool Press(const char* label) override {
    if (!pressing_.empty() && pressing_ == label) {
      pressing_.clear();
      Done();
      return true;
    }
    return false;
  }
  void Seen(const char* label, bool enabled) override { seen_[label] = enabled; }

  void BeforeFrame(int) {
    if (firstFrame_ < 0) firstFrame_ = glfwGetTime();
    ImGuiIO& io = ImGui::GetIO();
    for (int k : {GLFW_KEY_ESCAPE, GLFW_KEY_ENTER}) io.KeysDown[k] = false;
    lastSeen_.swap(seen_);
    seen_.clear();
    const bool longStep = step_ < steps_.size() && (Step().rfind("button:", 0) == 0 ||
                                                    Step().rfind("status:", 0) == 0 ||
                                                    Step().rfind("waitfile:", 0) == 0);
    if (++spent_ > (longStep ? 3600 : 600)) {
      fprintf(stderr, "step %s was not done within %d frames (status line: %s)\n", Step().c_str(),
              longStep ? 3600 : 600, status_.c_str());
      failed_ = true;
      done_ = true;
      return;
    }
    if (step_ >= steps_.size()) {
      done_ = true;
      return;
    }
    const std::string s = Step();
    if (s.rfind("wait:", 0) == 0) {
      if (spent_ >= atoi(s.c_str() + 5)) Done();
    } else if (s.rfind("pointer:", 0) == 0) {
      double x = 0, y = 0;
      if (sscanf(s.c_str() + 8, "%lf,%lf", &x, &y) == 2) glfwSetCursorPos(ProgramWindow(), x, y);
      Done();
    } else if (s.rfind("seconds:", 0) == 0) {
      if (stepBegan_ < 0) stepBegan_ = glfwGetTime();
      spent_ = 0;  // timed by the clock, not by frames
      if (glfwGetTime() - stepBegan_ >= atof(s.c_str() + 8)) {
        stepBegan_ = -1;
        Done();
      }
    } else if (s.rfind("press:", 0) == 0) {
      pressing_ = s.substr(6);
    } else if (s == "key:escape" || s == "key:enter") {
      io.KeysDown[s == "key:escape" ? GLFW_KEY_ESCAPE : GLFW_KEY_ENTER] = true;
      Done();
    } else if (s.rfind("modal:", 0) == 0) {
      if (sscanf(s.c_str() + 6, "%dx%d", &modalW_, &modalH_) == 2) openModal_ = true;
      Done();
    } else if (s == "closemodal") {
      closeModal_ = true;
      Done();
    } else if (s == "size") {
      int x = 0, y = 0, w = 0, h = 0;
      glfwGetWindowPos(ProgramWindow(), &x, &y);
      glfwGetWindowSize(ProgramWindow(), &w, &h);
      printf("size %d %d at %d %d\n", w, h, x, y);
      fflush(stdout);
      Done();
    } else if (s.rfind("button:", 0) == 0) {
      const size_t eq = s.rfind('=');
      const auto it = lastSeen_.find(s.substr(7, eq - 7));
      if (eq != std::string::npos && it != lastSeen_.end() && it->second == (s.substr(eq + 1) == "1")) Done();
    } else if (s.rfind("status:", 0) == 0) {
      if (status_ == s.substr(7)) Done();
    } else if (s.rfind("waitfile:", 0) == 0) {
      if (access(s.c_str() + 9, F_OK) == 0) Done();
    } else if (s == "dbpage") {
      dbPage_ = true;
      openDbPage_ = true;
      FillFromEnvironment(fields_);
      Done();
    } else if (s.rfind("dbpass:", 0) == 0) {
      snprintf(fields_.password, sizeof fields_.password, "%s", s.c_str() + 7);
      Done();
    } else if (s.rfind("dbaddr:", 0) == 0) {
      snprintf(fields_.address, sizeof fields_.address, "%s", s.c_str() + 7);
      fields_.keepStored &= ~0x001u;
      Done();
    } else if (s.rfind("dbtype:", 0) == 0) {
      fields_.type = atoi(s.c_str() + 7);
      Done();
    } else if (s.rfind("browserpath:", 0) == 0) {
      // Types a path into the path field of the open browser of that title.
      const size_t eq = s.find('=');
      FileBrowserState* b = FileBrowserStateOf(s.substr(12, eq - 12).c_str());
      snprintf(b->field, sizeof b->field, "%s", s.c_str() + eq + 1);
      Done();
    } else if (s.rfind("browserfolder:", 0) == 0) {
      const std::string title = s.substr(14);
      printf("browser %s: %s\n", title.c_str(), FileBrowserStateOf(title.c_str())->folder.c_str());
      fflush(stdout);
      Done();
    } else if (s == "dbstatus") {
      printf("dbtest %d %d\n", DatabaseTestProgress().connect, DatabaseTestProgress().tables);
      fflush(stdout);
      Done();
    } else if (s.rfind("accountrow:", 0) == 0 || s.rfind("accounttab:", 0) == 0 || s.rfind("account:", 0) == 0 ||
               s.rfind("directory:", 0) == 0 || s.rfind("quickstart:", 0) == 0 || s.rfind("settings:", 0) == 0) {
      accountSteps_.push_back(s);
      Done();
    } else if (s == "pace:own") {
      ownPace_ = true;
      Done();
    } else if (s == "elapsed") {
      printf("elapsed %.1f\n", glfwGetTime() - firstFrame_);
      fflush(stdout);
      Done();
    } else if (s.rfind("tcp:", 0) == 0) {
      printf("tcp %d %s\n", atoi(s.c_str() + 4), nvtest::LoopbackPortAccepts(atoi(s.c_str() + 4)) ? "open" : "closed");
      fflush(stdout);
      Done();
    } else if (s == "quit") {
      done_ = true;
    }
  }

  // MySQL fields from NV_TEST_MYSQL_* and the database NV_DRIVER_DB_NAME.
  static void FillFromEnvironment(nv_database_fields_t& f) {
    f.type = 2;
    auto env = [](const char* name) { return getenv(name) != nullptr ? getenv(name) : ""; };
    snprintf(f.address, sizeof f.address, "%s", env("NV_TEST_MYSQL_HOST"));
    snprintf(f.user, sizeof f.user, "%s", env("NV_TEST_MYSQL_USER"));
    snprintf(f.password, sizeof f.password, "%s", env("NV_TEST_MYSQL_PASSWORD"));
    snprintf(f.name, sizeof f.name, "%s", env("NV_DRIVER_DB_NAME"));
    f.port = atoi(env("NV_TEST_MYSQL_PORT"));
  }

  // The account steps act on the state object, within the frame.
  void ApplyAccountSteps(CNVGUI& gui) {
    nv_accounts_state_t& a = gui.accountsPage;
    for (const std::string& s : accountSteps_) {
      const size_t colon = s.find(':'), eq = s.find('=');
      const std::string word = s.substr(0, colon);
      const std::string name = s.substr(colon + 1, eq == std::string::npos ? std::string::npos : eq - colon - 1);
      const std::string value = eq == std::string::npos ? "" : s.substr(eq + 1);
      if (word == "accountrow") a.selectedRow = atoi(name.c_str());
      if (word == "accounttab") a.pendingTab = atoi(name.c_str());
      if (word == "account") {
        char* field = name == "un" ? a.userName : name == "dn" ? a.fullName : name == "em" ? a.email
                                                : name == "pw"               ? a.password
                                                                             : nullptr;
        if (field != nullptr) snprintf(field, kAccountFieldBytes, "%s", value.c_str());
        if (name == "server") snprintf(a.directory.server, kDirectoryFieldBytes, "%s", value.c_str());
        if (name == "qsun") snprintf(gui.quickStart.userName, kQuickStartFieldBytes, "%s", value.c_str());
        if (name == "qspw") snprintf(gui.quickStart.password, kQuickStartFieldBytes, "%s", value.c_str());
      }
      if (word == "directory" && name == "enabled") a.directory.enabled = value == "1";
      if (word == "directory" && name == "tls") a.directory.tls = value == "1";
      if (word == "quickstart" && name == "addrules") gui.quickStart.network.addRules = value == "1";
      if (word == "quickstart" && name == "start") gui.quickStart.network.startService = value == "1";
      if (word == "quickstart" && name == "widen") gui.quickStart.network.widenRestricted = value == "1";
      if (word == "settings" && name == "startchoice") gui.generalSettings.startChoice = atoi(value.c_str());
      if (word == "quickstart" && name == "mysql") FillFromEnvironment(gui.generalSettings.db);
      if (word == "quickstart" && name == "dbpass")
        snprintf(gui.generalSettings.db.password, sizeof gui.generalSettings.db.password, "%s", value.c_str());
    }
    accountSteps_.clear();
  }

  void DuringFrame(CNVGUI& gui) {
    status_ = gui.service.statusLine;
    ApplyAccountSteps(gui);
    if (dbPage_) DrawDbPage(gui);
    if (!openModal_ && !closeModal_ && modalW_ == 0) return;
    ImGui::Begin("Main Window");
    if (openModal_) {
      ImGui::OpenPopup("Test Dialog");
      openModal_ = false;
    }
    if (BeginModalDialog("Test Dialog", 0, ImVec2(float(modalW_), float(modalH_)), 0, *GetTheme())) {
      ImGui::TextWrapped("A dialog of %d x %d pixels, larger than the program window.", modalW_, modalH_);
      BeginDialogFooter(1, 0, *GetTheme());
      if (PrimaryButton("Close##test", ImVec2(110, 0), *GetTheme()) || closeModal_) {
        ImGui::CloseCurrentPopup();
        closeModal_ = false;
        modalW_ = 0;
      }
      ImGui::EndPopup();
    }
    ImGui::End();
  }

  // The tab as General Settings holds it, in a dialog of its own.
  void DrawDbPage(CNVGUI& gui) {
    ImGui::Begin("Main Window");
    if (openDbPage_) {
      ImGui::OpenPopup("Database Setup##driver");
      openDbPage_ = false;
    }
    if (BeginModalDialog("Database Setup##driver", ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings,
                         ImVec2(620, 420), 0, *GetTheme())) {
      DrawDatabaseSetupPage(gui, fields_);
      ImGui::EndPopup();
    }
    ImGui::End();
  }

  void AfterRender(int, int width, int height) {
    if (step_ < steps_.size() && Step().rfind("shot:", 0) == 0) {
      const std::string path = folder_ + "/" + Step().substr(5) + ".png";
      if (WriteBackBufferPng(path, width, height) != 0) {
        fprintf(stderr, "could not write %s\n", path.c_str());
        failed_ = true;
      }
      Done();
    }
  }

  bool done_ = false;
  bool failed_ = false;
  bool ownPace_ = false;

 private:
  const std::string& Step() const { return steps_[step_]; }
  void Done() {
    printf("done %s\n", Step().c_str());
    fflush(stdout);
    ++step_;
    spent_ = 0;
  }

  std::string folder_;
  std::vector<std::string> steps_;
  size_t step_ = 0;
  int spent_ = 0;
  std::string pressing_;
  std::string status_;
  std::map<std::string, bool> seen_, lastSeen_;
  std::vector<std::string> accountSteps_;
  double stepBegan_ = -1;
  double firstFrame_ = -1;
  bool openModal_ = false, closeModal_ = false;
  bool dbPage_ = false, openDbPage_ = false;
  nv_database_fields_t fields_;
  int modalW_ = 0, modalH_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: nv_panel_driver <screenshot folder> step...\n");
    return 2;
  }
  CDriver driver(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  SetWidgetTestHook(&driver);
  nv_panel_hooks_t hooks;
  hooks.beforeFrame = [&](int frame) { driver.BeforeFrame(frame); };
  hooks.duringFrame = [&](CNVGUI& gui) { driver.DuringFrame(gui); };
  hooks.afterRender = [&](int frame, int w, int h) { driver.AfterRender(frame, w, h); };
  hooks.keepDrawing = [&] { return !driver.ownPace_; };
  hooks.done = &driver.done_;
  const int rc = RunControlPanel(&hooks);
  printf("exit %d\n", rc);
  return driver.failed_ ? 3 : rc;
}
