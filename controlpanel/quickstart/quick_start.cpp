// The Quick Start wizard, its Finish and its completion report.
#include "controlpanel/quickstart/quick_start.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "controlpanel/accounts/access_accounts.h"
#include "controlpanel/accounts/account_store.h"
#include "controlpanel/firewall/firewall_checks.h"
#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/frame_pacing.h"
#include "controlpanel/manual.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/panel_helpers.h"
#include "controlpanel/quickstart/network_step.h"
#include "controlpanel/quickstart/wizard_decisions.h"
#include "controlpanel/service_control.h"
#include "controlpanel/service_status.h"
#include "controlpanel/settings/database_pages.h"
#include "controlpanel/settings/general_settings.h"
#include "controlpanel/widgets/fonts.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"
#include "service/config/config.h"

namespace {

constexpr char kQuickStartPopup[] = "Quick Start";
constexpr uint32_t kQsGrey = 0x5A5A5A, kQsGreen = 0x00783C, kQsDone = 0x1E6640, kQsAmber = 0x965C00, kQsRed = 0xBE2828;

std::string QsFormat(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

ImVec4 QsColour(uint32_t rgb) {
  return ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1);
}

void QsWipe(char* buffer, size_t size) {
  volatile char* v = buffer;
  while (size--) *v++ = 0;
}

void QsColouredWrapped(uint32_t rgb, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, QsColour(rgb));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void QsLabel(const char* text, float column) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(column);
}

// The web console's scheme and port of the pending settings.
void ConsoleSchemeAndPort(const CNVGUI& gui, const char** scheme, int* port) {
  const nv_general_settings_t& gs = gui.generalSettings;
  if (gs.httpsOn) {
    *scheme = "https";
    *port = gs.httpsPort;
  } else if (gs.httpOn) {
    *scheme = "http";
    *port = gs.httpPort;
  } else {
    *scheme = "https";
    *port = 8443;
  }
}

std::string ConsoleLink(const CNVGUI& gui) {
  const char* scheme = "https";
  int port = 8443;
  ConsoleSchemeAndPort(gui, &scheme, &port);
  return QsFormat("%s://127.0.0.1:%d/", scheme, port);
}

bool RestartNoteDue(const CNVGUI& gui, ServiceAction action, bool running) {
  return action != kActionStop && (running || action == kActionStart) &&
         QuickStartRestartFingerprint(gui) != gui.quickStart.restartAtOpening;
}

bool NetworkChecking(const CNVGUI& gui) {
  return gui.netCheck.jobRunning || !gui.quickStart.network.resultReady;
}

// Prepares the account step for the database step 1 names now.
void PrepareAccountStep(CNVGUI& gui) {
  nv_quickstart_state_t& q = gui.quickStart;
  const uint64_t current = QuickStartDatabaseFingerprint(gui);
  const int change = DatabaseSettingsChange(q.accountDbState, current, q.dbAtOpening, q.dbLastPrepared);
  if (change == 0) return;
  if (q.accountDbState != -1) {
    QsWipe(q.userName, sizeof q.userName);
    QsWipe(q.fullName, sizeof q.fullName);
    QsWipe(q.password, sizeof q.password);
  }
  q.dbLastPrepared = current;
  q.existingAccount = false;
  q.existingUid = 0;
  q.accountsExist = false;
  if (change == 2) {
    q.accountDbState = 2;
  } else {
    q.accountDbState = OpenAccountsDatabase(gui, 0) == 0 ? 1 : 0;
  }
  if (q.accountDbState == 1) {
    const int kind = AccountsKind(gui.accounts);
    if (kind == 2) q.accountsExist = true;
    if (kind == 1) {
      const AccountEntry& e = gui.accounts.entries[0];
      q.existingAccount = true;
      q.existingUid = e.uid;
      snprintf(q.userName, sizeof q.userName, "%s", e.userName.c_str());
      snprintf(q.fullName, sizeof q.fullName, "%s", e.displayName.c_str());
    }
  }
  if (!q.accountsExist && q.userName[0] == 0) snprintf(q.userName, sizeof q.userName, "admin");
  q.loadedUserName = q.userName;
  q.loadedFullName = q.fullName;
}

// Finish step 8: the account was not stored.
bool AccountNotStored(CNVGUI& gui, bool unreachable) {
  nv_quickstart_state_t& q = gui.quickStart;
  q.showAgain = true;
  gui.generalSettings.showQuickStart = true;
  SaveGeneralSettings(gui, false);
  if (q.message.empty())
    q.message = unreachable
                    ? "Settings were saved, but the sign-in account could not be stored because the\ndatabase was not "
                      "reachable. Use Configure Access Accounts once it is."
                    : "Settings were saved, but the sign-in account could not be stored (a duplicate\nsign-in name or "
                      "a database error). Use Configure Access Accounts to finish.";
  return false;
}

}  // namespace

std::string QuickStartPortStatus(const CNVGUI& gui, int i, uint32_t* rgb) {
  const nv_network_step_t& n = gui.quickStart.network;
  if (NetworkChecking(gui)) {
    *rgb = kQsGrey;
    return "Checking ...";
  }
  switch (n.result.verdict[i]) {
    case 1:
      *rgb = kQsGreen;
      if (n.result.allowRuleName[i][0] == 0) return "Allowed";
      return QsFormat("Allowed by rule \"%s\"%s", n.result.allowRuleName[i],
                      n.result.moreThanOneRule[i] ? " and others" : "");
    case 2:
      *rgb = kQsAmber;
      return n.addRules ? "No rule allows it - one will be added" : "No rule allows it";
    case kVerdictRestricted:
      // The administrator's restriction, kept unless the user widens it.
      *rgb = n.widenRestricted ? kQsAmber : kQsGreen;
      return QsFormat("Allowed %s%s", n.result.restriction[i],
                      n.widenRestricted ? " - Finish opens it to every source" : "");
    case 3: *rgb = kQsGrey; return "Firewall off - no rule needed";
    case 5: *rgb = kQsRed; return "Closed by a block rule";
    case 6: *rgb = kQsRed; return "All incoming blocked";
  }
  *rgb = kQsAmber;
  return "Cannot tell";
}

