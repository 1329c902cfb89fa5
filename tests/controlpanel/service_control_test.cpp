// The control panel's service control over a scripted service manager: the
// stop reasons, refusals, the tracking of a start or stop on an injected
// clock, the restart wait with the Close button, the start check on real
// files and the Start Server button.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "controlpanel/main_window.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/service_control.h"
#include "controlpanel/widgets/test_hook.h"
#include "service/config/config.h"
#include "tests/controlpanel/headless_gui.h"

namespace {

// A service manager whose answers the test sets; it counts the calls.
struct CScriptedManager : IServiceManager {
  nv_service_state_t state;
  int queryRc = 0;
  int startRc = 0, stopRc = 0;
  nv_service_error_t startError, stopError;
  int starts = 0, stops = 0, queries = 0;
  int Start(nv_service_error_t* e) override {
    ++starts;
    if (startRc != 0) *e = startError;
    return startRc;
  }
  int Stop(nv_service_error_t* e) override {
    ++stops;
    if (stopRc != 0) *e = stopError;
    return stopRc;
  }
  int Query(nv_service_state_t* s, nv_service_error_t* e) override {
    ++queries;
    if (queryRc != 0) {
      e->code = 2;
      return queryRc;
    }
    *s = state;
    return 0;
  }
  int StartType() override { return kServiceDemandStart; }
  int SetStartType(int, nv_service_error_t*) override { return 0; }
  int Kill(nv_service_error_t*) override { return 0; }
};

// Puts a scripted manager in place for one test; a stopped one after it.
CScriptedManager* Script(int state) {
  auto m = std::make_unique<CScriptedManager>();
  m->state.state = state;
  CScriptedManager* raw = m.get();
  SetPanelServiceManager(std::move(m));
  return raw;
}

// No test of this program reaches the machine's service manager.
struct CScriptedEverywhere : ::testing::Environment {
  void SetUp() override { Script(kServiceStopped); }
};
[[maybe_unused]] ::testing::Environment* const g_scripted =
    ::testing::AddGlobalTestEnvironment(new CScriptedEverywhere);

struct CScriptedTest : ::testing::Test {
  void TearDown() override { Script(kServiceStopped); }
};

}  // namespace

using ServiceControl = CScriptedTest;

