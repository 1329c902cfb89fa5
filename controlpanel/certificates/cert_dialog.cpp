// The HTTPS Certificate dialog.
#include "controlpanel/certificates/cert_dialog.h"

#include <imgui.h>
#include <strings.h>

#include <cstdio>
#include <vector>

#include "controlpanel/certificates/csr_pages.h"
#include "controlpanel/certificates/https_check.h"
#include "controlpanel/certificates/store_list.h"
#include "controlpanel/manual.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"

namespace {

constexpr char kDialog[] = "HTTPS Certificate";
constexpr char kHelpPage[] = "install-first-tls.html";

void ColouredText(uint32_t rgb, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ColorFromRgbHex(rgb));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

struct FileRow {
  const char* label;
  const char* input;
  const char* button;
  const char* title;
  const char* filterName;
  const char* filterPattern;
  uint32_t keepBit;
};
constexpr FileRow kRows[] = {
    {"Certificate file", "##sslcertfile", "Browse ...##sslcertfile", "Select certificate file",
     "Certificate files (PEM, DER, PKCS#7, PKCS#12)", "*.pem;*.crt;*.cer;*.der;*.p7b;*.p7c;*.pfx;*.p12",
     kKeepCertPath},
    {"Private key file (optional - when the key is not in the certificate file)", "##sslkeyfile",
     "Browse ...##sslkeyfile", "Select private key file", "Private key files (PEM, DER, PVK)",
     "*.pem;*.key;*.der;*.pvk", kKeepKeyPath},
    {"Chain file (optional - the intermediate certificates, when not in the files above)", "##sslchainfile",
     "Browse ...##sslchainfile", "Select chain file", "Chain files (PEM, DER, PKCS#7)",
     "*.pem;*.crt;*.cer;*.p7b;*.p7c", kKeepChainPath},
};

char* RowField(nv_general_settings_t& gs, int row) {
  return row == 0 ? gs.certPath : row == 1 ? gs.keyPath : gs.chainPath;
}

bool ChoiceInList(const nv_store_list_state_t& s, const char* choice) {
  for (const StoreCertEntry& e : s.entries)
    if (strcasecmp(e.storeChoice.c_str(), choice) == 0) return true;
  return false;
}

void DrawStoreSource(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  nv_store_list_state_t& s = gs.store;
  const int flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("sslcertstorelist", 5, flags, ImVec2(ThemeScaled(736), ThemeScaled(170)))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    const struct {
      const char* name;
      float width;
    } columns[] = {{"Subject", 230}, {"Expires", 90}, {"Thumbprint", 110}, {"Store", 170}, {"Key", 100}};
    for (const auto& c : columns) ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthFixed, ThemeScaled(c.width));
    ImGui::TableHeadersRow();
    for (int row = 0; row < int(s.entries.size()); ++row) {
      ImGui::TableNextRow();
      const bool greyed = StoreListCellText(gui, row, -1) == "1";
      if (greyed) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
      for (int column = 0; column < 5; ++column) {
        ImGui::TableSetColumnIndex(column);
        const std::string text = StoreListCellText(gui, row, column);
        if (column == 0) {
          ImGui::PushID(row);
          if (ImGui::Selectable(text.empty() ? "##row" : text.c_str(), s.selected == row,
                                ImGuiSelectableFlags_SpanAllColumns)) {
            s.selected = row;
            const StoreCertEntry& e = s.entries[size_t(row)];
            if (strcasecmp(e.storeChoice.c_str(), gs.storeSpec) != 0) {
              snprintf(gs.storeSpec, sizeof gs.storeSpec, "%s", e.storeChoice.c_str());
              gs.keepStored &= ~uint32_t(kKeepStoreSpec);
              ResetCertificateCheck(gui);
            }
          }
          ImGui::PopID();
        } else {
          ImGui::TextUnformatted(text.c_str());
        }
      }
      if (greyed) ImGui::PopStyleColor();
    }
    ImGui::EndTable();
  }
  if (SecondaryButton("Refresh##sslcertstore", ImVec2(90, 0))) RequestStoreRead(gui);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  if (s.request != 0) {
    ImGui::TextUnformatted("Reading the certificate store ...");
  } else if (!s.error.empty()) {
    ColouredText(kCertRed, s.error.c_str());
  } else if (s.loaded && s.entries.empty()) {
    ImGui::TextUnformatted("No certificate with a private key was found in LocalMachine\\My or LocalMachine\\WebHosting.");
  } else if (gs.storeSpec[0]) {
    const bool missing = s.loaded && !ChoiceInList(s, gs.storeSpec);
    ImGui::Text("Chosen: %s%s", gs.storeSpec, missing ? " (not in the list - removed, or without a private key?)" : "");
  } else {
    ImGui::TextUnformatted("Chosen: none - select a certificate in the list.");
  }
  MutedWrappedText(
      "Read only. The store is the data home's certs/store folder (LocalMachine\\My and LocalMachine\\WebHosting).");
}

