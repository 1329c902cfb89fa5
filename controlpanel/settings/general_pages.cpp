// The General Settings dialog: its button, the four tabs with the footer,
// the WWW Interface, Run Options and Log options pages, the address
// pickers, the background jobs and the firewall question after a save.
#include <imgui.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controlpanel/certificates/cert_dialog.h"
#include "controlpanel/certificates/csr_pages.h"
#include "controlpanel/certificates/https_check.h"
#include "controlpanel/certificates/store_list.h"
#include "controlpanel/firewall/firewall_checks.h"
#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/jobs/db_check_job.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/settings/database_pages.h"
#include "controlpanel/settings/general_settings.h"
#include "controlpanel/widgets/fonts.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"

namespace {

constexpr char kDialog[] = "General Settings";
constexpr char kFirewallPopup[] = "Firewall##gsfw";
constexpr char kTsdbPickTitle[] = "Select folder for the time-series database (TSDB)";

void Copy(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text != nullptr ? text : ""); }

void ColouredWrapped(uint32_t colour, const char* text, float wrapAt) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(wrapAt);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The tab item, selected when the navigation asks for it.
bool BeginTab(nv_general_settings_t& gs, const char* label, int index) {
  const int flags = gs.requestedTab == index + 1 ? ImGuiTabItemFlags_SetSelected : 0;
  if (!ImGui::BeginTabItem(label, nullptr, flags)) return false;
  gs.tab = index;
  return true;
}

// The picker popup shared by the HTTP and HTTPS forms.
struct PickerIds {
  const char* button;
  const char* popup;
  const char* input;
  const char* combo;
  const char* save;
  const char* cancel;
};