TEST(ServiceControlTexts, TheStopReasonForEachExitPair) {
  struct Case {
    uint32_t win32, specific;
    const char* signal;
    const char* text;
  } cases[] = {
      {0, 7, "", ""},
      {2, 0, "", "norvand.cnf was not found - complete the Quick Start (see norvand.log)"},
      {1066, 0x20000443, "", "the configured HTTPS certificate could not be used (see norvand.log)"},
      {1066, 0x20000444, "", "its stop did not finish in time, so it ended itself (see norvand.log)"},
      {1066, 5, "", "it reported service-specific error 5 (see norvand.log)"},
      {1066, 0x20000445, "", "it reported service-specific error 536872005 (see norvand.log)"},
      {1610, 0, "",
       "the database has not been confirmed - finish the Quick Start or save General Settings (see norvand.log)"},
      {4313, 9, "", "its database could not be reached (see norvand.log)"},
      {1, 0, "", "it reported error 1 (see norvand.log)"},
      {4294967295u, 0, "", "it reported error 4294967295 (see norvand.log)"},
      {0, 0, "SIGSEGV", "it was ended by signal SIGSEGV (see norvand.log)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceStopReason(c.win32, c.specific, c.signal), c.text) << c.win32;
}

TEST_F(ServiceControl, ARefusalBecomesTheNextActionOrItsSentence) {
  CNVGUI gui;
  CScriptedManager* m = Script(kServiceStopped);
  struct Case {
    int what;
    uint32_t code;
    const char* text;
    ServiceAction action;
    ServiceOutcome outcome;
    const char* refusal;
  } cases[] = {
      {1, 1056, "", kActionStart, kOutcomeNone, ""},
      {2, 1061, "", kActionStop, kOutcomeNone, ""},
      {2, 1062, "", kActionNone, kOutcomeNone, ""},
      {1, 1060, "the unit NorvaneMonitorService.service is not installed", kActionNone, kOutcomeRefused,
       "The service manager refused to start the Monitor Service: the unit NorvaneMonitorService.service is not "
       "installed (error 1060)"},
      {2, 4, "Failed to stop NorvaneMonitorService.service: Access denied.\r\n  \n", kActionNone,
       kOutcomeRefusedRunning,
       "The service manager refused to stop the Monitor Service: Failed to stop NorvaneMonitorService.service: Access "
       "denied (error 4)"},
      {1, 1, "line one\nline two", kActionNone, kOutcomeRefused,
       "The service manager refused to start the Monitor Service: line one line two (error 1)"},
      {1, 13, "", kActionNone, kOutcomeRefused,
       "The service manager refused to start the Monitor Service: unknown error (error 13)"},
  };
  for (const Case& c : cases) {
    m->startRc = m->stopRc = 1;
    m->startError = m->stopError = nv_service_error_t{c.code, c.text};
    gui.service.refusalText.clear();
    ASSERT_EQ(1, c.what == 1 ? StartMonitorService() : StopMonitorService());
    EXPECT_EQ(LastServiceError(), c.code);
    ServiceAction action = kActionNone;
    ServiceOutcome outcome = kOutcomeStillStarting;
    gui.RequestServiceStartStop(c.what, &action, &outcome);
    EXPECT_EQ(action, c.action) << c.code;
    EXPECT_EQ(outcome, c.outcome) << c.code;
    EXPECT_EQ(gui.service.refusalText, c.refusal);
  }
  m->startRc = 0;
  EXPECT_EQ(0, StartMonitorService());
  EXPECT_EQ(0u, LastServiceError());
}

// The tracking on an injected clock (GUI time = poll clock, in seconds).
TEST_F(ServiceControl, TrackingEndsAStartOrStopAndGivesUpOnlyAfterItsLimits) {
  struct Case {
    const char* name;
    ServiceAction action;
    int state;            // the state the service keeps
    double changeEvery;   // the state's exit pair changes this often (0: never)
    ServiceOutcome outcome;
    double endsAt;        // when the action ends
  } cases[] = {
      {"a start that runs", kActionStart, kServiceRunning, 0, kOutcomeNone, 1},
      {"a start that stops", kActionStart, kServiceStopped, 0, kOutcomeStartFailed, 1},
      {"a stop that stops", kActionStop, kServiceStopped, 0, kOutcomeNone, 1},
      {"a start pending without change", kActionStart, kServiceStartPending, 0, kOutcomeStillStarting, 120},
      {"a start pending that changed at 100 s", kActionStart, kServiceStartPending, 100, kOutcomeStillStarting, 130},
      {"a start pending that keeps changing", kActionStart, kServiceStartPending, 10, kOutcomeStillStarting, 600},
      {"a stop that times out while running", kActionStop, kServiceRunning, 0, kOutcomeStopFailed, 120},
      {"a stop that times out while stopping", kActionStop, kServiceStopPending, 0, kOutcomeStillStopping, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedManager* m = Script(c.state);
    CNVGUI gui;
    gui.service.lastQuery = 0;
    gui.service.stopReasonRefreshed = 5;
    bool running = false;
    ServiceAction action = c.action;
    ServiceOutcome outcome = kOutcomeNone;
    double t = 0.5;
    double endedAt = -1;
    for (; t < 700 && endedAt < 0; t += 0.5) {
      if (c.changeEvery > 0 && t >= c.changeEvery && (c.changeEvery >= 100 ? t < c.changeEvery + 1 : true))
        m->state.win32ExitCode = uint32_t(t / c.changeEvery);
      ServiceTrackingStepAt(gui, t, t, &running, action, outcome);
      if (action == kActionNone) endedAt = t;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_NEAR(endedAt, c.endsAt + 0.5, 0.6);
    EXPECT_NEAR(gui.service.waitedSeconds, endedAt - 0.5, 0.01);
    EXPECT_EQ(running, c.state == kServiceRunning);
    // A query a second while an action is in flight.
    EXPECT_NEAR(m->queries, endedAt, 1.5);
    if (c.outcome == kOutcomeStartFailed) {
      EXPECT_EQ(gui.service.stopReasonRefreshed, -1);
    }
  }
}

TEST_F(ServiceControl, WithoutAnActionTheStateIsQueriedEveryTwoSecondsAndRunningClearsAFailedStart) {
  CScriptedManager* m = Script(kServiceStopped);
  CNVGUI gui;
  gui.service.lastQuery = 0;
  bool running = false;
  ServiceAction action = kActionNone;
  ServiceOutcome outcome = kOutcomeStartFailed;
  for (double t = 0.25; t <= 10; t += 0.25) ServiceTrackingStepAt(gui, t, t, &running, action, outcome);
  EXPECT_EQ(m->queries, 5);
  EXPECT_EQ(outcome, kOutcomeStartFailed);
  m->state.state = kServiceRunning;
  ServiceTrackingStepAt(gui, 12, 12, &running, action, outcome);
  EXPECT_TRUE(running);
  EXPECT_EQ(gui.service.state, kServiceRunning);
  EXPECT_EQ(outcome, kOutcomeNone);
  m->queryRc = 1;
  ServiceTrackingStepAt(gui, 14, 14, &running, action, outcome);
  EXPECT_FALSE(running);
  EXPECT_EQ(gui.service.state, -1);
}

TEST_F(ServiceControl, TheStopReasonIsRefreshedEveryTwoSecondsWhileTheServiceIsStopped) {
  CScriptedManager* m = Script(kServiceStopped);
  m->state.win32ExitCode = 4313;
  CNVGUI gui;
  gui.PollServiceStatusAt(false, 0);
  EXPECT_EQ(gui.service.stopReason, "its database could not be reached (see norvand.log)");
  m->state.win32ExitCode = 1610;
  gui.PollServiceStatusAt(false, 1.9);
  EXPECT_EQ(m->queries, 1);
  gui.PollServiceStatusAt(false, 2);
  EXPECT_EQ(m->queries, 2);
  EXPECT_NE(gui.service.stopReason.find("the database has not been confirmed"), std::string::npos);
  m->state.state = kServiceStartPending;
  gui.PollServiceStatusAt(false, 4);
  EXPECT_EQ(gui.service.stopReason, "");
  gui.PollServiceStatusAt(true, 5);
  EXPECT_EQ(gui.service.stopReasonRefreshed, -1);
  EXPECT_EQ(m->queries, 3);
}

TEST_F(ServiceControl, TheRestartStartsAStoppedServiceConfirmsARunningOneAndGivesUpAfterAMinute) {
  struct Case {
    int state;
    ServiceAction action;
    bool timedOut;
    int starts;
    double endsAt;
  } cases[] = {
      {kServiceStopped, kActionStart, false, 1, 0},
      {kServiceRunning, kActionStart, false, 0, 0},
      {kServiceStopPending, kActionNone, true, 0, 60},
  };
  for (const Case& c : cases) {
    CScriptedManager* m = Script(c.state);
    CNVGUI gui;
    gui.service.restartPending = true;
    gui.service.restartKind = 2;
    ServiceAction action = kActionNone;
    ServiceOutcome outcome = kOutcomeNone;
    double endedAt = -1;
    for (double t = 0; t < 100 && endedAt < 0; t += 0.05) {
      RestartCheckStepAt(gui, t, action, outcome);
      if (!gui.service.restartPending) endedAt = t;
    }
    EXPECT_NEAR(endedAt, c.endsAt, 0.26) << c.state;
    EXPECT_EQ(action, c.action) << c.state;
    EXPECT_EQ(gui.service.restartTimedOut, c.timedOut) << c.state;
    EXPECT_EQ(m->starts, c.starts) << c.state;
    EXPECT_EQ(gui.service.restartLastState, c.state);
    // At most four checks a second.
    EXPECT_LE(m->queries, int(endedAt * 4) + 1) << c.state;
  }
  // A failed stop abandons it; an action in flight holds it.
  CScriptedManager* m = Script(kServiceStopped);
  CNVGUI gui;
  gui.service.restartPending = true;
  ServiceAction action = kActionStop;
  ServiceOutcome outcome = kOutcomeNone;
  RestartCheckStepAt(gui, 0, action, outcome);
  EXPECT_TRUE(gui.service.restartPending);
  EXPECT_EQ(m->queries, 0);
  outcome = kOutcomeStopFailed;
  RestartCheckStepAt(gui, 1, action, outcome);
  EXPECT_FALSE(gui.service.restartPending);
  EXPECT_EQ(m->starts, 0);
}

namespace {

struct CButtonStates : IWidgetTestHook {
  std::map<std::string, bool> enabled;
  bool Press(const char*) override { return false; }
  void Seen(const char* label, bool on) override { enabled[label] = on; }
};

struct CPressClose : IWidgetTestHook {
  bool press = false;
  bool Press(const char* label) override {
    if (press && std::string(label) == "Close###nv_mainclose") {
      press = false;
      return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(ServiceControl, CloseWaitsForThePendingRestartToGiveUp) {
  CHeadlessGui headless;
  CPressClose hook;
  SetWidgetTestHook(&hook);
  Script(kServiceStopPending);
  CNVGUI gui;
  CNVConfig config;
  config.showquickstart = 0;  // no Quick Start opening over the window
  gui.service.restartPending = true;
  gui.service.restartKind = 2;
  bool done = false;
  ServiceAction action = kActionNone;
  ServiceOutcome outcome = kOutcomeNone;
  ImGui::GetIO().DeltaTime = 0.5f;
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 570));
    DrawMainWindow(done, gui, &config, false, action, outcome);
    ImGui::Render();
  };
  frame();
  EXPECT_EQ(gui.service.statusLine, "The Monitor Service is restarting ...");
  hook.press = true;
  frame();
  EXPECT_TRUE(gui.service.closing);
  int frames = 0;
  while (!done && frames < 400) {
    frame();
    ++frames;
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(gui.service.restartTimedOut);
  EXPECT_NEAR(frames * 0.5, 60, 2);
  SetWidgetTestHook(nullptr);
}

TEST(ServiceControlConfig, TheStartIsAllowedForAProbeOrAConfirmedDatabaseOnly) {
  char tmpl[] = "/tmp/nv-start-check-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  chmod(dir.c_str(), 0755);
  struct Case {
    const char* content;
    int allowed;
  } cases[] = {
      {"mode = Probe\x0F\r\ndbconfirmed = 0\x0F\r\n", 1},
      {"dbconfirmed = 01\x0F\r\n", 1},
      {"DBCONFIRMED: 1\x0F\r\n", 1},
      {"dbconfirmed = 0\x0F\r\n", 0},
      {"dbconfirmed = 2\x0F\r\n", 0},
      {"dbconfirmed = \x0F\r\n", 0},
      {"mode = central\x0F\r\n", 0},
      {"", 0},
  };
  const std::string path = dir + "/norvand.cnf";
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << c.content;
    EXPECT_EQ(ConfigAllowsServiceStart(path.c_str()), c.allowed) << c.content;
  }
  EXPECT_EQ(ConfigAllowsServiceStart((dir + "/missing.cnf").c_str()), 0);
  // Unreadable for the account that reads it.
  std::ofstream(path, std::ios::trunc) << "dbconfirmed = 1\x0F\r\n";
  chmod(path.c_str(), 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(ConfigAllowsServiceStart(path.c_str()));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ConfigAllowsServiceStart(path.c_str()), 1);  // as root it reads
  (void)!system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(ServiceControl, StartServerHandsOverOnlyWhatTheConfigurationAllows) {
  CHeadlessGui headless;
  CScriptedManager* m = Script(kServiceStopped);
  char tmpl[] = "/tmp/nv-start-press-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/norvand.cnf";
  CNVConfig config;
  config.showquickstart = 0;  // no Quick Start opening over the window
  config.path.Assign(path.data(), int32_t(path.size()));
  CNVGUI gui;
  gui.SetConfig(&config);
  ServiceAction action = kActionNone;
  ServiceOutcome outcome = kOutcomeRefused;
  std::ofstream(path) << "dbconfirmed = 0\x0F\r\n";
  headless.Frame([&] { StartServerPressed(gui, action, outcome); });
  EXPECT_EQ(m->starts, 0);
  EXPECT_EQ(action, kActionNone);
  EXPECT_EQ(outcome, kOutcomeRefused);  // the line stays as it was

  std::ofstream(path, std::ios::trunc) << "dbconfirmed = 1\x0F\r\n";
  headless.Frame([&] { StartServerPressed(gui, action, outcome); });
  EXPECT_EQ(m->starts, 1);
  EXPECT_EQ(action, kActionStart);
  EXPECT_EQ(outcome, kOutcomeNone);

  // The program others could replace: a refusal that names the folder.
  m->startRc = 1;
  m->startError = {1, "norvand in /opt/x is writable by other accounts, so it was not started"};
  action = kActionNone;
  headless.Frame([&] { StartServerPressed(gui, action, outcome); });
  EXPECT_EQ(outcome, kOutcomeRefused);
  EXPECT_EQ(gui.service.refusalText,
            "The service manager refused to start the Monitor Service: norvand in /opt/x is writable by other "
            "accounts, so it was not started (error 1)");
  (void)!system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

TEST_F(ServiceControl, WhileTheServiceStartsOrStopsBothButtonsAreGreyedAndSaySo) {
  CHeadlessGui headless;
  CButtonStates hook;
  SetWidgetTestHook(&hook);
  struct Case {
    int state;
    bool running;
    ServiceAction action;
    const char* start;
    bool startOn;
    const char* stop;
    bool stopOn;
  } cases[] = {
      {kServiceStartPending, false, kActionStart, "Starting ...", false, "Stop Server", false},
      {kServiceStartPending, false, kActionNone, "Starting ...", false, "Stop Server", false},
      {kServiceStopPending, true, kActionStop, "Start Server", false, "Stopping ...", true},
      {kServiceRunning, true, kActionNone, "Start Server", false, "Stop Server", true},
      {kServiceStopped, false, kActionNone, "Start Server", true, "Stop Server", false},
  };
  for (const Case& c : cases) {
    Script(c.state);
    CNVGUI gui;
    CNVConfig config;
    config.showquickstart = 0;  // no Quick Start opening over the window
  config.showquickstart = 0;  // no Quick Start opening over the window
    gui.service.state = c.state;
    bool done = false;
    ServiceAction action = c.action;
    ServiceOutcome outcome = kOutcomeNone;
    hook.enabled.clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 570));
    DrawMainWindow(done, gui, &config, c.running, action, outcome);
    ImGui::Render();
    ASSERT_TRUE(hook.enabled.count(c.start)) << c.state << " " << c.start;
    ASSERT_TRUE(hook.enabled.count(c.stop)) << c.state << " " << c.stop;
    EXPECT_EQ(hook.enabled[c.start], c.startOn) << c.state;
    EXPECT_EQ(hook.enabled[c.stop], c.stopOn) << c.state;
  }
  SetWidgetTestHook(nullptr);
}
