// Service control from the control panel: the routines over the
// service-manager layer, the frame loop's tracking of a start or stop, the
// stop reason, the Start and Stop Server buttons and the restart wait.
#include "controlpanel/service_control.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <imgui.h>

#include "controlpanel/nvgui_state.h"
#include "controlpanel/service_status.h"
#include "controlpanel/widgets/message_box.h"
#include "platform/host/monotonic_clock.h"
#include "platform/process/exit_codes.h"
#include "platform/process/program_path.h"
#include "service/buffer/string_buffer.h"
#include "service/config/config.h"
#include "service/config/config_format.h"
#include "service/datahome/data_home.h"

namespace {

thread_local nv_service_error_t g_lastError;
std::unique_ptr<IServiceManager> g_manager;

constexpr uint32_t kServiceErrorCannotAcceptControl = 1061;
constexpr char kStartBoxId[] = "##nv_service_start_box";
constexpr char kStartRefusedText[] =
    "Finish the Quick Start (or save General Settings) before starting the service.\n\nThe Norvane Monitor service "
    "does not start until the database it uses has been confirmed here.";

double PollClockNow() { return double(MonotonicMs()) / 1000.0; }

// Runs one call of the layer with the thread's error cleared first.
template <typename Call>
int WithLastError(Call call) {
  g_lastError = nv_service_error_t();
  const int rc = call(&g_lastError);
  if (rc == 0) g_lastError = nv_service_error_t();
  return rc;
}

struct nv_start_keys_t {
  bool haveMode = false, haveConfirmed = false;
  std::string mode, confirmed;
};

int OnStartKey(const char* key, const char* value, const char*, void* context) {
  auto* keys = static_cast<nv_start_keys_t*>(context);
  if (key == nullptr || *key == 0) return 0;
  if (strcasecmp(key, "mode") == 0 && !keys->haveMode) {
    keys->haveMode = true;
    keys->mode = value ? value : "";
  } else if (strcasecmp(key, "dbconfirmed") == 0 && !keys->haveConfirmed) {
    keys->haveConfirmed = true;
    keys->confirmed = value ? value : "";
  }
  return 0;
}

void EndRestart(nv_service_status_t& s) {
  s.restartPending = false;
  s.restartBegin = -1;
  s.restartLastCheck = -1;
}

}  // namespace

uint32_t LastServiceError() { return g_lastError.code; }
const std::string& LastServiceErrorText() { return g_lastError.text; }

IServiceManager& PanelServiceManager() {
  if (!g_manager) {
    std::string folder;
    ProgramFolder(&folder, kDataHomeMax);
    char home[kDataHomeMax + 1];
    EnsureDataHome(home);
    g_manager = MakeServiceManager(folder, home);
  }
  return *g_manager;
}

void SetPanelServiceManager(std::unique_ptr<IServiceManager> manager) { g_manager = std::move(manager); }

int StartMonitorService() {
  return WithLastError([](nv_service_error_t* e) { return PanelServiceManager().Start(e); });
}

int StopMonitorService() {
  return WithLastError([](nv_service_error_t* e) { return PanelServiceManager().Stop(e); });
}

int SetServiceAutoStart() {
  return WithLastError([](nv_service_error_t* e) { return PanelServiceManager().SetStartType(kServiceAutoStart, e); });
}

int SetServiceManualStart() {
  return WithLastError(
      [](nv_service_error_t* e) { return PanelServiceManager().SetStartType(kServiceDemandStart, e); });
}

int ServiceStartType() { return PanelServiceManager().StartType(); }

bool ServiceCanStartAtBoot() { return PanelServiceManager().CanStartAtBoot(); }

int QueryMonitorServiceState() {
  nv_service_state_t st;
  nv_service_error_t e;
  if (PanelServiceManager().Query(&st, &e) != 0) return -1;
  return st.state;
}

int FindServiceProgramPath(std::string* path) {
  std::string folder;
  if (ProgramFolder(&folder, kDataHomeMax) != 0) {
    path->clear();
    return 1;
  }
  *path = folder + "/norvand";
  return 0;
}

