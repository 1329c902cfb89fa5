// The Access Accounts dialog and its account popup.
#include "controlpanel/accounts/access_accounts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "controlpanel/accounts/account_store.h"
#include "controlpanel/accounts/directory_page.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/panel_helpers.h"
#include "controlpanel/widgets/fonts.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/list_view.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"

namespace {

constexpr char kAccountsDialog[] = "Access Account Settings";
constexpr char kAccountPopup[] = "Access Account";

void WipeAccountPassword(nv_accounts_state_t& s) {
  volatile char* v = s.password;
  for (size_t i = 0; i < sizeof s.password; ++i) v[i] = 0;
}

void AccountLabel(const char* text, float column) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(column);
}

void RedWrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.72f, 0.10f, 0.10f, 1));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// The account popup, above the dialog.
void DrawAccountPopup(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  const GuiTheme& theme = *GetTheme();
  const ImVec2 size = FitModalHeight(ImVec2(690, 530));
  if (!BeginModalDialog(kAccountPopup, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings, size, 0,
                        theme))
    return;
  const int key = ModalKeyAction();
  if (ImGui::BeginTabBar("agent_settings")) {
    const int pending = s.popupPendingTab;
    s.popupPendingTab = 0;
    if (ImGui::BeginTabItem("Account Information", nullptr, pending == 1 ? ImGuiTabItemFlags_SetSelected : 0)) {
      s.popupTab = 0;
      DrawAccountEditPage(gui);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Permissions", nullptr, pending == 2 ? ImGuiTabItemFlags_SetSelected : 0)) {
      s.popupTab = 1;
      DrawAccountTierPage(gui);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  if (!s.popupMessage.empty()) {
    ImGui::SetCursorPosY(FooterTop(theme) - theme.FooterRuleGap * theme.Scale - 3 * ImGui::GetTextLineHeightWithSpacing());
    RedWrapped(s.popupMessage);
  }
  BeginDialogFooter(3, 100, theme);
  ImGui::BeginDisabled(s.popupTab == 0);
  if (SecondaryButton("<  Back##agent", ImVec2(100, 0))) s.popupPendingTab = 1;
  ImGui::EndDisabled();
  SameLineButtonGap();
  bool close = false;
  const char* primary = s.popupTab == 0 ? "Next  >###agent_primary" : "Finish###agent_primary";
  if (PrimaryButton(primary, ImVec2(100, 0), theme) || key == 1) {
    if (s.popupTab == 0) {
      s.popupPendingTab = 2;
    } else {
      const int rc = CommitAccountEdit(gui);
      if (rc == 0) {
        close = true;
      } else if (rc == 1) {
        s.popupPendingTab = 1;
      }
    }
  }
  FocusDefaultButton("###agent_primary");
  SameLineButtonGap();
  if (SecondaryButton("Cancel##agent", ImVec2(100, 0)) || key == 2) {
    WipeAccountPassword(s);
    close = true;
  }
  if (close) {
    s.popupPendingTab = 1;
    s.popupMessage.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

const char* AccountListCellText(int row, int column, char* buffer, void* user) {
  CNVGUI& gui = *static_cast<CNVGUI*>(user);
  const AccountEntry* e = AccountAt(gui.accounts, row);
  if (e == nullptr) return "";
  switch (column) {
    case -1: return e->isActive == 1 ? "0;1" : "1;1";
    case 0: return e->displayName.empty() ? e->userName.c_str() : e->displayName.c_str();
    case 1: return e->userName.c_str();
    default: break;
  }
  switch (TierIndexFromName(e->tier.c_str())) {
    case 0: return "Junior admin";
    case 1: return "Mid-level admin";
    case 2: return "Senior admin";
  }
  snprintf(buffer, 391, "%s", e->isLdap == 1 ? "From directory" : "Senior (default)");
  return buffer;
}

namespace {

// The list's narrow buttons: the secondary look with less padding, so that
// their labels fit 63 pixels.
bool AccountListButton(const char* label) {
  GuiTheme narrow = *GetTheme();
  narrow.ButtonPadX = 4;
  return ThemedButton(label, ImVec2(63, 0), narrow.SecondaryPalette, narrow);
}

}  // namespace

void DrawAccountButtons(CNVGUI& gui, bool* openPopup) {
  nv_accounts_state_t& s = gui.accountsPage;
  AccountEntry* selected = AccountAt(gui.accounts, s.selectedRow);
  ImGui::BeginGroup();
  if (AccountListButton("New ...")) {
    BeginAccountEdit(gui, nullptr);
    *openPopup = true;
  }
  ImGui::BeginDisabled(selected == nullptr);
  if (AccountListButton("Edit ...") && selected != nullptr) {
    BeginAccountEdit(gui, selected);
    *openPopup = true;
  }
  ImGui::EndDisabled();
  const bool enabled = selected != nullptr && selected->isActive == 1;
  const bool last = selected != nullptr && IsLastActiveSignIn(gui.accounts, static_cast<size_t>(s.selectedRow));
  ImGui::BeginDisabled(selected == nullptr || last);
  if (AccountListButton(enabled ? "Disable###agent_toggle" : "Enable###agent_toggle") && selected != nullptr)
    selected->isActive = selected->isActive == 1 ? 0 : 1;
  ImGui::EndDisabled();
  ImGui::EndGroup();
}

void DrawAccountListPage(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  ImGui::Spacing();
  ImGui::TextUnformatted(
      "The following user accounts can access the web interface to setup, check status of, and \nrespond to the "
      "alerts that are raised. Each account is granted a set of permissions that\ndetermines the actions that the "
      "user can perform. Sign-in with a network (Active Directory\nor LDAP) password is set up on the Directory "
      "sign-in tab.");
  ImGui::Spacing();
  static const char* const kTitles[] = {"User", "Sign-in Name", "Permission Tier"};
  static const int kWidths[] = {160, 160, 0};
  ListView("agentlist", 3, static_cast<int>(gui.accounts.entries.size()), AccountListCellText, &gui, kTitles, kWidths,
           &s.selectedRow, GuiFont(kFontBold), 520, 340);
  ImGui::SameLine(0, 8);
  bool openPopup = false;
  DrawAccountButtons(gui, &openPopup);
  if (AccountAt(gui.accounts, s.selectedRow) != nullptr &&
      IsLastActiveSignIn(gui.accounts, static_cast<size_t>(s.selectedRow))) {
    const float right = ImGui::GetCursorPosX() + 520;
    const char* note = "(last active sign-in)";
    ImGui::SetCursorPosX(right - ImGui::CalcTextSize(note).x);
    ImGui::TextDisabled("%s", note);
  }
  if (openPopup) {
    s.popupPendingTab = 1;
    ImGui::OpenPopup(kAccountPopup);
  }
  DrawAccountPopup(gui);
}

void DrawAccountEditPage(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  ImGui::Spacing();
  ImGui::TextWrapped(
      "A user is an individual member of the team that watches over the monitored systems. The\nsign-in name and "
      "password are used to sign in to the web interface.");
  ImGui::Spacing();
  const float column = ImGui::CalcTextSize("Sign-in Name: ").x + 20;
  AccountLabel("Sign-in Name: ", column);
  ImGui::SetNextItemWidth(220);
  UnderlinedInputText("##agent_un", s.userName, 120, 0, nullptr);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Full Name: ");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  UnderlinedInputText("##agent_dn", s.fullName, 200, 0, nullptr);
  ImGui::Spacing();
  AccountLabel("Email: ", column);
  ImGui::SetNextItemWidth(220);
  UnderlinedInputText("##agent_em", s.email, 200, 0, nullptr);
  ImGui::Spacing();
  AccountLabel("Password: ", column);
  ImGui::SetNextItemWidth(220);
  UnderlinedInputText("##agent_pw", s.password, 200, ImGuiInputTextFlags_Password, nullptr);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", AccountPasswordHint(s.edit));
  if (!s.edit.passwordHash.empty()) {
    ImGui::SetCursorPosX(column);
    ImGui::TextDisabled("an account without a password cannot sign in until one is set");
  }
}

const char* AccountPasswordHint(const AccountEntry& edited) {
  // Only an account that has a password keeps it when the field stays empty.
  return edited.passwordHash.empty() ? "required before this account can sign in"
                                     : "leave blank to keep the current password";
}

void DrawAccountTierPage(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  ImGui::Spacing();
  ImGui::TextWrapped(
      "An account is granted permissions through the administration tier assigned here. The tier\ndetermines the "
      "actions that the user is permitted to perform in the web interface.");
  ImGui::Spacing();
  ImGui::TextUnformatted("Tier: ");
  const struct {
    const char* label;
    const char* note;
  } tiers[] = {{"Junior admin##agent_tier_junior", "acknowledge and comment on incidents"},
               {"Mid-level admin##agent_tier_mid", "operate monitoring, clear incidents, edit alert rules"},
               {"Senior admin##agent_tier_senior", "full control, including credentials, deletions and settings"}};
  const float noteColumn = ImGui::CalcTextSize("Mid-level admin").x + 70;
  for (int i = 0; i < 3; ++i) {
    ImGui::SetCursorPosX(30);
    if (StyledRadioButton(tiers[i].label, &s.tierChoice, i)) s.tierChosen = true;
    ImGui::SameLine(noteColumn + 30);
    ImGui::TextDisabled("%s", tiers[i].note);
  }
  if (s.tierUnknown && !s.tierChosen) {
    ImGui::Spacing();
    ImGui::TextUnformatted(
        s.edit.isLdap == 1
            ? "No tier is stored for this directory account, so no option is selected: its\ntier comes from the group "
              "lists on the Directory sign-in tab (Junior when none\nmatch). Leave it unselected to keep using those "
              "lists; picking one here overrides them."
            : "No tier is stored for this account, so no option is selected. An account\nwith no tier counts as "
              "Senior; leaving it unselected keeps it that way.\nPick a tier here to record one explicitly.");
  }
}

bool SaveAccessAccountsDialog(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  s.message.clear();
  if (DirectorySettingsChanged(gui)) {
    std::string reason;
    if (ValidateDirectorySignInSettings(DirectorySettingsFromPage(gui), &reason) != 0) {
      s.message = "Save failed: " + reason + " Nothing was saved.";
      s.pendingTab = 2;
      return false;
    }
  }
  if (SaveAccessAccounts(gui, 1) == 0) {
    if (s.directory.saved) gui.notice = kDirectorySavedNotice;
    s.pendingTab = 1;
    return true;
  }
  if (s.directory.failed) {
    s.message = "Save failed: the directory sign-in settings could not be written to the database (" +
                s.directory.failReason +
                "); the account changes were saved. Check the connection and try again.";
    s.pendingTab = 2;
  } else {
    s.message = kAccountsSaveFailedText;
  }
  return false;
}

void DrawAccessAccounts(CNVGUI& gui) {
  nv_accounts_state_t& s = gui.accountsPage;
  const GuiTheme& theme = *GetTheme();
  if (SecondaryButton("Configure Access Accounts ...", ImVec2(220, 0))) {
    OpenAccountsDatabase(gui, 1);
    gui.notice.clear();
    s.message.clear();
    s.selectedRow = -1;
    ImGui::OpenPopup(kAccountsDialog);
  }
  const ImVec2 size = FitModalHeight(ImVec2(610, 800));
  if (!BeginModalDialog(kAccountsDialog, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings, size, 0,
                        theme))
    return;
  const int key = ModalKeyAction();
  if (ImGui::BeginTabBar("monitor_settings")) {
    const int pending = s.pendingTab;
    s.pendingTab = 0;
    if (ImGui::BeginTabItem("User Accounts", nullptr, pending == 1 ? ImGuiTabItemFlags_SetSelected : 0)) {
      DrawAccountListPage(gui);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Directory sign-in", nullptr, pending == 2 ? ImGuiTabItemFlags_SetSelected : 0)) {
      DrawDirectorySignInPage(gui);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  if (!s.message.empty()) {
    ImGui::SetCursorPosY(FooterTop(theme) - theme.FooterRuleGap * theme.Scale -
                         3 * ImGui::GetTextLineHeightWithSpacing());
    RedWrapped(s.message);
  }
  BeginDialogFooter(2, 0, theme);
  bool close = false;
  if (PrimaryButton("Save##save_or_next_general_settings", ImVec2(0, 0), theme) || key == 1) close = SaveAccessAccountsDialog(gui);
  FocusDefaultButton("Save##save_or_next_general_settings");
  SameLineButtonGap();
  if (SecondaryButton("Cancel##monitor_settings", ImVec2(0, 0)) || key == 2) {
    s.message.clear();
    s.pendingTab = 1;
    close = true;
  }
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
