// The control panel's start-up, frame loop and shut-down.
#include "controlpanel/panel_entry.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "controlpanel/config_load.h"
#include "controlpanel/frame_pacing.h"
#include "controlpanel/main_window.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/panel_window.h"
#include "controlpanel/platform/work_area.h"
#include "controlpanel/settings/database_access.h"
#include "controlpanel/service_status.h"
#include "controlpanel/widgets/fonts.h"
#include "controlpanel/widgets/message_box.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "platform/process/lock_file.h"
#include "service/process/command_words.h"
#include "service/config/config.h"
#include "service/crash/crash_setup.h"
#include "web/server/tls_init.h"
#include "werhelper/crash_hand_over.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stopSignal = 0;
Clock::time_point g_lastInput;

void OnStopSignal(int) { g_stopSignal = 1; }

// Input of any kind keeps the loop drawing for half a second; the GUI back
// end's own callbacks run after these (it chains to them).
void NoteInput() { g_lastInput = Clock::now(); }
void OnKey(GLFWwindow*, int, int, int, int) { NoteInput(); }
void OnChar(GLFWwindow*, unsigned) { NoteInput(); }
void OnMouseButton(GLFWwindow*, int, int, int) { NoteInput(); }
void OnCursor(GLFWwindow*, double, double) { NoteInput(); }
void OnScroll(GLFWwindow*, double, double) { NoteInput(); }
void OnSize(GLFWwindow*, int, int) { NoteInput(); }

constexpr char kRightsBoxId[] = "##nv_rights_box";
constexpr char kSecondBoxId[] = "##nv_second_box";

// The GUI context with its two back ends, shut down in reverse.
struct CGuiContext {
  bool glfw = false, gl = false;
  ~CGuiContext() {
    if (gl) ImGui_ImplOpenGL3_Shutdown();
    if (glfw) ImGui_ImplGlfw_Shutdown();
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
  }
};

class CFrameLoop {
 public:
  CFrameLoop(CPanelWindow& window, const nv_panel_hooks_t* hooks) : window_(window), hooks_(hooks) {}

  // Runs passes until done; draw is one frame's content.
  void Run(bool& done, const std::function<void(bool& done)>& draw) {
    bool fast = true;
    Clock::time_point lastFrame = Clock::now() - std::chrono::seconds(1);
    while (!done) {
      if (fast) {
        const auto due = lastFrame + std::chrono::microseconds(16667);
        const auto now = Clock::now();
        if (due > now) std::this_thread::sleep_for(due - now);
        glfwPollEvents();
      } else {
        glfwWaitEventsTimeout(0.25);
      }
      if (glfwWindowShouldClose(window_.Get()) || g_stopSignal || (hooks_ && hooks_->done && *hooks_->done))
        done = true;
      if (done) break;
      if (window_.Occluded()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fast = true;
        continue;
      }
      lastFrame = Clock::now();
      if (hooks_ && hooks_->beforeFrame) hooks_->beforeFrame(frame_);
      DrawOne(done, draw);
      fast = Clock::now() - g_lastInput < std::chrono::milliseconds(500) || ModalDialogsMoving() ||
             (hooks_ && hooks_->keepDrawing && hooks_->keepDrawing()) || keepDrawing_ || DrawingRequested();
      ++frame_;
    }
  }

  // Passes that must not idle (a service action in flight).
  void SetKeepDrawing(bool on) { keepDrawing_ = on; }

 private:
  void DrawOne(bool& done, const std::function<void(bool& done)>& draw) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ModalDialogsFrameStart();
    GuiTheme* theme = GetTheme();
    ApplyThemeToStyle(*theme);
    ImGuiStyle& style = ImGui::GetStyle();
    style.FramePadding = ImVec2(12, 6);
    style.FrameRounding = 2;
    style.FrameBorderSize = 1;
    style.Colors[ImGuiCol_Border] = ImVec4(0.75f, 0.75f, 0.75f, 1);
    style.Colors[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_Button] = ImVec4(0.97f, 0.97f, 0.97f, 1);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(0.92f, 0.95f, 0.98f, 1);
    style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.82f, 0.87f, 0.92f, 1);
    // The main window keeps its home place on the screen while the program
    // window is grown for a larger dialog.
    float ox = 0, oy = 0;
    window_.HomeOffset(&ox, &oy);
    // The open dialogs keep their place on the screen with it.
    if (ox != lastOffsetX_ || oy != lastOffsetY_) {
      const ImVec2 delta(ox - lastOffsetX_, oy - lastOffsetY_);
      for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
        if (p.Window != nullptr) ImGui::SetWindowPos(p.Window, ImVec2(p.Window->Pos.x + delta.x, p.Window->Pos.y + delta.y));
      lastOffsetX_ = ox;
      lastOffsetY_ = oy;
    }
    ImGui::SetNextWindowPos(ImVec2(ox, oy), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(window_.Home().width), float(window_.Home().height)), ImGuiCond_Always);
    draw(done);
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_.Get(), &width, &height);
    glViewport(0, 0, width, height);
    const nv_rgba_t& bg = theme->WindowColor;
    glClearColor(bg.r, bg.g, bg.b, bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (hooks_ && hooks_->afterRender) hooks_->afterRender(frame_, width, height);
    glfwSwapBuffers(window_.Get());
    HoldPopups();
  }

  // The program window holds the open popups: it grows while one is larger
  // than the home size and returns home when none is.
  void HoldPopups() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    int needW = 0, needH = 0;
    for (const ImGuiPopupData& p : g.OpenPopupStack) {
      if (p.Window == nullptr || !p.Window->WasActive) continue;
      needW = std::max(needW, int(p.Window->Size.x) + 16);
      needH = std::max(needH, int(p.Window->Size.y) + 16);
    }
    if (needW <= window_.Home().width && needH <= window_.Home().height) needW = needH = 0;
    window_.HoldSize(needW, needH);
  }

  CPanelWindow& window_;
  const nv_panel_hooks_t* hooks_;
  int frame_ = 0;
  float lastOffsetX_ = 0, lastOffsetY_ = 0;  // the main window's offset in the last frame
  bool keepDrawing_ = false;
};

