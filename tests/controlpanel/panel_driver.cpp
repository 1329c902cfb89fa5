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
//          dbpage (the Database Setup tab in a dialog, its server fields from
//          NV_TEST_MYSQL_*, the database NV_DRIVER_DB_NAME)  dbpass:TEXT  dbtype:N  dbstatus (prints "dbtest CONNECT TABLES")
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
      fields_.type = 2;
      auto env = [](const char* name) { return getenv(name) != nullptr ? getenv(name) : ""; };
      snprintf(fields_.address, sizeof fields_.address, "%s", env("NV_TEST_MYSQL_HOST"));
      snprintf(fields_.user, sizeof fields_.user, "%s", env("NV_TEST_MYSQL_USER"));
      snprintf(fields_.password, sizeof fields_.password, "%s", env("NV_TEST_MYSQL_PASSWORD"));
      snprintf(fields_.name, sizeof fields_.name, "%s", env("NV_DRIVER_DB_NAME"));
      fields_.port = atoi(env("NV_TEST_MYSQL_PORT"));
      Done();
    } else if (s.rfind("dbpass:", 0) == 0) {
      snprintf(fields_.password, sizeof fields_.password, "%s", s.c_str() + 7);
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
    } else if (s == "dbstatus") {
      printf("dbtest %d %d\n", DatabaseTestProgress().connect, DatabaseTestProgress().tables);
      fflush(stdout);
      Done();
    } else if (s == "quit") {
      done_ = true;
    }
  }

  void DuringFrame(CNVGUI& gui) {
    status_ = gui.service.statusLine;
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
  hooks.keepDrawing = [] { return true; };
  hooks.done = &driver.done_;
  const int rc = RunControlPanel(&hooks);
  printf("exit %d\n", rc);
  return driver.failed_ ? 3 : rc;
}