void DrawFilesSource(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  bool changed = false;
  for (int row = 0; row < 3; ++row) {
    const FileRow& r = kRows[row];
    changed |= DrawFilePathRow(gui, ImGui::GetCursorPosY(), r.label, r.input, r.button, r.title, r.filterName,
                               r.filterPattern, RowField(gs, row), r.keepBit);
  }
  ImGui::TextUnformatted("Password (when the key or the PFX is protected)");
  ImGui::SetNextItemWidth(ThemeScaled(360));
  if (UnderlinedInputText("##sslcertpassword", gs.certPassword, sizeof gs.certPassword, ImGuiInputTextFlags_Password,
                          nullptr)) {
    gs.keepStored &= ~uint32_t(kKeepCertPassword);
    changed = true;
  }
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("stored sealed in norvand.cnf, never in clear");
  if (changed) ResetCertificateCheck(gui);
}

void DrawReport(const nv_cert_check_state_t& c, float height) {
  ImGui::BeginChild("##sslcertreport", ImVec2(ThemeScaled(736), height), true);
  ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x);
  if (c.report.empty()) {
    ImGui::TextUnformatted(c.status == 1 ? "Checking ..."
                                         : "Check certificate reads the values above the way the service will at "
                                           "its next start. Nothing is saved.");
  } else {
    size_t start = 0;
    while (start <= c.report.size()) {
      size_t end = c.report.find('\n', start);
      if (end == std::string::npos) end = c.report.size();
      const std::string line = c.report.substr(start, end - start);
      uint32_t rgb = 0;
      if (line.rfind("HTTPS certificate warning:", 0) == 0) rgb = kCertAmber;
      if (line.rfind("HTTPS certificate could not be loaded:", 0) == 0) rgb = kCertRed;
      if (rgb != 0) ImGui::PushStyleColor(ImGuiCol_Text, ColorFromRgbHex(rgb));
      ImGui::TextUnformatted(line.c_str());
      if (rgb != 0) ImGui::PopStyleColor();
      start = end + 1;
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
}

void DrawDialog(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  const GuiTheme& theme = *GetTheme();
  LimitNextModalHeight();
  if (!BeginModalDialog(kDialog, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings, ImVec2(760, 600), 0,
                        theme))
    return;
  RunPendingCertificateTasks(gui);
  WrappedTextWidth(
      "Choose where the web server's HTTPS certificate comes from. Files are read by their content - PEM (ASCII, "
      "UTF-8 or UTF-16), DER, PKCS#7, PKCS#12/PFX or PVK - and may hold the key and the chain in one file or in "
      "separate files. A certificate set here that the service cannot use STOPS the service at its next start (it "
      "does not fall back to its generated certificate); leave every field empty to use the generated certificate.",
      theme, 730);
  ImGui::Spacing();
  const int32_t before = gs.certSource;
  StyledRadioButton("Certificate files##sslsrc", &gs.certSource, 0);
  ImGui::SameLine();
  StyledRadioButton("Certificate store##sslsrc", &gs.certSource, 1);
  if (gs.certSource != before) {
    ResetCertificateCheck(gui);
    if (gs.certSource == 1 && !gs.store.loaded) RequestStoreRead(gui);
  }
  ImGui::Spacing();
  if (gs.certSource == 1) {
    DrawStoreSource(gui);
  } else {
    DrawFilesSource(gui);
  }
  ImGui::Spacing();
  const nv_cert_check_state_t& c = gs.check;
  if (SecondaryButton("Check certificate##sslcertdlg", ImVec2(170, 0))) StartCertificateCheck(gui);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  if (c.status == 1) {
    ImGui::TextUnformatted("Checking ...");
  } else if (c.status == 2) {
    ColouredText(kCertGreen, "Certificate OK");
    if (c.warnings > 0) {
      ImGui::SameLine();
      char text[64];
      snprintf(text, sizeof text, "(%d warning(s) below)", c.warnings);
      ColouredText(kCertAmber, text);
    }
  } else if (c.status == 3) {
    ColouredText(kCertRed, c.stop ? "Certificate problem - the service will stop at its next start"
                                  : "Certificate problem");
  }
  const float bottom = FooterTop(theme);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  float height = bottom - ImGui::GetCursorPosY() - 2 * line - ThemeScaled(8);
  if (height < 3 * line + ThemeScaled(8)) height = 3 * line + ThemeScaled(8);
  DrawReport(c, height);
  MutedWrappedText("Saved with General Settings; the service uses it after its next restart.");
  const int key = ModalKeyAction();
  BeginDialogFooter(2, 100, theme);
  if (SecondaryButton("Help##sslcertdlg", ImVec2(100, 0))) OpenManual(0, kHelpPage);
  SameLineButtonGap();
  const bool close = PrimaryButton("Close##sslcertdlg", ImVec2(100, 0), theme) || key != 0;
  FocusDefaultButton("Close##sslcertdlg");
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

int BrowseForFile(CNVGUI& gui, bool* open, const char* title, const char* filterName, const char* filterPattern,
                  char* field) {
  const std::string start = field[0] && !PathDirectory(field).empty() ? PathDirectory(field) : CertificateFolder(gui);
  const std::vector<FileFilter> filters = {{filterName, filterPattern}, {"All Files", "*.*"}};
  char chosen[kPathMaxBytes + 2] = {};
  if (!OpenFileDialog(open, title, start.c_str(), filters, chosen, sizeof chosen)) return 0;
  snprintf(field, kGsFieldMax + 1, "%s", chosen);
  return 1;
}

bool DrawFilePathRow(CNVGUI& gui, float y, const char* label, const char* inputId, const char* buttonId,
                     const char* title, const char* filterName, const char* filterPattern, char* field,
                     uint32_t keepBit) {
  nv_general_settings_t& gs = gui.generalSettings;
  ImGui::SetCursorPosY(y);
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(ThemeScaled(620));
  bool changed = UnderlinedInputText(inputId, field, kGsFieldMax + 1, 0, nullptr);
  ImGui::SameLine();
  static int openRow = -1;
  const int row = int(keepBit);
  if (SecondaryButton(buttonId, ImVec2(90, 0))) openRow = row;
  bool open = openRow == row;
  if (open) {
    if (BrowseForFile(gui, &open, title, filterName, filterPattern, field) == 1) changed = true;
    if (!open) openRow = -1;
  }
  if (changed) gs.keepStored &= ~keepBit;
  ImGui::SetCursorPosY(y + ImGui::GetTextLineHeightWithSpacing() + ThemeScaled(40));
  return changed;
}

void DrawCertificateSourcePage(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  if (SecondaryButton("Change ...##sslcertsource", ImVec2(80, 0))) {
    if (gs.certSource == 1 && !gs.store.loaded) RequestStoreRead(gui);
    ImGui::OpenPopup(kDialog);
  }
  DrawDialog(gui);
}