// A window that shows one message box and ends when it is closed.
void RunBoxLoop(CFrameLoop& loop, const char* id, const char* text, int kind) {
  bool done = false;
  bool opened = false;
  loop.Run(done, [&](bool& d) {
    ImGui::Begin("Main Window", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (!opened) {
      ShowMessageBox(id, "Norvane Monitor", text, kind);
      opened = true;
    }
    int closed = 0;
    DrawMessageBox(id, &closed, nullptr);
    if (closed) d = true;
    ImGui::End();
  });
}

}  // namespace

int RunControlPanel(const nv_panel_hooks_t* hooks) {
  g_stopSignal = 0;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  char storeOnly[kStoreOnlyBuffer];
  const bool storeOnlySet = ReadStoreOnlyVariable(storeOnly);
  const int mode = storeOnlySet && strcmp(storeOnly, "0") != 0 ? kCrashModeStoreOnly : kCrashModeDialog;
  InstallCrashReporting(mode, InstanceBaseFolder(true));
  // A crash of the previous run that its own handler could not report
  // becomes a report now, from the record that run left behind.
  const nv_hand_over_result_t leftBehind = HandOverLeftBehindRecord("norvangui");
  if (!leftBehind.line.empty()) fprintf(stderr, "%s\n", leftBehind.line.c_str());
  OpenSslInstallLocking();

  int rc = 0;
  {
    CPanelWindow window;
    std::string reason;
    if (window.Open(kPanelWindowTitle, &reason) != 0) {
      fprintf(stderr, "norvangui: %s\n", reason.c_str());
      RemoveCrashReporting();
      return 1;
    }
    SetProgramWindow(window.Get());
    GLFWwindow* w = window.Get();
    glfwSetKeyCallback(w, OnKey);
    glfwSetCharCallback(w, OnChar);
    glfwSetMouseButtonCallback(w, OnMouseButton);
    glfwSetCursorPosCallback(w, OnCursor);
    glfwSetScrollCallback(w, OnScroll);
    glfwSetFramebufferSizeCallback(w, OnSize);
    NoteInput();

    CGuiContext gui;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.IniFilename = nullptr;
    LoadEmbeddedFonts();
    ApplyPanelLook(GetTheme());
    gui.glfw = ImGui_ImplGlfw_InitForOpenGL(w, true);
    gui.gl = ImGui_ImplOpenGL3_Init("#version 130");
    CFrameLoop loop(window, hooks);

    if (geteuid() != 0) {
      RunBoxLoop(loop, kRightsBoxId, kPanelRightsText, kMessageWarning);
      rc = 1;
    } else {
      bool done = false;
      // One panel a data home: its lock is in the run folder of its data home.
      const std::string runFolder = CrashRunFolder().empty() ? InstanceRunFolder() : CrashRunFolder();
      const size_t slash = runFolder.find_last_of('/');
      if (slash != std::string::npos && slash > 0) mkdir(runFolder.substr(0, slash).c_str(), 0755);
      mkdir(runFolder.c_str(), 0700);
      CLockFile instance;
      if (instance.TryLock((runFolder + "/__norvane_control_panel_mutex__").c_str()) != 1) done = true;

      auto state = std::make_unique<CNVGUI>();
      state->SetWindow(w);
      auto config = std::make_unique<CNVConfig>();
      std::string message;
      const int check = LoadPanelConfiguration(*config, &message);
      state->SetConfig(config.get());
      ApplyDatabaseSettings(*state);
      bool running = ServiceRunningAtStart(*state);
      ServiceAction action = kActionNone;
      ServiceOutcome outcome = kOutcomeNone;

      if (done) {
        // A second instance: its window, the configuration message when
        // there is one, then the end.
        if (!message.empty()) RunBoxLoop(loop, kSecondBoxId, message.c_str(), ConfigCheckBoxKind(check));
      } else {
        if (!message.empty()) {
          state->startMessage = message;
          state->startMessageKind = ConfigCheckBoxKind(check);
        }
        loop.Run(done, [&](bool& d) {
          ServiceTrackingStep(*state, &running, action, outcome);
          loop.SetKeepDrawing(ServiceTrackingBusy(*state, action));
          DrawMainWindow(d, *state, config.get(), running, action, outcome);
          if (hooks && hooks->duringFrame) hooks->duringFrame(*state);
        });
      }
      state.reset();
      config.reset();
    }
    SetProgramWindow(nullptr);
  }
  RemoveCrashReporting();
  return rc;
}