namespace {

void DrawNetworkStep(CNVGUI& gui, bool running) {
  nv_quickstart_state_t& q = gui.quickStart;
  nv_network_step_t& n = q.network;
  RefreshNetworkCheck(gui);
  const bool checking = NetworkChecking(gui);
  ImGui::TextWrapped(
      "The monitor service listens on these ports. If the firewall blocks them, other computers cannot reach the web "
      "console, and devices cannot send it syslog, traps or flows.");
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, ImVec4(0.95f, 0.95f, 0.95f, 1));
  ImGui::PushStyleColor(ImGuiCol_TableBorderLight, ImVec4(0.9f, 0.9f, 0.9f, 1));
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, ImVec4(0.98f, 0.98f, 0.98f, 1));
  if (ImGui::BeginTable("qs_ports", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
    ImGui::TableSetupColumn("Port", ImGuiTableColumnFlags_WidthFixed, 60);
    ImGui::TableSetupColumn("Protocol", ImGuiTableColumnFlags_WidthFixed, 70);
    ImGui::TableSetupColumn("Role", ImGuiTableColumnFlags_WidthFixed, 190);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    for (int i = 0; i < gui.netCheck.count; ++i) {
      const FirewallPortEntry& e = gui.netCheck.entries[i];
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::Text("%u", e.port);
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(FirewallProtocolName(e.protocol));
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(FirewallRoleName(e.role));
      ImGui::TableSetColumnIndex(3);
      uint32_t rgb = kQsGrey;
      const std::string status = QuickStartPortStatus(gui, i, &rgb);
      QsColouredWrapped(rgb, status);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleColor(3);
  ImGui::Spacing();
  ImGui::BeginDisabled(checking);
  if (SecondaryButton("Re-check##qs_net", ImVec2(100, 0))) {
    StartNetCheckJob(gui.netCheck);
    n.resultReady = false;
  }
  ImGui::EndDisabled();
  ImGui::SameLine(0, 10);
  if (SecondaryButton("Help##qs_net", ImVec2(80, 0))) OpenManual(0, "dcp-quick-start.html");
  ImGui::Spacing();
  const FirewallCheckResult& r = n.result;
  const uint32_t enabled = r.enabledProfiles;
  int closedCount = 0;
  const std::string closed = QuickStartPortList(gui, r.verdict, 5, &closedCount);
  if (checking) {
    QsColouredWrapped(kQsGrey, "Reading the firewall rules ...");
  } else if (AnyPortWithVerdict(gui, 4)) {
    QsColouredWrapped(kQsAmber, QsFormat("The firewall settings could not be read (%s), so the ports were not checked.",
                                       r.why[0] ? r.why : FirewallErrorText(r.error).c_str()));
  } else if (AnyPortWithVerdict(gui, 3)) {
    ImGui::TextWrapped("%s", QsFormat("No input chain drops incoming connections on %s. Another firewall, if one is "
                                      "installed, may still block these ports.",
                                      FirewallProfilePhrase(r.checkedProfiles, false).c_str())
                                 .c_str());
  } else if (AnyPortWithVerdict(gui, 6)) {
    QsColouredWrapped(kQsRed, QsFormat("The firewall drops every new incoming connection on %s before any rule that "
                                     "would allow a port.",
                                     FirewallProfilePhrase(r.blockAllProfiles, false).c_str()));
  } else if (closedCount > 0) {
    QsColouredWrapped(kQsRed, r.blockRuleName[0]
                                ? QsFormat("Block rule \"%s\" closes %s, and no accept rule can open it - remove it "
                                           "from the ruleset.",
                                           r.blockRuleName, closed.c_str())
                                : QsFormat("A block rule closes %s, and no accept rule can open it - remove it from "
                                           "the ruleset.",
                                           closed.c_str()));
  } else if (r.localPolicyModifyState == 1) {
    QsColouredWrapped(kQsAmber, FirewallManagerSentence(r));
  } else {
    ImGui::TextWrapped("%s", QsFormat("Checked on %s%s.", FirewallProfilePhrase(enabled, false).c_str(),
                                      enabled != r.checkedProfiles ? ", where the firewall is on" : "")
                                 .c_str());
  }
  ImGui::Spacing();
  const bool any2 = AnyPortWithVerdict(gui, 2);
  const bool anyRestricted = !checking && AnyPortWithVerdict(gui, kVerdictRestricted);
  ImGui::BeginDisabled(checking || !any2);
  StyledCheckbox("Add the missing inbound firewall rules##qs_netfw", &n.addRules);
  ImGui::EndDisabled();
  const char* fwNote = "No firewall rules are needed - the rules allow every port.";
  if (checking || any2)
    fwNote = "Adds an accept rule on each port that no rule allows, in every input chain that drops it.";
  else if (AnyPortWithVerdict(gui, 4))
    fwNote = "Firewall rules cannot be added because the firewall settings could not be read.";
  else if (AnyPortWithVerdict(gui, 3))
    fwNote = "No rules are needed while the firewall is off - run Quick Start again if you turn it on.";
  else if (closedCount > 0 || AnyPortWithVerdict(gui, 6))
    fwNote = "No rule is offered - an allow rule cannot open a port that is closed as described above.";
  else if (anyRestricted)
    fwNote = "No port lacks a rule - the ports your rules restrict are kept as they are.";
  MutedWrappedText(fwNote);
  if (anyRestricted) {
    // Widening a restriction the administrator set is a choice of its own,
    // never the default.
    int restrictedCount = 0;
    const std::string restricted = QuickStartPortList(gui, r.verdict, kVerdictRestricted, &restrictedCount);
    StyledCheckbox(restrictedCount == 1 ? "Also open the restricted port to every source##qs_netwiden"
                                        : "Also open the restricted ports to every source##qs_netwiden",
                   &n.widenRestricted);
    QsColouredWrapped(n.widenRestricted ? kQsAmber : kQsGrey,
                      QsFormat("Your rules restrict %s as the table says. An accept added for %s widens that: "
                               "every source and interface then gets through, on IPv4 and IPv6, without a rate "
                               "limit.",
                               restricted.c_str(), restrictedCount == 1 ? "it" : "them"));
  }
  const bool restart = n.serviceState == kServiceRunning || (n.serviceState < 0 && running);
  ImGui::BeginDisabled(checking || n.installed == 0);
  StyledCheckbox(restart ? "Restart the Norvane Monitor service###qs_netsvc" : "Start the Norvane Monitor service###qs_netsvc",
                 &n.startService);
  ImGui::EndDisabled();
  MutedWrappedText(n.installed == 0 ? "The Norvane Monitor service is not installed, so it cannot be started from here."
                   : restart        ? "It is running with the previous settings - the restart applies the new ones."
                                    : "Starts the service once your settings are saved. Its start type is not changed.");
}

void DrawDatabaseStep(CNVGUI& gui) {
  nv_database_fields_t& db = gui.generalSettings.db;
  ImGui::TextUnformatted(
      "Monitoring configuration is kept in a relational database. The default SQLite\noption stores everything in a "
      "local file and sets itself up automatically -\nthere is nothing to do. Choose MySQL or MS SQL only if your "
      "organization\nprefers a central database server.");
  ImGui::Spacing();
  StyledRadioButton("SQLite (local file) - recommended, no setup needed", &db.type, 1);
  StyledRadioButton("MySQL Server", &db.type, 2);
  StyledRadioButton("MS SQL Server", &db.type, 3);
  ImGui::Spacing();
  if (db.type != 2 && db.type != 3) {
    DrawSuccessIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted("Nothing to set up - the database file is created automatically.");
    return;
  }
  if (!db.address[0] && !db.user[0] && !db.password[0] && !db.name[0]) db.port = db.type == 3 ? 1433 : 3306;
  const float column = ImGui::CalcTextSize("Database name: ").x + 30;
  QsLabel("Server address: ", column);
  ImGui::SetNextItemWidth(240);
  if (UnderlinedInputText("##qs_db_ip", db.address, sizeof db.address, 0, nullptr)) db.keepStored &= ~0x001u;
  ImGui::SetCursorPosX(column);
  ImGui::BeginGroup();
  DrawDatabaseAddressNotes(db, ImGui::GetContentRegionMax().x - ThemeScaled(16));
  ImGui::EndGroup();
  QsLabel("Port: ", column);
  SpinInputInt("##qs_db_port", &db.port, 1, 65535, 90, 0);
  QsLabel("Username: ", column);
  ImGui::SetNextItemWidth(240);
  if (UnderlinedInputText("##qs_db_user", db.user, sizeof db.user, 0, nullptr)) db.keepStored &= ~0x002u;
  QsLabel("Password: ", column);
  ImGui::SetNextItemWidth(240);
  if (UnderlinedInputText("##qs_db_pass", db.password, sizeof db.password, ImGuiInputTextFlags_Password, nullptr))
    db.keepStored &= ~0x004u;
  QsLabel("Database name: ", column);
  ImGui::SetNextItemWidth(240);
  if (UnderlinedInputText("##qs_db_name", db.name, sizeof db.name, 0, nullptr)) db.keepStored &= ~0x008u;
  ImGui::Spacing();
  DrawDatabaseTestPage(gui, db, 1);
}

void DrawWebStep(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  ImGui::TextUnformatted(
      "The monitoring console is used from a web browser. The secure HTTPS option is\nenabled by default, and a "
      "certificate is generated automatically the first time\nthe service starts - so this step also needs nothing "
      "changed. A custom\ncertificate can be installed later under General Settings > WWW Interface Setup.");
  ImGui::Spacing();
  // Both port fields in one column, whatever the labels' widths.
  const float portColumn = ImGui::GetCursorPosX() + ThemeScaled(320);
  StyledCheckbox("Serve the console over HTTPS   on port ", &gs.httpsOn);
  ImGui::SameLine(portColumn);
  ImGui::BeginDisabled(!gs.httpsOn);
  SpinInputInt("##qs_https_port", &gs.httpsPort, 1, 65535, 90, 0);
  ImGui::EndDisabled();
  StyledCheckbox("Also allow plain HTTP          on port ", &gs.httpOn);
  ImGui::SameLine(portColumn);
  ImGui::BeginDisabled(!gs.httpOn);
  SpinInputInt("##qs_http_port", &gs.httpPort, 1, 65535, 90, 0);
  ImGui::EndDisabled();
  MutedWrappedText("plain HTTP is only advisable on isolated management networks");
  ImGui::Spacing();
  if (gs.httpsOn || gs.httpOn) {
    DrawSuccessIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted("The console will be reachable from this server and the network.");
  } else {
    DrawInfoIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted(
        "With both disabled the service still starts HTTPS on port 8443, so the\nweb console is never unreachable.");
  }
  ImGui::Spacing();
  QsLabel("Remote probe gateway port: ", 0);
  ImGui::SameLine();
  SpinInputInt("##qs_probegw_port", &gs.probePort, 0, 65535, 90, 0);
  ImGui::TextWrapped("Remote probes dial this port on this server (TCP, mutual TLS). 0 = off.");
  MutedWrappedText(
      "The Network and start step and a General Settings Save that changes it offer the firewall rule for it.");
  std::string problem;
  if (ValidateProbeGatewayPort(gui, &problem) != 0) QsColouredWrapped(kQsRed, problem);
}

void DrawAccountStep(CNVGUI& gui) {
  nv_quickstart_state_t& q = gui.quickStart;
  if (q.accountsExist) {
    ImGui::TextUnformatted(QsFormat("%s\nThis page leaves them as they are, so this step needs nothing from you.",
                                    "Accounts already exist; manage them under Configure Access Accounts.")
                               .c_str());
  } else if (q.existingAccount) {
    ImGui::TextUnformatted(
        "This is the account used to sign in to the web console. An account already\nexists - you can update its "
        "sign-in name here, and set a new password (leave\nthe password blank to keep the current one).");
  } else {
    ImGui::TextUnformatted(
        "This is the one step that needs you: no sign-in account exists yet, and the\nweb console cannot be used "
        "without one. Choose a sign-in name and password\nfor the administrator account (it is stored in the "
        "database from step 1).");
  }
  ImGui::Spacing();
  const float column = ImGui::CalcTextSize("Sign-in name: ").x + 30;
  ImGui::BeginDisabled(q.accountsExist);
  QsLabel("Sign-in name: ", column);
  ImGui::SetNextItemWidth(240);
  UnderlinedInputText("##qs_acct_user", q.userName, 120, 0, nullptr);
  QsLabel("Full name: ", column);
  ImGui::SetNextItemWidth(240);
  UnderlinedInputText("##qs_acct_full", q.fullName, 200, 0, nullptr);
  ImGui::SetCursorPosX(column);
  ImGui::TextDisabled("optional - shown in the console instead of the sign-in name");
  QsLabel("Password: ", column);
  ImGui::SetNextItemWidth(240);
  UnderlinedInputText("##qs_acct_pass", q.password, 200, ImGuiInputTextFlags_Password, nullptr);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", q.accountsExist      ? "not used - the existing accounts are kept"
                            : q.existingAccount ? "leave blank to keep the current password"
                                                : "required before anyone can sign in");
  ImGui::EndDisabled();
  ImGui::Spacing();
  if (q.accountDbState == 0 || q.accountDbState == 2) {
    DrawInfoIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted(q.accountDbState == 0
                               ? "The database was not reachable just now - the account will be saved\nagainst the "
                                 "database configured in step 1 when you click Finish."
                               : "Step 1 now names a different database. It is checked when you click Finish:\nthe "
                                 "account is created there, unless that database already has accounts.");
  }
}

// The review's rows: a label and its value.
std::vector<std::pair<std::string, std::string>> ReviewRows(const CNVGUI& gui, bool running) {
  const nv_quickstart_state_t& q = gui.quickStart;
  const nv_network_step_t& n = q.network;
  const int type = gui.generalSettings.db.type;
  const char* database = type == 2 ? "MySQL Server" : type == 3 ? "MS SQL Server" : "SQLite local file (automatic)";
  const char* scheme = "https";
  int port = 8443;
  ConsoleSchemeAndPort(gui, &scheme, &port);
  const char* admin;
  if (q.accountsExist)
    admin = "existing accounts unchanged - see Configure Access Accounts";
  else if (q.existingAccount)
    admin = q.password[0] || q.loadedUserName != q.userName || q.loadedFullName != q.fullName ? "will be updated"
                                                                                              : "unchanged";
  else
    admin = q.password[0] ? "will be created" : "NOT set up yet (Configure Access Accounts later)";
  const char* firewall;
  const bool restricted = AnyPortWithVerdict(gui, kVerdictRestricted);
  const bool widen = restricted && n.widenRestricted;
  if (!n.resultReady)
    firewall = "firewall not checked yet";
  else if (CountPortsWithVerdict(gui, 2) == 0 && !widen)
    firewall = AnyPortWithVerdict(gui, 4) ? "firewall not checked"
               : restricted               ? "no firewall rules needed, restricted ports kept"
                                          : "no firewall rules needed";
  else if (widen)
    firewall = n.addRules && CountPortsWithVerdict(gui, 2) > 0 ? "firewall rules added, restricted ports widened"
                                                                : "restricted ports widened to every source";
  else
    firewall = n.addRules ? (restricted ? "firewall rules added, restricted ports kept" : "firewall rules added")
                          : "no firewall rules added";
  const bool isRunning = n.serviceState == kServiceRunning || (n.serviceState < 0 && running);
  const char* service = n.installed == 0    ? "service not installed"
                        : !n.startService ? "service left as it is"
                        : isRunning       ? "service restarted"
                                          : "service started";
  return {{"Database:", database},
          {"Web console:", QsFormat("%s on port %d", scheme, port)},
          {"Administrator:", QsFormat("%s  (%s)", q.userName[0] ? q.userName : "-", admin)},
          {"Network and start:", QsFormat("%s; %s", firewall, service)}};
}

void DrawReviewStep(CNVGUI& gui, ServiceAction action, bool running) {
  nv_quickstart_state_t& q = gui.quickStart;
  ImGui::TextUnformatted("Clicking Finish saves this setup:");
  ImGui::Spacing();
  // Labels and values in two columns: the font is proportional, so the
  // values line up only at a column of their own.
  const auto rows = ReviewRows(gui, running);
  const float indent = ImGui::GetCursorPosX() + ThemeScaled(16);
  float labels = 0;
  for (const auto& row : rows) labels = std::max(labels, ImGui::CalcTextSize(row.first.c_str()).x);
  const float column = indent + labels + ThemeScaled(16);
  for (const auto& row : rows) {
    ImGui::SetCursorPosX(indent);
    ImGui::TextUnformatted(row.first.c_str());
    ImGui::SameLine(column);
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x);
    ImGui::TextUnformatted(row.second.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Spacing();
  if (RestartNoteDue(gui, action, running)) {
    DrawInfoIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted(q.network.startService && q.network.installed != 0
                               ? "The service is running; Finish restarts it to apply these settings."
                               : "The service is running; restart it to apply these settings.");
  }
  ImGui::TextUnformatted("Where to go next, once the monitoring service is running:");
  ImGui::TextUnformatted("    Open the web console at ");
  ImGui::SameLine(0, 0);
  const std::string link = ConsoleLink(gui);
  UrlLink(link.c_str(), link.c_str());
  ImGui::TextUnformatted(
      "    Its dashboard offers a network discovery scan on first sign-in, and the\n    Devices, Reports, Alerts and "
      "Probes pages introduce the rest as you go.");
  ImGui::Spacing();
  StyledCheckbox("Show this Quick Start again the next time the control panel opens", &q.showAgain);
  const char* note = StartModeNote(q.startType);
  if (note != nullptr && note[0]) {
    DrawInfoIcon(ThemeScaled(20), ThemeScaled(20));
    ImGui::TextUnformatted(note);
  }
  if (!q.message.empty()) {
    ImGui::Spacing();
    DrawErrorIcon(ThemeScaled(20), ThemeScaled(20));
    QsColouredWrapped(kQsRed, q.message);
  }
}

void DrawCompletionStep(CNVGUI& gui, ServiceAction action, ServiceOutcome outcome, bool running) {
  bool allGood = true;
  const std::vector<nv_report_line_t> lines = QuickStartReport(gui, action, outcome, running, &allGood);
  std::vector<uint32_t> colours;
  std::vector<std::string> texts;
  for (const nv_report_line_t& l : lines) {
    colours.push_back(l.rgb);
    texts.push_back(l.text);
  }
  DrawResultPanel(colours.data(), texts.data(), static_cast<int>(lines.size()), allGood);
  ImGui::Spacing();
  ImGui::TextUnformatted("Open the web console at ");
  ImGui::SameLine(0, 0);
  const std::string link = ConsoleLink(gui);
  UrlLink(link.c_str(), link.c_str());
}

void DrawHeader(const CNVGUI& gui) {
  const int step = gui.quickStart.step;
  static const char* const kTitles[] = {"Set up your monitor", "Database", "Web interface", "Administrator account",
                                        "Network and start",   "Ready to go", "Setup complete"};
  PushFontAtLoadedSize(GuiFont(kFontLarge));
  ImGui::TextUnformatted(kTitles[std::clamp(step, 0, 6)]);
  ImGui::PopFont();
  std::string counter = step == 0   ? QsFormat("%d setup steps", 4)
                        : step <= 4 ? QsFormat("Step %d of %d", step, 4)
                        : step == 5 ? "Review and finish"
                                    : "Setup complete";
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(counter.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", counter.c_str());
  // The four-segment bar.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float gap = 6, segment = (width - 3 * gap) / 4, height = 4;
  const nv_rgba_t& a = GetTheme()->AccentColor;
  const ImVec4 accent(a.r, a.g, a.b, 1), half((a.r + 1) / 2, (a.g + 1) / 2, (a.b + 1) / 2, 1);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < 4; ++i) {
    ImVec4 c = QsColour(0xDCE4ED);
    if (step >= 5) c = QsColour(0x308254);
    else if (step >= 1 && i + 1 < step) c = accent;
    else if (step >= 1 && i + 1 == step) c = half;
    const float x = at.x + i * (segment + gap);
    draw->AddRectFilled(ImVec2(x, at.y), ImVec2(x + segment, at.y + height), ImGui::GetColorU32(c), 2);
  }
  ImGui::Dummy(ImVec2(width, height + 6));
}

// The key guard of an automatic opening: true when a key closed the wizard.
bool KeyGuardClosed(CNVGUI& gui) {
  nv_quickstart_state_t& q = gui.quickStart;
  if (q.guardFrames < 0) return false;
  ImGuiIO& io = ImGui::GetIO();
  bool pressed = false;
  for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k)
    if (io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f) pressed = true;
  if (pressed && (q.guardFrames < 9 || q.guardSeconds < 0.5)) {
    DiscardGeneralSettings(gui);
    QuickStartClose(gui, false);
    q.autoState = 1;
    q.countdown = 1.5;
    return true;
  }
  ++q.guardFrames;
  q.guardSeconds += io.DeltaTime;
  if (q.guardFrames >= 9 && q.guardSeconds >= 0.5) q.guardFrames = -1;
  return false;
}

}  // namespace

