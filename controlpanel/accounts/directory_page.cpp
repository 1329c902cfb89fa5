// The Directory sign-in page and the save of its eight keys.
#include "controlpanel/accounts/directory_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "controlpanel/manual.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/platform/name_lookup.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

const char* const kDirectoryKeys[] = {"ldap_server", "ldap_port",          "ldap_domain",     "ldap_basedn",
                                      "ldap_tls",    "ldap_groups_junior", "ldap_groups_mid", "ldap_groups_senior"};
const char* const kDirectoryFieldNames[] = {"directory server",        "port",
                                            "Windows domain",          "search base",
                                            "secure connection (LDAPS)", "junior admin group list",
                                            "mid-level admin group list", "senior admin group list"};

void PageCopy(char* out, const std::string& text) {
  const size_t n = std::min(text.size(), size_t(kDirectoryFieldBytes - 1));
  memcpy(out, text.data(), n);
  out[n] = 0;
}

// The cut of a UTF-8 text to at most limit bytes, never inside a sequence.
std::string CutDirectoryDetail(const std::string& text, size_t limit) {
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void DirectoryLabel(const char* text, float column) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(column);
}

}  // namespace

std::string DirectoryFieldText(const DirectorySignInSettings& s, int field) {
  switch (field) {
    case 1: return s.server;
    case 2: return std::to_string(s.port);
    case 3: return s.domain;
    case 4: return s.baseDn;
    case 5: return s.tls ? "1" : "0";
    case 6: return s.groupsJunior;
    case 7: return s.groupsMid;
    case 8: return s.groupsSenior;
  }
  return std::string();
}

size_t DirectoryTextUnits(const std::string& text) {
  size_t units = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    if (c >= 0xC0 && c < 0xE0)
      len = 2;
    else if (c >= 0xE0 && c < 0xF0)
      len = 3;
    else if (c >= 0xF0 && c < 0xF8)
      len = 4;
    bool whole = len > 0 && i + len <= n;
    for (size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole) {
      units += len == 4 ? 2 : 1;
      i += len;
    } else {
      ++units;
      ++i;
    }
  }
  return units;
}

void DirectorySettingsToPage(CNVGUI& gui, const DirectorySignInSettings& s) {
  nv_directory_page_t& p = gui.accountsPage.directory;
  p.enabled = !s.server.empty();
  PageCopy(p.server, s.server);
  PageCopy(p.domain, s.domain);
  PageCopy(p.baseDn, s.baseDn);
  PageCopy(p.groupsJunior, s.groupsJunior);
  PageCopy(p.groupsMid, s.groupsMid);
  PageCopy(p.groupsSenior, s.groupsSenior);
  p.port = s.port;
  p.tls = s.tls;
}

DirectorySignInSettings DirectorySettingsFromPage(const CNVGUI& gui) {
  const nv_directory_page_t& p = gui.accountsPage.directory;
  DirectorySignInSettings s;
  s.server = p.enabled ? p.server : "";
  s.port = p.port < 0 ? 0 : p.port;
  s.domain = p.domain;
  s.baseDn = p.baseDn;
  s.tls = p.tls;
  s.plainChosen = !p.tls;
  s.groupsJunior = p.groupsJunior;
  s.groupsMid = p.groupsMid;
  s.groupsSenior = p.groupsSenior;
  s.found = p.stored.found;
  return s;
}

int DirectorySettingsChanged(const CNVGUI& gui) {
  const nv_directory_page_t& p = gui.accountsPage.directory;
  if (p.readResult < 0) return 0;
  const DirectorySignInSettings page = DirectorySettingsFromPage(gui);
  for (int f = 1; f <= 8; ++f)
    if (DirectoryFieldText(page, f) != DirectoryFieldText(p.stored, f)) return 1;
  return 0;
}

