// The main window's layout and buttons.
#include "controlpanel/main_window.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "controlpanel/console_links.h"
#include "controlpanel/manual.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/panel_helpers.h"
#include "controlpanel/platform/keys.h"
#include "controlpanel/settings/general_settings.h"
#include "controlpanel/stand_ins.h"
#include "controlpanel/widgets/fonts.h"
#include "controlpanel/widgets/message_box.h"
#include "controlpanel/widgets/widgets.h"

namespace {

constexpr char kConfigBoxId[] = "##nv_config_box";
constexpr int kMainHelpContext = 1000;
constexpr char kMainHelpPage[] = "dcp-main-window.html";

float TextWidth(const char* text) { return std::ceil(ImGui::CalcTextSize(text).x); }

// Text centred at window-local y.
void CentredText(const char* text, float y) {
  ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - TextWidth(text)) / 2, y));
  ImGui::TextUnformatted(text);
}

// A label and its link, centred as one text; the link 10 px after the label.
void LinkLine(const char* label, const std::string& url, float y) {
  const std::string whole = std::string(label) + url;
  const float x = (ImGui::GetWindowWidth() - TextWidth(whole.c_str())) / 2;
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::TextUnformatted(label);
  ImGui::SetCursorPos(ImVec2(x + ImGui::CalcTextSize(label).x + 10, y));
  UrlLink(url.c_str(), url.c_str());
}