std::string QuickStartPortList(const CNVGUI& gui, const int32_t* verdicts, int verdict, int* outCount) {
  std::vector<std::string> items;
  for (int i = 0; i < gui.netCheck.count; ++i) {
    if (verdicts != nullptr && verdicts[i] != verdict) continue;
    const FirewallPortEntry& e = gui.netCheck.entries[i];
    items.push_back(QsFormat("%s %u", FirewallProtocolName(e.protocol), e.port));
  }
  if (outCount != nullptr) *outCount = static_cast<int>(items.size());
  if (items.empty()) return "no port";
  const size_t shown = items.size() >= 5 ? 3 : items.size();
  std::string out;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += (i + 1 == shown && shown == items.size()) ? " and " : ", ";
    out += items[i];
  }
  if (shown < items.size()) out += QsFormat(" and %d more", static_cast<int>(items.size() - shown));
  return out;
}

bool AnyPortWithVerdict(const CNVGUI& gui, int verdict) { return CountPortsWithVerdict(gui, verdict) > 0; }

int AccountsKind(const AccountList& list) {
  if (list.entries.empty()) return 0;
  if (list.entries.size() == 1) {
    const AccountEntry& e = list.entries[0];
    const int tier = TierIndexFromName(e.tier.c_str());
    if (e.isLdap != 1 && (tier == 2 || tier == -1)) return 1;
  }
  return 2;
}