int ValidateDirectorySignInSettings(const DirectorySignInSettings& s, std::string* reason) {
  if (reason != nullptr) reason->clear();
  for (int f = 1; f <= 8; ++f) {
    if (DirectoryTextUnits(DirectoryFieldText(s, f)) <= size_t(kDirectoryFieldMaxUnits)) continue;
    if (reason != nullptr)
      *reason = std::string("The ") + kDirectoryFieldNames[f - 1] + " is too long (" +
                std::to_string(kDirectoryFieldMaxUnits) + " characters at most).";
    return f;
  }
  return 0;
}

std::string DescribeDirectorySignInChange(const DirectorySignInSettings& before, const DirectorySignInSettings& after,
                                          const std::string& account) {
  std::string text = "Directory sign-in settings changed in the control panel by account '" +
                     (account.empty() ? std::string("unknown") : account) + "':";
  bool any = false;
  for (int f = 1; f <= 8; ++f) {
    const std::string old = DirectoryFieldText(before, f), now = DirectoryFieldText(after, f);
    if (old == now) continue;
    text += any ? "; " : " ";
    any = true;
    text += std::string(kDirectoryFieldNames[f - 1]) + " '" + old + "' -> '" + now + "'";
  }
  if (!any) text += " no field changed";
  if (text.size() > 1000) text = CutDirectoryDetail(text, 1000) + "...";
  return text;
}

int SaveDirectorySignInSettings(CDBU* db, const DirectorySignInSettings& before, const DirectorySignInSettings& after,
                                const std::string& account, int64_t now, std::string* reason) {
  std::string local;
  std::string& why = reason != nullptr ? *reason : local;
  why.clear();
  if (ValidateDirectorySignInSettings(after, &why) != 0) return -1;
  if (db == nullptr) {
    why = "no database connection";
    return -1;
  }
  CDBUSequenceHold hold(db);
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) {
    why = tx.FailureText();
    return -1;
  }
  for (int f = 1; f <= 8; ++f) {
    const std::string value = DirectoryFieldText(after, f);
    CDBUBindList update;
    update.AddText(value.data(), static_cast<int32_t>(value.size()));
    update.AddText(kDirectoryKeys[f - 1]);
    int changed =
        tx.UpdatePrepared("UPDATE nrvn_s_appstate SET v=? WHERE k=?", &update, "the directory sign-in setting update");
    if (changed == 0) {
      CDBUBindList insert;
      insert.AddText(kDirectoryKeys[f - 1]);
      insert.AddText(value.data(), static_cast<int32_t>(value.size()));
      changed = tx.InsertPrepared("INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)", &insert, nullptr,
                                  "the directory sign-in setting insert");
    }
    if (changed < 0) {
      why = tx.FailureText();
      tx.Rollback();
      return -1;
    }
  }
  const std::string detail = DescribeDirectorySignInChange(before, after, account);
  CDBUBindList audit;
  audit.AddText("ldap.save");
  audit.AddText("setting");
  audit.AddText("directory sign-in");
  audit.AddText(detail.data(), static_cast<int32_t>(detail.size()));
  audit.AddInt64(now);
  if (tx.InsertPrepared(
          "INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) VALUES (NULL, ?, ?, ?, ?, ?)",
          &audit, nullptr, "the audit row") < 0 ||
      tx.Commit() != 0) {
    why = tx.FailureText();
    tx.Rollback();
    return -1;
  }
  return 0;
}

int SaveDirectoryFromPage(CNVGUI& gui, std::string* reason) {
  nv_directory_page_t& p = gui.accountsPage.directory;
  const DirectorySignInSettings page = DirectorySettingsFromPage(gui);
  if (SaveDirectorySignInSettings(gui.db.get(), p.stored, page, PanelAccountText(),
                                  static_cast<int64_t>(time(nullptr)), reason) != 0)
    return -1;
  p.stored = page;
  p.stored.found = 8;
  p.readResult = 1;
  return 0;
}