std::string ServiceStopReason(uint32_t win32ExitCode, uint32_t serviceSpecificExitCode, const std::string& signal) {
  char text[160];
  if (!signal.empty()) {
    snprintf(text, sizeof text, "it was ended by signal %s (see norvand.log)", signal.c_str());
    return text;
  }
  switch (win32ExitCode) {
    case 0: return "";
    case kExitFileNotFound: return "norvand.cnf was not found - complete the Quick Start (see norvand.log)";
    case kExitServiceSpecific:
      if (serviceSpecificExitCode == kExitCertificateUnusable)
        return "the configured HTTPS certificate could not be used (see norvand.log)";
      if (serviceSpecificExitCode == kExitStopOverrun)
        return "its stop did not finish in time, so it ended itself (see norvand.log)";
      snprintf(text, sizeof text, "it reported service-specific error %lu (see norvand.log)",
               static_cast<unsigned long>(serviceSpecificExitCode));
      return text;
    case kExitDatabaseNotConfirmed:
      return "the database has not been confirmed - finish the Quick Start or save General Settings (see "
             "norvand.log)";
    case kExitDatabaseUnreachable: return "its database could not be reached (see norvand.log)";
    default:
      snprintf(text, sizeof text, "it reported error %lu (see norvand.log)", static_cast<unsigned long>(win32ExitCode));
      return text;
  }
}

int ConfigAllowsServiceStart(const char* path) {
  if (path == nullptr || *path == 0) return 0;
  CStringBuffer buffer;
  if (buffer.ReadFile(path) < 0) return 0;
  nv_start_keys_t keys;
  if (buffer.Length() > 0) ConfigForEachRecord(&buffer, OnStartKey, &keys);
  if (keys.haveMode && strcasecmp(keys.mode.c_str(), "probe") == 0) return 1;
  if (!keys.haveConfirmed) return 0;
  char* end = nullptr;
  const long value = strtol(keys.confirmed.c_str(), &end, 10);
  return end != keys.confirmed.c_str() && value == 1 ? 1 : 0;
}

std::string ServiceRefusalText(const char* verb, uint32_t code, const std::string& systemText) {
  std::string text = systemText.substr(0, 255);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.empty()) text = "unknown error";
  char out[400];
  snprintf(out, sizeof out, "The service manager refused to %s the Monitor Service: %s (error %lu)", verb, text.c_str(),
           static_cast<unsigned long>(code));
  return out;
}

void CNVGUI::PollServiceStatus(bool running) { PollServiceStatusAt(running, ImGui::GetTime()); }

void CNVGUI::PollServiceStatusAt(bool running, double guiTime) {
  nv_service_status_t& s = service;
  if (running) {
    s.stopReason.clear();
    s.stopReasonRefreshed = -1;
    return;
  }
  if (s.stopReasonRefreshed >= 0 && guiTime - s.stopReasonRefreshed < 2) return;
  s.stopReasonRefreshed = guiTime;
  nv_service_state_t st;
  nv_service_error_t e;
  if (PanelServiceManager().Query(&st, &e) == 0 && st.state == kServiceStopped)
    s.stopReason = ServiceStopReason(st.win32ExitCode, st.serviceSpecificExitCode, st.exitSignal);
  else
    s.stopReason.clear();
}

void CNVGUI::RequestServiceStartStop(int what, ServiceAction* action, ServiceOutcome* outcome) {
  const uint32_t e = LastServiceError();
  if (what == kActionStart && e == kServiceErrorAlreadyRunning) {
    *action = kActionStart;
    *outcome = kOutcomeNone;
    return;
  }
  if (what == kActionStop && e == kServiceErrorCannotAcceptControl) {
    *action = kActionStop;
    *outcome = kOutcomeNone;
    return;
  }
  if (what == kActionStop && e == kServiceErrorNotActive) {
    *action = kActionNone;
    *outcome = kOutcomeNone;
    return;
  }
  service.refusalText = ServiceRefusalText(what == kActionStart ? "start" : "stop", e, LastServiceErrorText());
  *outcome = what == kActionStart ? kOutcomeRefused : kOutcomeRefusedRunning;
  *action = kActionNone;
}

bool ServiceRunningAtStart(CNVGUI& gui) {
  nv_service_state_t st;
  g_lastError = nv_service_error_t();
  const int rc = PanelServiceManager().Query(&st, &g_lastError);
  gui.service.state = rc == 0 ? st.state : -1;
  gui.service.lastQuery = PollClockNow();
  return rc == 0 && st.state == kServiceRunning;
}

void ServiceTrackingStep(CNVGUI& gui, bool* running, ServiceAction& action, ServiceOutcome& outcome) {
  ServiceTrackingStepAt(gui, ImGui::GetTime(), PollClockNow(), running, action, outcome);
}