void DrawResultPanel(const uint32_t* colours, const std::string* texts, int count, bool allGood) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float wrap = width - 24;
  float height = 24;
  for (int i = 0; i < count; ++i)
    height += ImGui::CalcTextSize(texts[i].c_str(), nullptr, false, wrap).y + ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + height),
                                            ImGui::GetColorU32(QsColour(allGood ? 0xEBF6EF : 0xEDF4FC)), 6);
  const float left = ImGui::GetCursorPosX();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 12);
  for (int i = 0; i < count; ++i) {
    ImGui::SetCursorPosX(left + 12);
    ImGui::PushStyleColor(ImGuiCol_Text, QsColour(colours[i]));
    ImGui::PushTextWrapPos(left + 12 + wrap);
    ImGui::TextUnformatted(texts[i].c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

uint64_t QuickStartDatabaseFingerprint(const CNVGUI& gui) {
  const nv_database_fields_t& db = gui.generalSettings.db;
  const int type = db.type == 2 ? 1 : db.type == 3 ? 2 : 0;
  return DatabaseSettingsFingerprint(type, db.address, db.port, db.user, db.password, db.name);
}

uint64_t QuickStartRestartFingerprint(const CNVGUI& gui) {
  const nv_general_settings_t& gs = gui.generalSettings;
  const uint64_t h = ListenSettingsFingerprint(gs.httpsOn, gs.httpsPort, QuickStartDatabaseFingerprint(gui), gs.httpOn,
                                               gs.httpPort);
  return FingerprintInt(gs.probePort, h);
}

void QuickStartOpen(CNVGUI& gui, bool automatic) {
  nv_quickstart_state_t& q = gui.quickStart;
  const bool wasPending = q.autoState == 1;
  LoadSettingsIntoDialog(gui);
  ResetNetworkStep(gui);
  q.step = 0;
  q.showAgain = !automatic && !wasPending && gui.Config() != nullptr && gui.Config()->showquickstart != 0;
  QsWipe(q.userName, sizeof q.userName);
  QsWipe(q.fullName, sizeof q.fullName);
  QsWipe(q.password, sizeof q.password);
  q.loadedUserName.clear();
  q.loadedFullName.clear();
  q.existingAccount = false;
  q.existingUid = 0;
  q.accountsExist = false;
  q.message.clear();
  q.accountDbState = -1;
  q.startType = ServiceStartType();
  q.guardFrames = automatic ? 0 : -1;
  q.guardSeconds = 0;
  q.automatic = automatic;
  q.dbAtOpening = q.dbLastPrepared = QuickStartDatabaseFingerprint(gui);
  q.restartAtOpening = QuickStartRestartFingerprint(gui);
  q.saveWarned = false;
  q.autoState = 2;
  q.open = true;
}

bool QuickStartNext(CNVGUI& gui) {
  nv_quickstart_state_t& q = gui.quickStart;
  if (q.step >= 5) return false;
  if (q.step == 2) {
    std::string problem;
    if (ValidateProbeGatewayPort(gui, &problem) != 0) return false;
  }
  ++q.step;
  if (q.step == 3) PrepareAccountStep(gui);
  if (q.step == 4) {
    RefreshNetworkCheck(gui);
    if (!gui.netCheck.jobRunning) {
      StartNetCheckJob(gui.netCheck);
      q.network.resultReady = false;
    }
  }
  return true;
}

bool QuickStartFinish(CNVGUI& gui, bool running, ServiceAction* action, ServiceOutcome* outcome) {
  nv_quickstart_state_t& q = gui.quickStart;
  q.message.clear();
  bool mustWrite = false;
  if (!q.accountsExist)
    mustWrite = q.password[0] != 0 ||
                (q.existingAccount && (q.loadedUserName != q.userName || q.loadedFullName != q.fullName));
  if (mustWrite && q.userName[0] == 0) {
    q.message = "Enter a sign-in name for the administrator account (Back to step 3).";
    return false;
  }
  std::string problem;
  if (ValidateProbeGatewayPort(gui, &problem) != 0) {
    q.message = problem + " (Back to step 2.)";
    return false;
  }
  gui.generalSettings.showQuickStart = q.showAgain;
  const int saved = SaveGeneralSettings(gui, false);
  if (saved == 3) {
    q.message =
        "The settings were NOT saved (see the message), so nothing else was done:\nno firewall rule was added and the "
        "service was not started. Finish tries again.";
    return false;
  }
  q.saveWarned = saved == 1;
  q.dbAtOpening = QuickStartDatabaseFingerprint(gui);
  if (mustWrite) {
    if (OpenAccountsDatabase(gui, 0) != 0) return AccountNotStored(gui, true);
    if (KeepExistingAccounts(AccountsKind(gui.accounts), q.accountDbState) == 1) {
      q.existingAccount = false;
      q.existingUid = 0;
      q.accountDbState = 1;
      q.accountsExist = true;
      q.dbLastPrepared = QuickStartDatabaseFingerprint(gui);
      QsWipe(q.userName, sizeof q.userName);
      QsWipe(q.fullName, sizeof q.fullName);
      QsWipe(q.password, sizeof q.password);
      q.loadedUserName.clear();
      q.loadedFullName.clear();
      q.message =
          "Settings were saved. This database already has accounts, so none was changed;\nmanage them under "
          "Configure Access Accounts. Click Finish to close.";
      return false;
    }
    const AccountEntry* target = nullptr;
    if (q.existingAccount && q.loadedUserName == q.userName) target = FindAccountById(gui.accounts, q.existingUid);
    if (target == nullptr)
      for (const AccountEntry& e : gui.accounts.entries)
        if (e.userName == q.userName) target = &e;
    if (target == nullptr && q.password[0] == 0) {
      q.message = "That account no longer exists. Set a password on step 3 to create it.";
      return AccountNotStored(gui, false);
    }
    BeginAccountEdit(gui, target);
    nv_accounts_state_t& a = gui.accountsPage;
    snprintf(a.userName, sizeof a.userName, "%s", q.userName);
    snprintf(a.fullName, sizeof a.fullName, "%s", q.fullName);
    snprintf(a.password, sizeof a.password, "%s", q.password);
    if (target == nullptr) {
      a.tierChoice = 2;
      a.tierChosen = true;
    }
    if (CommitAccountEdit(gui) != 0) {
      q.message = a.popupMessage;
      return AccountNotStored(gui, false);
    }
    if (SaveAccessAccounts(gui, 0) != 0) return AccountNotStored(gui, false);
  }
  QsWipe(q.password, sizeof q.password);
  FinishNetworkStep(gui, running, action, outcome);
  q.step = 6;
  return true;
}

std::vector<nv_report_line_t> QuickStartReport(const CNVGUI& gui, ServiceAction action, ServiceOutcome outcome,
                                               bool running, bool* allGood) {
  const nv_quickstart_state_t& q = gui.quickStart;
  const nv_network_step_t& n = q.network;
  const nv_netcheck_state_t& check = gui.netCheck;
  std::vector<nv_report_line_t> lines;
  bool good = !q.saveWarned;
  auto add = [&](const std::string& text, uint32_t rgb) {
    if (lines.size() >= 10) return;
    lines.push_back({text.substr(0, 255), rgb});
    if (rgb == kQsAmber || rgb == kQsRed) good = false;
  };
  add(q.saveWarned ? "Your settings were saved, but a password could not be stored - see the message."
                   : "Your settings were saved.",
      q.saveWarned ? kQsAmber : kQsDone);
  const int32_t* v = n.result.verdict;
  int count = 0;
  auto ports = [&](int verdict) { return QuickStartPortList(gui, v, verdict, &count); };
  if (!n.resultReady || AnyPortWithVerdict(gui, 4)) {
    add(QsFormat("Firewall: not checked - %s may be blocked.", QuickStartPortList(gui, nullptr, 0, nullptr).c_str()),
        kQsAmber);
  } else if (AnyPortWithVerdict(gui, 3)) {
    add("Firewall: off for the active network - no rules were needed.", kQsDone);
  } else {
    std::string list = ports(6);
    if (count > 0)
      add(QsFormat("Firewall: %s %s closed - all incoming connections are blocked.", list.c_str(),
                   count == 1 ? "is" : "are"),
          kQsRed);
    list = ports(5);
    if (count > 0)
      add(QsFormat("Firewall: %s %s closed by a block rule.", list.c_str(), count == 1 ? "is" : "are"), kQsRed);
    // Ports whose rule was not attempted: missing ones as chosen, restricted
    // ones kept as the administrator's rules have them.
    int32_t skipped[kFirewallMaxPorts] = {}, kept[kFirewallMaxPorts] = {};
    for (int i = 0; i < check.count; ++i) {
      skipped[i] = v[i] == 2 && n.ruleResult[i] == 0 ? 1 : 0;
      kept[i] = v[i] == kVerdictRestricted && n.ruleResult[i] == 0 ? 1 : 0;
    }
    list = QuickStartPortList(gui, skipped, 1, &count);
    if (count > 0)
      add(QsFormat("Firewall: no rules were added, as you chose. %s may be blocked.", list.c_str()), kQsAmber);
    list = QuickStartPortList(gui, kept, 1, &count);
    if (count > 0)
      add(QsFormat("Firewall: %s kept as your rules restrict %s - no rule was added over that.", list.c_str(),
                   count == 1 ? "it" : "them"),
          kQsDone);
    if (n.rulesAttempted) {
      int32_t added[kFirewallMaxPorts] = {}, widened[kFirewallMaxPorts] = {};
      for (int i = 0; i < check.count; ++i) {
        added[i] = v[i] == 2 && n.ruleResult[i] == 1 ? 1 : 0;
        widened[i] = v[i] == kVerdictRestricted && n.ruleResult[i] == 1 ? 1 : 0;
      }
      int addedCount = 0, widenedCount = 0;
      const std::string addedList = QuickStartPortList(gui, added, 1, &addedCount);
      const std::string widenedList = QuickStartPortList(gui, widened, 1, &widenedCount);
      if (addedCount + widenedCount > 0 && n.result.localPolicyModifyState == 1) {
        add("Firewall: " + FirewallManagerSentence(n.result), kQsAmber);
      } else {
        if (addedCount > 0)
          add(QsFormat("Firewall: inbound rule%s added for %s.", addedCount == 1 ? "" : "s", addedList.c_str()),
              kQsDone);
        if (widenedCount > 0)
          add(QsFormat("Firewall: %s opened to every source, as you chose - the restriction of your rules no "
                       "longer limits %s.",
                       widenedList.c_str(), widenedCount == 1 ? "it" : "them"),
              kQsDone);
      }
      for (int i = 0; i < check.count; ++i) {
        if (v[i] != 2 && v[i] != kVerdictRestricted) continue;
        const FirewallPortEntry& e = check.entries[i];
        if (n.ruleResult[i] == 2)
          add(QsFormat("Firewall: %s %u - the Norvane Monitor rule for this port exists but does not open it%s.",
                       FirewallProtocolName(e.protocol), e.port,
                       v[i] == kVerdictRestricted ? " to every source" : ""),
              kQsAmber);
        if (n.ruleResult[i] == 3)
          add(QsFormat("Firewall: %s %u - rule not added: %s.", FirewallProtocolName(e.protocol), e.port,
                       FirewallAddErrorText(n.ruleError[i], &e, n.result.manager).c_str()),
              kQsRed);
      }
    }
    list = ports(1);
    if (count > 0)
      add(QsFormat("Firewall: %s %s already allowed%s.", list.c_str(), count == 1 ? "is" : "are",
                   count == check.count ? " - no rules were needed" : ""),
          kQsDone);
  }
  const nv_service_status_t& s = gui.service;
  std::string service;
  uint32_t rgb = kQsRed;
  switch (n.restartKind) {
    case 0:
      service = n.wasRunning ? "Service: not restarted, as you chose - it keeps the previous settings until it restarts."
                             : "Service: not started, as you chose - use Start Server when ready.";
      rgb = kQsAmber;
      break;
    case 3: service = "Service: the stop request failed - use the main window to restart it."; break;
    case 4:
      service = "Service: the Norvane Monitor service is not installed, so it was not started.";
      rgb = kQsAmber;
      break;
    case 5: service = "Service: its state could not be read, so it was not started."; break;
    case 6:
      service = "Service: it was already starting - restart it to apply the new settings.";
      rgb = kQsAmber;
      break;
    default:
      if (s.restartPending) {
        service = n.restartKind == 2 ? "Service: restarting - keep this control panel open until it is running."
                                     : "Service: starting - keep this control panel open until it is running.";
        rgb = kQsGrey;
      } else if (action == kActionStart) {
        service = "Service: starting ...";
        rgb = kQsGrey;
      } else if (outcome == kOutcomeStillStarting) {
        service = QsFormat("Service: still starting after %d s - see the log.", static_cast<int>(s.waitedSeconds));
        rgb = kQsAmber;
      } else if (outcome == kOutcomeRefused) {
        service = "Service: " + s.refusalText + ".";
      } else if (outcome == kOutcomeStopFailed) {
        service = "Service: could not be stopped, so it was not restarted.";
      } else if (!running) {
        if (s.restartTimedOut)
          service = s.restartLastState == -1 ? "Service: its state could not be read, so it was not started."
                                             : "Service: did not finish stopping, so it was not started again.";
        else if (s.stopReason.empty())
          service = outcome == kOutcomeStartFailed ? "Service: could not be started - check the log for details."
                                                   : "Service: stopped after starting - check the log for details.";
        else
          service = "Service: stopped - " + s.stopReason + ".";
      } else {
        service = "Service: running with the new settings.";
        rgb = kQsDone;
      }
  }
  lines.push_back({service.substr(0, 255), rgb});
  if (rgb == kQsAmber || rgb == kQsRed) good = false;
  if (allGood != nullptr) *allGood = good;
  return lines;
}

bool QuickStartAutoOpenStep(CNVGUI& gui, bool decided, bool busy, double frameSeconds) {
  nv_quickstart_state_t& q = gui.quickStart;
  const CNVConfig* c = gui.Config();
  if (q.autoState == 0) {
    if (c != nullptr && c->showquickstart != 0) {
      q.autoState = 1;
      q.countdown = 4.0;
    } else {
      q.autoState = 2;
    }
  }
  if (decided) q.autoState = 2;
  if (q.autoState != 1) return false;
  if (c == nullptr || c->showquickstart == 0) {
    q.autoState = 2;
    return false;
  }
  // The loop draws at full rate while the countdown runs, so that it keeps
  // time instead of drawing one frame per idle pass; a frame after a stall
  // counts at most a quarter second.
  KeepDrawingFor(0.3);
  if (busy) {
    q.countdown = std::max(q.countdown, 1.5);
    return false;
  }
  q.countdown -= std::min(frameSeconds, 0.25);
  return q.countdown <= 0;
}

void QuickStartClose(CNVGUI& gui, bool discard) {
  nv_quickstart_state_t& q = gui.quickStart;
  if (discard) DiscardGeneralSettings(gui);
  QsWipe(q.password, sizeof q.password);
  q.step = 0;
  q.open = false;
}

void DrawQuickStart(CNVGUI& gui, CNVConfig* config, bool openRequest, bool manualOpened, ServiceAction& action,
                    ServiceOutcome& outcome, bool running) {
  nv_quickstart_state_t& q = gui.quickStart;
  const GuiTheme& theme = *GetTheme();
  const bool anyPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  if (!q.open) {
    const ImGuiIO& io = ImGui::GetIO();
    bool keyHeld = false, buttonHeld = false;
    for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) keyHeld = keyHeld || io.KeysDown[k];
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) buttonHeld = buttonHeld || io.MouseDown[b];
    // The user is at work while the pointer moves, a key or button is held
    // or the wheel turns; where a resting pointer rests (on a button, over
    // a link, outside the window) says nothing about that.
    const bool busy = io.MouseDelta.x != 0 || io.MouseDelta.y != 0 || io.MouseWheel != 0 || io.MouseWheelH != 0 ||
                      keyHeld || buttonHeld || ImGui::IsAnyItemActive() || anyPopup || action != kActionNone;
    const bool decided = openRequest || manualOpened || ImGui::IsPopupOpen("Access Account Settings");
    const bool automatic = QuickStartAutoOpenStep(gui, decided, busy, io.DeltaTime);
    if ((openRequest || automatic) && config != nullptr && !anyPopup) {
      QuickStartOpen(gui, automatic);
      ImGui::OpenPopup(kQuickStartPopup);
    }
  }
  if (!q.open) return;
  const bool noteDue = RestartNoteDue(gui, action, running);
  CollectNetworkCheckResult(gui);
  const ImVec2 size = FitModalHeight(ImVec2(760, 580));
  if (!BeginModalDialog(kQuickStartPopup,
                        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar,
                        size, 0.75f, theme)) {
    if (!ImGui::IsPopupOpen(kQuickStartPopup)) QuickStartClose(gui, false);
    return;
  }
  const bool guardClosed = KeyGuardClosed(gui);
  if (guardClosed) {
    ImGui::CloseCurrentPopup();
    EndAnimatedModal();
    return;
  }
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  const bool above = g.OpenPopupStack.Size > g.BeginPopupStack.Size;
  const bool focused = g.NavWindow != nullptr && ImGui::IsWindowChildOf(g.NavWindow, ImGui::GetCurrentWindow(), true);
  int key = 0;
  if (!above && focused)
    key = WizardKeyAction(ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                              ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false),
                          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false),
                          ImGui::IsAnyItemActive(), io.NavActive && !g.NavDisableHighlight);
  DrawHeader(gui);
  const float footer = FooterTop(theme) - theme.FooterRuleGap * theme.Scale - 8;
  ImGui::BeginChild("qs_body", ImVec2(0, footer - ImGui::GetCursorPosY()), false);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID lastKey = ImGui::GetID("qs_last_visible_page");
  if (storage->GetInt(lastKey, -1) != q.step) {
    ImGui::SetScrollY(0);
    storage->SetInt(lastKey, q.step);
  }
  switch (q.step) {
    case 0:
      ImGui::TextUnformatted(
          "This Quick Start walks through the four things a new installation cares about:\n\n  1.  Where monitoring "
          "data is stored (the database)\n  2.  How the web console is reached (the web interface)\n  3.  Who can "
          "sign in (the administrator account)\n  4.  Which ports the firewall lets in, and starting the service "
          "(network and start)\n\nThe defaults work out of the box - most steps need nothing from you. Click Next\nto "
          "walk through them, or Cancel to set things up later from this control panel.");
      ImGui::Spacing();
      MutedWrappedText("Reopen this wizard any time with Quick Start on the main panel.");
      break;
    case 1: DrawDatabaseStep(gui); break;
    case 2: DrawWebStep(gui); break;
    case 3: DrawAccountStep(gui); break;
    case 4: DrawNetworkStep(gui, running); break;
    case 5: DrawReviewStep(gui, action, running); break;
    default: DrawCompletionStep(gui, action, outcome, running); break;
  }
  ImGui::EndChild();
  DrawDatabaseTestPage(gui, gui.generalSettings.db, 2);

  BeginDialogFooter(3, 0, theme);
  ImGui::BeginDisabled(q.step == 0 || q.step == 6);
  if (SecondaryButton("<  Back##qs", ImVec2(0, 0)) && q.step > 0) --q.step;
  ImGui::EndDisabled();
  SameLineButtonGap();
  bool close = false;
  const bool willRestart = q.network.startService && q.network.installed != 0;
  const char* primary = q.step <= 4                  ? "Next  >###qs_primary"
                        : q.step == 6                ? "Close###qs_primary"
                        : noteDue && !willRestart ? "Finish (restart needed)###qs_primary"
                                                     : "Finish###qs_primary";
  const bool waiting = q.step == 5 && gui.netCheck.jobRunning;
  ImGui::BeginDisabled(waiting);
  const float primaryWidth =
      std::max(100.0f, ImGui::CalcTextSize(primary, nullptr, true).x / theme.Scale + 2 * theme.ButtonPadX);
  const bool pressed = PrimaryButton(primary, ImVec2(q.step == 5 ? primaryWidth : 0, 0), theme) || (key == 1 && !waiting);
  ImGui::EndDisabled();
  if (waiting && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Waiting for the firewall check of the Network and start step ...");
  FocusDefaultButton("###qs_primary");
  if (pressed) {
    if (q.step <= 4)
      QuickStartNext(gui);
    else if (q.step == 5)
      QuickStartFinish(gui, running, &action, &outcome);
    else
      close = true;
  }
  SameLineButtonGap();
  ImGui::BeginDisabled(q.step == 6);
  const bool cancel = SecondaryButton("Cancel##qs", ImVec2(0, 0));
  ImGui::EndDisabled();
  if (cancel || key == 2) {
    QuickStartClose(gui, true);
    ImGui::CloseCurrentPopup();
  } else if (close) {
    QuickStartClose(gui, false);
    ImGui::CloseCurrentPopup();
  }
  DrawGeneralSettingsMessages(gui);
  EndAnimatedModal();
}