void DrawDirectorySignInPage(CNVGUI& gui) {
  nv_directory_page_t& p = gui.accountsPage.directory;
  const bool unreadable = p.readResult < 0;
  const GuiTheme& theme = *GetTheme();
  ImGui::Spacing();
  ImGui::BeginDisabled(unreadable);
  ImGui::TextWrapped(
      "Sign-in to the web console can be checked against an Active Directory or LDAP\nserver, so people use their "
      "existing network password. A directory user with no\naccount gets one at the first sign-in, with the tier the "
      "group lists below give\n(Junior when none match). Leave the server blank to use local passwords only.");
  ImGui::Spacing();
  StyledCheckbox("Check sign-in passwords against a directory server", &p.enabled);
  ImGui::EndDisabled();
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ThemeScaled(70));
  if (SecondaryButton("Help##dirsignin", ImVec2(70, 0))) OpenManual(1055, "dcp-access-directory.html");
  ImGui::Spacing();

  ImGui::BeginDisabled(unreadable || !p.enabled);
  const float column = ImGui::CalcTextSize("Directory server: ").x + 30;
  DirectoryLabel("Directory server: ", column);
  ImGui::SetNextItemWidth(240);
  UnderlinedInputText("##ldap_server", p.server, sizeof p.server, 0, nullptr);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Port: ");
  ImGui::SameLine();
  SpinInputInt("##ldap_port", &p.port, 0, 65535, 60, 0);
  ImGui::SetCursorPosX(column);
  MutedWrappedText("host name or IP of a domain controller; port 0 = the standard port");
  StyledCheckbox("Use a secure connection (LDAPS)", &p.tls);
  DirectoryLabel("Windows domain: ", column);
  ImGui::SetNextItemWidth(240);
  UnderlinedInputText("##ldap_domain", p.domain, sizeof p.domain, 0, nullptr);
  ImGui::SetCursorPosX(column);
  MutedWrappedText("e.g. corp.example.com - people then sign in with just their user name");
  DirectoryLabel("Search base: ", column);
  ImGui::SetNextItemWidth(240);
  UnderlinedInputText("##ldap_basedn", p.baseDn, sizeof p.baseDn, 0, nullptr);
  ImGui::SetCursorPosX(column);
  MutedWrappedText("optional (e.g. DC=corp,DC=example,DC=com); blank asks the server");
  ImGui::Spacing();
  ImGui::TextUnformatted(
      "Directory users get the highest tier whose group list matches one of their groups;\nunmatched directory users "
      "are junior. An explicit tier set on the account overrides\nthese. Enter comma separated group names - a whole "
      "DN works as well as a bare\nname - for example:  Net Admins, NOC Tier 2");
  ImGui::Spacing();
  const float groupColumn = ImGui::CalcTextSize("Mid-level admin groups: ").x + 30;
  const struct {
    const char* label;
    const char* id;
    char* buffer;
  } groups[] = {{"Senior admin groups: ", "##ldap_tier_senior", p.groupsSenior},
                {"Mid-level admin groups: ", "##ldap_tier_mid", p.groupsMid},
                {"Junior admin groups: ", "##ldap_tier_junior", p.groupsJunior}};
  for (const auto& g : groups) {
    DirectoryLabel(g.label, groupColumn);
    ImGui::SetNextItemWidth(std::max(160.0f, ImGui::GetContentRegionAvail().x - 20));
    UnderlinedInputText(g.id, g.buffer, kDirectoryFieldBytes, 0, nullptr);
  }
  ImGui::EndDisabled();
  if (unreadable) {
    char text[1024];
    snprintf(text, sizeof text,
             "The directory sign-in settings could not be read from the database (%s). Close this dialog and open it "
             "again once the database can be reached.",
             p.readReason.c_str());
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, ProblemColor());
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
  } else if (p.enabled && p.server[0] != 0 && !p.tls) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, WarningColor());
    ImGui::TextWrapped(
        "Passwords are sent to the directory server in clear text while the secure connection (LDAPS) is off.");
    ImGui::PopStyleColor();
  }
  (void)theme;
}