void ServiceTrackingStepAt(CNVGUI& gui, double t, double pollClock, bool* running, ServiceAction& action,
                           ServiceOutcome& outcome) {
  nv_service_status_t& s = gui.service;
  if (action != kActionNone && action != s.trackedAction) {
    s.trackedAction = action;
    s.trackBegin = s.trackLastChange = t;
    s.seenState = -2;
    s.seenWin32 = s.seenSpecific = 0;
  }
  const bool due = (action != kActionNone && std::floor(pollClock) > std::floor(s.lastQuery)) ||
                   pollClock - s.lastQuery >= 2;
  if (!due) return;
  s.lastQuery = pollClock;

  nv_service_state_t st;
  nv_service_error_t e;
  int state = -1;
  uint32_t win32 = 0, specific = 0;
  if (PanelServiceManager().Query(&st, &e) == 0) {
    state = st.state;
    win32 = st.win32ExitCode;
    specific = st.serviceSpecificExitCode;
  }
  s.state = state;
  *running = state == kServiceRunning;
  if (*running && (outcome == kOutcomeStartFailed || outcome == kOutcomeStillStarting || outcome == kOutcomeRefused))
    outcome = kOutcomeNone;
  if (action == kActionNone) return;

  if (state != s.seenState || win32 != s.seenWin32 || specific != s.seenSpecific) {
    if (s.seenState != -2) s.trackLastChange = t;
    s.seenState = state;
    s.seenWin32 = win32;
    s.seenSpecific = specific;
  }
  const double elapsed = t - s.trackBegin;
  bool ended = false;
  if (action == kActionStart && state == kServiceRunning) {
    outcome = kOutcomeNone;
    ended = true;
  } else if (action == kActionStart && state == kServiceStopped) {
    outcome = kOutcomeStartFailed;
    s.stopReasonRefreshed = -1;
    ended = true;
  } else if (action == kActionStop && state == kServiceStopped) {
    outcome = kOutcomeNone;
    ended = true;
  } else if (elapsed >= 600 || (elapsed >= 120 && t - s.trackLastChange >= 30)) {
    if (action == kActionStart)
      outcome = kOutcomeStillStarting;
    else
      outcome = state == kServiceRunning ? kOutcomeStopFailed : kOutcomeStillStopping;
    ended = true;
  }
  if (ended) {
    s.waitedSeconds = elapsed;
    action = kActionNone;
    s.trackedAction = kActionNone;
    s.seenState = -2;
    s.seenWin32 = s.seenSpecific = 0;
  }
}

bool ServiceTrackingBusy(const CNVGUI& gui, ServiceAction action) {
  return action != kActionNone || gui.service.restartPending;
}

void StartServerPressed(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome) {
  const char* path = gui.Config() ? gui.Config()->path.CStr() : "";
  if (ConfigAllowsServiceStart(path) == 0) {
    ShowMessageBox(kStartBoxId, "Norvane Monitor", kStartRefusedText, kMessageInfo);
    return;
  }
  EndRestart(gui.service);
  if (StartMonitorService() == 0) {
    outcome = kOutcomeNone;
    action = kActionStart;
    // Handed over: pending until the next query says more, so that both
    // buttons are greyed from the next frame on.
    gui.service.state = kServiceStartPending;
  } else {
    gui.RequestServiceStartStop(kActionStart, &action, &outcome);
  }
}

void StopServerPressed(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome) {
  EndRestart(gui.service);
  if (StopMonitorService() == 0) {
    outcome = kOutcomeNone;
    action = kActionStop;
    gui.service.state = kServiceStopPending;
  } else {
    gui.RequestServiceStartStop(kActionStop, &action, &outcome);
  }
}

void DrawServiceControlBox() { DrawMessageBox(kStartBoxId, nullptr, nullptr); }

void RestartCheckStep(CNVGUI& gui, ServiceAction& action, ServiceOutcome& outcome) {
  RestartCheckStepAt(gui, ImGui::GetTime(), action, outcome);
}

void RestartCheckStepAt(CNVGUI& gui, double t, ServiceAction& action, ServiceOutcome& outcome) {
  nv_service_status_t& s = gui.service;
  if (!s.restartPending) return;
  if (outcome == kOutcomeStopFailed) {
    EndRestart(s);
    return;
  }
  if (action != kActionNone) return;
  if (s.restartBegin < 0) s.restartBegin = t;
  if (s.restartLastCheck >= 0 && t - s.restartLastCheck < 0.25) return;
  s.restartLastCheck = t;
  const int state = QueryMonitorServiceState();
  s.restartLastState = state;
  if (state == kServiceStopped) {
    EndRestart(s);
    if (StartMonitorService() == 0) {
      outcome = kOutcomeNone;
      action = kActionStart;
      s.state = kServiceStartPending;
    } else {
      gui.RequestServiceStartStop(kActionStart, &action, &outcome);
    }
  } else if (state == kServiceRunning) {
    EndRestart(s);
    action = kActionStart;
  } else if (t - s.restartBegin >= 60) {
    s.restartTimedOut = true;
    EndRestart(s);
  }
}