void DrawAddressPicker(const PickerIds& ids, char* edit, int32_t* combo, char* address, uint32_t* keepStored,
                       const std::vector<std::string>& list) {
  if (SecondaryButton(ids.button, ImVec2(70, 0))) {
    Copy(edit, kGsFieldMax + 1, strcasecmp(address, kAllIpAddresses) == 0 ? "" : address);
    *combo = 0;
    ImGui::OpenPopup(ids.popup);
  }
  const GuiTheme& theme = *GetTheme();
  if (!BeginModalDialog(ids.popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings,
                        ImVec2(0, 0), 0, theme))
    return;
  ImGui::TextUnformatted(
      "The web server can be setup to listen on all IP addresses\navailable on the machine or on a specific IP "
      "address.");
  ImGui::Spacing();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::CalcTextSize(kDetectedAddressesHeading).x + style.FramePadding.x * 2 +
                      ImGui::GetFrameHeight() + ThemeScaled(95);
  ImGui::TextUnformatted("Specific IP address (leave empty for all IP addresses): ");
  ImGui::SetNextItemWidth(width);
  UnderlinedInputText(ids.input, edit, kGsFieldMax + 1, 0, nullptr);
  std::vector<const char*> items;
  for (const std::string& a : list) items.push_back(a.c_str());
  if (items.empty()) items.push_back(kDetectedAddressesHeading);
  ImGui::SetNextItemWidth(width);
  int32_t chosen = *combo;
  if (chosen < 0 || size_t(chosen) >= items.size()) chosen = 0;
  StyledCombo(ids.combo, items[size_t(chosen)], items.data(), int(items.size()), &chosen);
  if (chosen != *combo) {
    *combo = chosen;
    if (chosen > 0) Copy(edit, kGsFieldMax + 1, items[size_t(chosen)]);
  }
  ImGui::Spacing();
  const int key = ModalKeyAction();
  // The popup sizes itself: its buttons follow the content, right-aligned.
  ImGui::Separator();
  ImGui::Spacing();
  const float buttons = ThemeScaled(200) + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
  const bool save = PrimaryButton(ids.save, ImVec2(100, 0), theme) || key == 1;
  FocusDefaultButton(ids.save);
  SameLineButtonGap();
  const bool cancel = SecondaryButton(ids.cancel, ImVec2(100, 0)) || key == 2;
  if (save) {
    Copy(address, kGsFieldMax + 1, edit[0] != 0 ? edit : kAllIpAddresses);
    *keepStored &= ~uint32_t(kKeepHttpAddr);
  }
  if (save || cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The status line of the certificate check on the tab, and its colour.
std::string TabCheckStatus(const nv_general_settings_t& gs, uint32_t* colour) {
  const nv_cert_check_state_t& c = gs.check;
  *colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (gs.httpsOn && gs.certSource == 1 && gs.storeSpec[0] == 0) {
    *colour = ColorFromRgbHex(kCertRed);
    return "No certificate is chosen from the certificate store - press Change ... to choose one.";
  }
  if (c.request != 0 || c.status == 1) return "Checking ...";
  if (c.status == 2) {
    *colour = ColorFromRgbHex(c.warnings > 0 ? kCertAmber : kCertGreen);
    return "Certificate OK - " + c.summary;
  }
  if (c.status == 3) {
    *colour = ColorFromRgbHex(kCertRed);
    return (c.stop ? "Certificate problem - the service will stop at its next start: " : "Certificate problem - ") +
           c.summary;
  }
  return "Check the certificate before you save - the service reads it the same way at its next start.";
}

void CloseDialog(CNVGUI& gui, bool discard) {
  nv_general_settings_t& gs = gui.generalSettings;
  if (discard) DiscardGeneralSettings(gui);
  gs.requestedTab = 1;
  ImGui::CloseCurrentPopup();
}

void Save(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  std::string problem;
  // A problem the page shows in red keeps the dialog open on that page.
  if (ValidateDatabaseAddress(gs.db, &problem) != 0) {
    gs.requestedTab = 1;
    return;
  }
  if (ValidateProbeGatewayPort(gui, &problem) != 0) {
    gs.requestedTab = 2;
    return;
  }
  const int rc = SaveGeneralSettings(gui, true);
  if (rc == 3) {
    CloseDialog(gui, true);
    return;
  }
  nvfw_followup_t& f = gui.gsFirewall;
  if (PrepareFirewallFollowUp(f, TakeListenSnapshot(gui)) == 1) StartFirewallJob(f);
  CloseDialog(gui, false);
}

void DrawDialog(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  const GuiTheme& theme = *GetTheme();
  LimitNextModalHeight();
  if (!BeginModalDialog(kDialog, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings, ImVec2(610, 760), 0,
                        theme))
    return;
  const float footer = FooterTop(theme);
  ImGui::BeginChild("##gs_tabs", ImVec2(0, footer - ImGui::GetCursorPosY() - ThemeScaled(8)), false,
                    ImGuiWindowFlags_NoBackground);
  if (ImGui::BeginTabBar("general_settings")) {
    if (BeginTab(gs, "Database Setup", 0)) {
      DrawDatabaseSetupPage(gui, gs.db);
      ImGui::EndTabItem();
    }
    if (BeginTab(gs, "WWW Interface Setup", 1)) {
      DrawWwwInterfacePage(gui);
      ImGui::EndTabItem();
    }
    if (BeginTab(gs, "Run Options Setup", 2)) {
      DrawRunOptionsPage(gui);
      ImGui::EndTabItem();
    }
    if (BeginTab(gs, "Log options Setup", 3)) {
      DrawLogOptionsPage(gui);
      ImGui::EndTabItem();
    }
    gs.requestedTab = 0;
    ImGui::EndTabBar();
  }
  ImGui::EndChild();

  const int key = ModalKeyAction();
  BeginDialogFooter(3, 100, theme);
  ImGui::BeginDisabled(gs.tab == 0);
  if (SecondaryButton("<  Back", ImVec2(100, 0)) && gs.tab > 0) gs.requestedTab = gs.tab;
  ImGui::EndDisabled();
  SameLineButtonGap();
  const bool last = gs.tab == 3;
  const bool blocked = last && SaveBlockedByStore(gs);
  ImGui::BeginDisabled(blocked);
  const char* primary = last ? "Save###gs_primary" : "Next  >###gs_primary";
  bool pressed = PrimaryButton(primary, ImVec2(100, 0), theme);
  ImGui::EndDisabled();
  if (blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("No certificate is chosen from the certificate store - see WWW Interface Setup > Change ...");
  FocusDefaultButton(primary);
  if (key == 1 && !blocked) pressed = true;
  SameLineButtonGap();
  const bool cancel = SecondaryButton("Cancel##gs", ImVec2(100, 0)) || key == 2;
  if (cancel) {
    CloseDialog(gui, true);
  } else if (pressed && !last) {
    gs.requestedTab = gs.tab + 2;
  } else if (pressed) {
    Save(gui);
  }
  ImGui::EndPopup();
}

void DrawFirewallQuestion(CNVGUI& gui) {
  nvfw_followup_t& f = gui.gsFirewall;
  const GuiTheme& theme = *GetTheme();
  if (!BeginModalDialog(kFirewallPopup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings,
                        ImVec2(0, 0), 0, theme))
    return;
  WrappedTextWidth(f.question.c_str(), theme, 440);
  ImGui::Spacing();
  const int key = ModalKeyAction();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ThemeScaled(200) - gap) / 2);
  const bool add = PrimaryButton("Add rules###gsfw_add", ImVec2(100, 0), theme);
  SameLineButtonGap();
  const bool notNow = SecondaryButton("Not now###gsfw_notnow", ImVec2(100, 0)) || key != 0;
  if (add || notNow) {
    AnswerFirewallQuestion(f, add);
    gui.firewall.text = f.summary;
    gui.firewall.level = f.severity;
    gui.firewall.shortText = ShortenFirewallStatus(f.summary, ImGui::GetMainViewport()->Size.x - ThemeScaled(40),
                                                   3 * ImGui::GetTextLineHeightWithSpacing());
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void DrawGeneralSettings(CNVGUI& gui, CNVConfig* config) {
  nv_general_settings_t& gs = gui.generalSettings;
  if (config != nullptr && gui.Config() == nullptr) gui.SetConfig(config);
  if (SecondaryButton("General Settings ...", ImVec2(170, 0))) {
    LoadSettingsIntoDialog(gui);
    StartDbCheckJob(gui);
    nvfw_followup_t& f = gui.gsFirewall;
    f.snapshot = TakeListenSnapshot(gui);
    f.snapshotTaken = gui.Config() != nullptr;
    f.summary.clear();
    f.severity = 0;
    gs.requestedTab = 1;
    ImGui::OpenPopup(kDialog);
  }
  // The background jobs, whether or not the dialog is open.
  if (PollDbCheckJob(gui) == 1 && gui.gsFirewall.snapshotTaken) {
    gui.gsFirewall.snapshot.netflowPort = gui.netflowPortSeen;
    gui.gsFirewall.snapshot.sflowPort = gui.sflowPortSeen;
  }
  DrawDialog(gui);
  const bool anyPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  const int step = FirewallFollowUpStep(gui.gsFirewall, anyPopup && !ImGui::IsPopupOpen(kFirewallPopup),
                                        ImGui::IsPopupOpen(kFirewallPopup));
  if (step == 1) ImGui::OpenPopup(kFirewallPopup);
  if (step == 0 && !gui.gsFirewall.summary.empty() && gui.gsFirewall.offerState == 0 &&
      gui.firewall.text != gui.gsFirewall.summary) {
    gui.firewall.text = gui.gsFirewall.summary;
    gui.firewall.level = gui.gsFirewall.severity;
    gui.firewall.shortText = ShortenFirewallStatus(gui.firewall.text, ImGui::GetMainViewport()->Size.x - 40,
                                                   3 * ImGui::GetTextLineHeightWithSpacing());
  }
  DrawFirewallQuestion(gui);
  DrawGeneralSettingsMessages(gui);
}

void DrawHttpAddressPicker(CNVGUI& gui, char* address, uint32_t* keepStored, const std::vector<std::string>& list) {
  static const PickerIds ids = {"Select ...##selhttp", "Select IP Address##http", "##ip_customsel",
                                "##prisel",            "Save##ipsel_http",        "Cancel##ipsel_http"};
  DrawAddressPicker(ids, gui.generalSettings.pickerHttp, &gui.generalSettings.pickerCombo, address, keepStored, list);
}

void DrawHttpsAddressPicker(CNVGUI& gui, char* address, uint32_t* keepStored, const std::vector<std::string>& list) {
  static const PickerIds ids = {"Select ...##selhttps", "Select IP Address##https", "##ip_customsel_https",
                                "##ipsel_https",        "Save##ipsel_https",        "Cancel##ipsel_https"};
  DrawAddressPicker(ids, gui.generalSettings.pickerHttps, &gui.generalSettings.pickerComboHttps, address, keepStored,
                    list);
}

void DrawWwwInterfacePage(CNVGUI& gui) {
  RunPendingCertificateTasks(gui);
  nv_general_settings_t& gs = gui.generalSettings;
  ImGui::TextUnformatted(
      "The web interface is where operators use the monitor: dashboards, devices, sensors,\n"
      "alerts and reports are all served from it. Both listeners share ONE listen address; a\n"
      "cleared checkbox disables that listener (stored as port 0). If both are disabled the\n"
      "service still starts HTTPS on port 8443 so the web interface stays reachable. The HTTPS\n"
      "certificate comes from certificate files or the certificate store (Change ...);\n"
      "when none is set, a self signed certificate is generated on first start.");
  ImGui::Spacing();
  // Both rows' fields start where the wider check box ends (as measured
  // in the frame before).
  static float column = 0;
  float widest = 0;
  const float gap = ThemeScaled(4);
  auto row = [&](const char* label, bool* on, const char* field, bool https, const char* port, int32_t* value) {
    ImGui::AlignTextToFramePadding();
    StyledCheckbox(label, on);
    widest = std::max(widest, ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x);
    ImGui::SameLine(column > 0 ? column + gap : 0, gap);
    ImGui::BeginDisabled(!*on);
    ImGui::SetNextItemWidth(ThemeScaled(130));
    UnderlinedInputText(field, gs.httpAddress, sizeof gs.httpAddress, ImGuiInputTextFlags_ReadOnly, nullptr);
    ImGui::SameLine(0, gap);
    if (https) {
      DrawHttpsAddressPicker(gui, gs.httpAddress, &gs.keepStored, gui.addresses);
    } else {
      DrawHttpAddressPicker(gui, gs.httpAddress, &gs.keepStored, gui.addresses);
    }
    ImGui::SameLine(0, gap);
    ImGui::TextUnformatted("and port ");
    ImGui::SameLine(0, gap);
    SpinInputInt(port, value, 1, 65535, ThemeScaled(60), 0);
    ImGui::EndDisabled();
  };
  row("Accept HTTP   connections on ", &gs.httpOn, "##ipaddrhttp", false, "##httpport", &gs.httpPort);
  row("Accept HTTPS connections on ", &gs.httpsOn, "##ipaddrhttps", true, "##httpsport", &gs.httpsPort);
  column = widest;
  ImGui::Spacing();

  ImGui::BeginDisabled(!gs.httpsOn);
  char summary[454];
  if (gs.certSource == 1) {
    snprintf(summary, sizeof summary, "Certificate store: %s", gs.storeSpec[0] ? gs.storeSpec : "none chosen");
  } else {
    snprintf(summary, sizeof summary, "%s", gs.certPath[0] ? gs.certPath : "(none - the generated self signed certificate)");
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("HTTPS certificate: ");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(ThemeScaled(316));
  UnderlinedInputText("##sslcertsummary", summary, sizeof summary, ImGuiInputTextFlags_ReadOnly, nullptr);
  ImGui::SameLine();
  DrawCertificateSourcePage(gui);
  if (SecondaryButton("Check certificate##sslcerttab", ImVec2(150, 0))) StartCertificateCheck(gui);
  ImGui::SameLine();
  uint32_t colour = 0;
  std::string status = TabCheckStatus(gs, &colour);
  if (status.size() > 299) status.resize(299);
  ColouredWrapped(colour, status.c_str(), ImGui::GetContentRegionMax().x - ThemeScaled(24));
  if (!gs.check.report.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(34 * ImGui::GetFontSize());
    ImGui::TextUnformatted(gs.check.report.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - ThemeScaled(24));
  ImGui::TextDisabled(
      "Files are read by their content - PEM (ASCII, UTF-8 or UTF-16), DER, PKCS#7, PKCS#12/PFX or PVK - and may "
      "hold the key and the chain in one file or in separate files.");
  ImGui::PopTextWrapPos();
  ImGui::EndDisabled();
  ImGui::Spacing();
  DrawCsrPage(gui);
  ImGui::SameLine();
  DrawSelfSignedCertPage(gui);
  ImGui::Spacing();

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Remote probe gateway port: ");
  ImGui::SameLine();
  SpinInputInt("##probegwport", &gs.probePort, 0, 65535, ThemeScaled(60), 0);
  ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - ThemeScaled(24));
  MutedWrappedText(
      "Remote probes dial this port on this server (TCP, mutual TLS). 0 = off. The Network and start step and a "
      "General Settings Save that changes it offer the firewall rule for it.");
  ImGui::PopTextWrapPos();
  std::string problem;
  if (ValidateProbeGatewayPort(gui, &problem) != 0)
    ColouredWrapped(ColorFromRgbHex(kCertRed), problem.c_str(), ImGui::GetContentRegionMax().x - ThemeScaled(24));
}

void DrawRunOptionsPage(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  ImGui::TextUnformatted(gs.bootStart
                             ? "The Monitor Service can be configured to automatically start when the system boots.\n"
                               "Otherwise, the service must be manually started using the Norvane Monitor control "
                               "panel."
                             : "The Monitor Service is started manually using the Norvane Monitor control panel.");
  ImGui::Spacing();
  ImGui::BeginDisabled(!gs.bootStart);
  StyledRadioButton("Automatic start when the system boots ", &gs.startChoice, 0);
  ImGui::EndDisabled();
  if (StyledRadioButton("Manual start  ", &gs.startChoice, 1)) gs.manualClicked = true;
  if (!gs.bootStart) {
    ImGui::Spacing();
    DrawInfoIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted(
        "No service manager runs on this system, so nothing starts the service when it boots:\n"
        "start it with Start Server on the main window.");
  } else if (gs.startType == 4) {
    ImGui::SameLine();
    ImGui::TextUnformatted(gs.manualClicked ? "(masked in systemd until you save)" : "(currently masked in systemd)");
  }
  ImGui::Spacing();
  StyledCheckbox("Open Quick Start automatically when the control panel starts", &gs.showQuickStart);
}

void DrawLogOptionsPage(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  ImGui::TextUnformatted(
      "The monitor service writes its activity to a text log file (logs/norvand.log) in the data\n"
      "directory. Logging is always on; when the file reaches the rollover size it is rotated\n"
      "and one previous generation (norvand.log.1) is kept.");
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Rollover log file after ");
  ImGui::SameLine();
  SpinInputInt("##logmaxmb", &gs.logMaxMb, 1, 10240, ThemeScaled(120), 0);
  ImGui::SameLine();
  ImGui::TextUnformatted("MB");
  ImGui::Spacing();
  ImGui::Spacing();
  PushFontAtLoadedSize(GuiFont(kFontBold));
  ImGui::TextUnformatted("Time-series database (TSDB) location");
  ImGui::PopFont();
  ImGui::TextUnformatted(
      "The service keeps time-series metric history in a TSDB. By default it sits under the\n"
      "data directory (in a tsdb subfolder). You can place it on a separate local disk -- kept\n"
      "apart from the central database -- such as a larger or faster volume dedicated to metric\n"
      "history. Leave empty to use the default. Must be a local disk (not a network share).");
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("TSDB folder: ");
  ImGui::SameLine();
  char shown[kGsFieldMax + 420];
  if (gs.tsdbDir[0]) {
    snprintf(shown, sizeof shown, "%s", gs.tsdbDir);
  } else {
    snprintf(shown, sizeof shown, "%s  (default)", gs.defaultTsdbDir.c_str());
  }
  const float room = ImGui::GetContentRegionAvail().x - ThemeScaled(20);
  ImGui::SetNextItemWidth(room > ThemeScaled(120) ? room : ThemeScaled(120));
  UnderlinedInputText("##tsdbdir", shown, sizeof shown, ImGuiInputTextFlags_ReadOnly, nullptr);
  if (SecondaryButton("Select ...##tsdbdir", ImVec2(80, 0))) gs.tsdbPickOpen = true;
  SameLineButtonGap();
  if (SecondaryButton("Use default", ImVec2(100, 0))) {
    gs.tsdbDir[0] = 0;
    gs.keepStored &= ~uint32_t(kKeepTsdbDir);
  }
  char chosen[kPathMaxBytes + 2] = {};
  const std::string start = gs.tsdbDir[0] ? gs.tsdbDir : gs.defaultTsdbDir;
  if (PickFolder(&gs.tsdbPickOpen, kTsdbPickTitle, start.c_str(), chosen, sizeof chosen)) {
    Copy(gs.tsdbDir, sizeof gs.tsdbDir, chosen);
    gs.keepStored &= ~uint32_t(kKeepTsdbDir);
  }
}