// A line centred when it fits in the window less 40 px, else from x = 20,
// wrapped 20 px before the right edge.
void FittedLine(const char* text, float y, ImU32 colour) {
  const float w = ImGui::GetWindowWidth();
  const float width = TextWidth(text);
  ImGui::SetCursorPos(ImVec2(width <= w - 40 ? (w - width) / 2 : 20, y));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(w - 20);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace

const char* MainStatusLine(const CNVGUI& gui, bool running, ServiceAction action, ServiceOutcome outcome,
                           char* buffer, int size, bool* problem) {
  const nv_service_status_t& s = gui.service;
  *problem = false;
  if (s.restartPending)
    return s.restartKind == 2 ? "The Monitor Service is restarting ..." : "The Monitor Service is starting ...";
  if (!running && action == kActionNone && outcome != kOutcomeStopFailed && !s.stopReason.empty()) {
    snprintf(buffer, size_t(size), "The service stopped: %s", s.stopReason.c_str());
    *problem = true;
    return buffer;
  }
  if (action == kActionStart) return "The Monitor Service is starting ...";
  if (action == kActionStop) return "The Monitor Service is stopping ...";
  if (running && outcome != kOutcomeStopFailed && outcome != kOutcomeRefusedRunning)
    return "The Monitor Service is running";
  switch (outcome) {
    case kOutcomeStartFailed: return "The Monitor Service could not be started. Check log for details";
    case kOutcomeStopFailed: return "The Monitor Service could not be stopped. Check log for details";
    case kOutcomeStillStarting:
      snprintf(buffer, size_t(size), "The Monitor Service is still starting after %d s - see the log",
               int(s.waitedSeconds));
      return buffer;
    case kOutcomeStillStopping:
      snprintf(buffer, size_t(size), "The Monitor Service is still stopping after %d s - see the log",
               int(s.waitedSeconds));
      return buffer;
    case kOutcomeRefused:
    case kOutcomeRefusedRunning:
      snprintf(buffer, size_t(size), "%s", s.refusalText.c_str());
      return buffer;
    default: break;
  }
  return running ? "The Monitor Service is running" : "The Monitor Service is stopped";
}

void DrawMainWindow(bool& done, CNVGUI& gui, CNVConfig* config, bool running, ServiceAction& action,
                    ServiceOutcome& outcome) {
  ImGui::Begin("Main Window", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  if (!gui.startMessage.empty()) {
    ShowMessageBox(kConfigBoxId, "Norvane Monitor", gui.startMessage.c_str(), gui.startMessageKind);
    gui.startMessage.clear();
  }
  const float F = ImGui::GetFontSize();
  const float W = ImGui::GetWindowWidth();

  float y = 10;
  PushFontAtLoadedSize(GuiFont(kFontTitle));
  CentredText(kPanelTitleText, y);
  ImGui::PopFont();
  y += 2.5f * F;
  CentredText(kPanelTagline, y);
  y += 1.5f * F;
  CentredText(kPanelVersionText, y);
  y += 2 * F;
  LinkLine("Web Interface Access     (local): ", ConsoleLocalLink(config), y);
  y += 1.5f * F;
  LinkLine("Web Interface Access (remote): ", ConsoleRemoteLink(config, gui.addresses), y);
  y += 2 * F;

  gui.PollServiceStatus(running);
  char statusBuffer[391];
  bool problem = false;
  const char* status = MainStatusLine(gui, running, action, outcome, statusBuffer, sizeof statusBuffer, &problem);
  gui.service.statusLine = status;
  PushFontAtLoadedSize(GuiFont(kFontBold));
  if (problem) ImGui::PushStyleColor(ImGuiCol_Text, ProblemColor());
  CentredText(status, y);
  if (problem) ImGui::PopStyleColor();
  ImGui::PopFont();

  float last = y;  // the last line drawn
  float next = y + 2 * F;
  if (!gui.firewall.shortText.empty()) {
    last += 1.5f * F;
    const ImU32 colours[3] = {SuccessColor(), WarningColor(), ProblemColor()};
    const int level = gui.firewall.level < 0 || gui.firewall.level > 2 ? 2 : gui.firewall.level;
    FittedLine(gui.firewall.shortText.c_str(), last, colours[level]);
    if (gui.firewall.shortText != gui.firewall.text && ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(32 * F);
      ImGui::TextUnformatted(gui.firewall.text.c_str());
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
    next = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + 0.5f * F;
  }
  if (!gui.notice.empty()) {
    last = gui.firewall.shortText.empty() ? last + 1.5f * F : ImGui::GetCursorPosY();
    FittedLine(gui.notice.c_str(), last, SuccessColor());
    next = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + 0.5f * F;
  }

  y = next;
  const float columnX = (W - 220) / 2;
  ImGui::SetCursorPos(ImVec2(columnX, y));
  const bool quickStart = SecondaryButton("Quick Start ...", ImVec2(220, 0));
  y += 2.25f * F;
  ImGui::SetCursorPos(ImVec2(columnX, y));
  DrawAccessAccounts(gui);
  y += 2.25f * F;

  ImGui::SetCursorPos(ImVec2((W - (170 + 110 + 110 + 2 * 15)) / 2, y));
  DrawGeneralSettings(gui, config);
  ImGui::SameLine(0, 15);
  const nv_service_status_t& s = gui.service;
  const bool startBusy = action == kActionStart || s.restartPending || s.state == kServiceStartPending;
  ImGui::BeginDisabled(running || s.restartPending || s.state == kServiceStartPending ||
                       s.state == kServiceStopPending);
  if (SecondaryButton(startBusy ? "Starting ..." : "Start Server", ImVec2(110, 0))) {
    gui.service.restartPending = false;
    StartServerPressed(gui, action, outcome);
  }
  ImGui::EndDisabled();
  ImGui::SameLine(0, 15);
  ImGui::BeginDisabled(!running);
  const bool stopBusy = action == kActionStop || s.state == kServiceStopPending;
  if (SecondaryButton(stopBusy ? "Stopping ..." : "Stop Server", ImVec2(110, 0))) {
    gui.service.restartPending = false;
    StopServerPressed(gui, action, outcome);
  }
  ImGui::EndDisabled();
  y += 2.25f * F;

  ImGui::SetCursorPos(ImVec2(0, y));
  ImGui::Separator();
  y += 0.5f * F;
  ImGui::SetCursorPos(ImVec2((W - 170) / 2, y));
  ImGui::BeginDisabled(gui.service.closing);
  if (SecondaryButton(gui.service.closing ? "Closing ...###nv_mainclose" : "Close###nv_mainclose", ImVec2(80, 0))) {
    if (gui.service.restartPending)
      gui.service.closing = true;
    else
      done = true;
  }
  ImGui::EndDisabled();
  ImGui::SameLine(0, 10);
  const bool anyPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  bool manualOpened = false;
  if (SecondaryButton("Help", ImVec2(80, 0)) ||
      (!anyPopup && ImGui::IsKeyPressed(kKeyF1, false))) {
    OpenManual(kMainHelpContext, kMainHelpPage);
    manualOpened = true;
  }

  bool skipQuickStart = false;
  if (gui.service.closing) {
    if (anyPopup) {
      gui.service.closing = false;
    } else if (!gui.service.restartPending) {
      gui.service.closing = false;
      done = true;
      skipQuickStart = true;
    }
  }
  if (gui.service.restartPending) RestartCheckStep(gui, action, outcome);

  DrawMessageBox(kConfigBoxId, nullptr, nullptr);
  DrawManualMessage();
  DrawNotBuiltBox();
  DrawServiceControlBox();
  if (!done && !skipQuickStart) DrawQuickStart(gui, config, quickStart, manualOpened, action, outcome, running);
  ImGui::End();
}
