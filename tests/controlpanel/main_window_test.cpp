// The main window in frames without a window: its status line rules, the
// rows of its buttons, and the window's place on a work area.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "controlpanel/main_window.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/panel_window.h"
#include "controlpanel/widgets/test_hook.h"
#include "service/config/config.h"
#include "tests/controlpanel/headless_gui.h"

namespace {

// Where each themed button was drawn (window-local top) and whether it was
// enabled.
struct CButtonRecorder : IWidgetTestHook {
  std::map<std::string, float> top;
  std::map<std::string, bool> enabled;
  bool Press(const char*) override { return false; }
  void Seen(const char* label, bool on) override {
    top[label] = ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y;
    enabled[label] = on;
  }
};

}  // namespace

TEST(MainWindow, TheStatusLineTakesTheFirstRuleThatApplies) {
  CNVGUI gui;
  struct Case {
    bool restart;
    int restartKind;
    std::string stopReason;
    bool running;
    ServiceAction action;
    ServiceOutcome outcome;
    double waited;
    std::string expected;
    bool problem;
  } cases[] = {
      {true, 2, "", false, kActionNone, kOutcomeNone, 0, "The Monitor Service is restarting ...", false},
      {true, 1, "", true, kActionNone, kOutcomeNone, 0, "The Monitor Service is starting ...", false},
      {false, 0, "its database could not be reached (see norvand.log)", false, kActionNone, kOutcomeNone, 0,
       "The service stopped: its database could not be reached (see norvand.log)", true},
      {false, 0, "x", false, kActionStart, kOutcomeNone, 0, "The Monitor Service is starting ...", false},
      {false, 0, "", true, kActionStop, kOutcomeNone, 0, "The Monitor Service is stopping ...", false},
      {false, 0, "", true, kActionNone, kOutcomeStartFailed, 0, "The Monitor Service is running", false},
      {false, 0, "", true, kActionNone, kOutcomeStopFailed, 0,
       "The Monitor Service could not be stopped. Check log for details", false},
      {false, 0, "", false, kActionNone, kOutcomeStartFailed, 0,
       "The Monitor Service could not be started. Check log for details", false},
      {false, 0, "", false, kActionNone, kOutcomeStillStarting, 120.9,
       "The Monitor Service is still starting after 120 s - see the log", false},
      {false, 0, "", false, kActionNone, kOutcomeStillStopping, 31,
       "The Monitor Service is still stopping after 31 s - see the log", false},
      {false, 0, "", false, kActionNone, kOutcomeNone, 0, "The Monitor Service is stopped", false},
  };
  for (const Case& c : cases) {
    gui.service.restartPending = c.restart;
    gui.service.restartKind = c.restartKind;
    gui.service.stopReason = c.stopReason;
    gui.service.waitedSeconds = c.waited;
    char buffer[391];
    bool problem = false;
    EXPECT_EQ(MainStatusLine(gui, c.running, c.action, c.outcome, buffer, sizeof buffer, &problem), c.expected);
    EXPECT_EQ(problem, c.problem) << c.expected;
  }
}

TEST(MainWindow, TheButtonRowsFollowTheStatusLineAndTheNotice) {
  CHeadlessGui headless;
  CButtonRecorder recorder;
  SetWidgetTestHook(&recorder);
  CNVGUI gui;
  CNVConfig config;
  bool done = false;
  ServiceAction action = kActionNone;
  ServiceOutcome outcome = kOutcomeNone;
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 570));
    DrawMainWindow(done, gui, &config, false, action, outcome);
    ImGui::Render();
  };
  frame();
  const float F = 16;
  // Status line at 10 + 2.5F + 1.5F + 2F + 1.5F + 2F; the Quick Start 2F below it.
  const float status = 10 + 9.5f * F;
  EXPECT_FLOAT_EQ(recorder.top["Quick Start ..."], status + 2 * F);
  EXPECT_FLOAT_EQ(recorder.top["Configure Access Accounts ..."], status + 4.25f * F);
  EXPECT_FLOAT_EQ(recorder.top["General Settings ..."], status + 6.5f * F);
  EXPECT_FLOAT_EQ(recorder.top["Start Server"], status + 6.5f * F);
  EXPECT_FLOAT_EQ(recorder.top["Close###nv_mainclose"], status + 9.25f * F);
  EXPECT_TRUE(recorder.enabled["Start Server"]);
  EXPECT_FALSE(recorder.enabled["Stop Server"]);
  EXPECT_FALSE(done);

  // A notice stands 1.5F below the status line; the Quick Start 0.5F below it.
  gui.notice = "Directory sign-in settings saved - they apply to the next sign-in.";
  frame();
  EXPECT_FLOAT_EQ(recorder.top["Quick Start ..."], status + 1.5f * F + F + 0.5f * F);
  SetWidgetTestHook(nullptr);
}

TEST(MainWindow, TheWindowIsCentredInTheWorkAreaAndEightPixelsSmallerOnASmallOne) {
  struct Case {
    int left, top, width, height;
    int x, y, w, h;
  } cases[] = {
      {0, 0, 600, 500, 4, 4, 592, 492},
      {0, 0, 1280, 1024, 320, 227, 640, 570},
      {100, 30, 1920, 1050, 740, 270, 640, 570},
      {0, 0, 5, 5, -317, -282, 640, 570},  // below 1: the full size
  };
  for (const Case& c : cases) {
    const nv_window_place_t p = PanelWindowPlace(c.left, c.top, c.width, c.height);
    EXPECT_EQ(p.x, c.x) << c.width;
    EXPECT_EQ(p.y, c.y) << c.width;
    EXPECT_EQ(p.width, c.w) << c.width;
    EXPECT_EQ(p.height, c.h) << c.width;
  }
}
