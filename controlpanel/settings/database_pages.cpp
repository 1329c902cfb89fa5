// The Database Setup tab and the database test popup.
#include "controlpanel/settings/database_pages.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "controlpanel/certificates/cert_dialog.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/settings/database_access.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/message_box.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"
#include "service/config/config.h"
#include "storage/dbu/dbu.h"
#include "storage/dialects/mysql_address_list.h"
#include "storage/schema.h"

namespace {

constexpr char kTestPopup[] = "Database Access Test and Setup##setdb";
constexpr char kPickTitle[] = "Select folder to save monitor database file";
constexpr char kTooLongId[] = "mb_dbpath_too_long";

void Copy(char* out, const char* text) { snprintf(out, kDbFieldMax + 1, "%s", text != nullptr ? text : ""); }

// A label at the row's start and the field at the label column.
void Label(const char* text, float column) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine(column);
}

void StartTest() {
  nv_db_test_progress_t& p = DatabaseTestProgress();
  p.counting = true;
  p.frames = 0;
  p.connect = -1;
  p.tables = -1;
  p.reason.clear();
  const float rate = ImGui::GetIO().Framerate;
  p.threshold = rate > 0 ? static_cast<int>(rate * 0.5f + 0.5f) : 30;
}

// The test's steps in this frame.
void StepTest(CNVGUI& gui, const nv_database_fields_t& f) {
  nv_db_test_progress_t& p = DatabaseTestProgress();
  if (!p.counting) return;
  ++p.frames;
  if (p.connect < 0 && p.frames > p.threshold) {
    nv_db_access_t access = gui.Config() != nullptr ? DatabaseAccessFromConfig(*gui.Config()) : nv_db_access_t();
    access.dialect = f.type == 3 ? CDBU::kMssql : CDBU::kMysql;
    access.port = f.port;
    access.user = f.user;
    access.password = f.password;
    access.name = f.name;
    access.target = f.address;
    access.loginTimeout = 7;
    SetDatabaseAccess(gui, access);
    p.connect = ConnectPanelDatabase(gui) == 0 ? 1 : 0;
    if (p.connect == 0) {
      p.reason = DatabaseFailureReason(gui.db->LastErrorText());
      p.counting = false;
    }
  }
  if (p.connect == 1 && p.tables < 0 && p.frames > 2 * p.threshold) {
    const int created = CreateAllTablesIfNeeded(gui.db.get());
    if (created == 1) p.reason = DatabaseFailureReason(gui.db->LastErrorText());
    CreateAllIndexesIfNeeded(gui.db.get());
    gui.db->DisconnectFromDBServer();
    p.tables = created == 1 ? 0 : 1;
    p.counting = false;
  }
}

void Row(int state, const char* text, float y) {
  ImGui::SetCursorPos(ImVec2(ThemeScaled(10), y));
  const float icon = ThemeScaled(24);
  if (state < 0) {
    DrawInfoIcon(icon, icon);
  } else if (state == 1) {
    DrawSuccessIcon(icon, icon);
  } else {
    DrawErrorIcon(icon, icon);
  }
  ImGui::SetCursorPos(ImVec2(ThemeScaled(40), y + (icon - ImGui::GetTextLineHeight()) / 2));
  // A failure's reason may take more than the row's one line.
  ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - ThemeScaled(16));
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void DrawTestPopup(CNVGUI& gui, const nv_database_fields_t& f) {
  const GuiTheme& theme = *GetTheme();
  if (!BeginModalDialog(kTestPopup, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings,
                        ImVec2(450, 180), 0, theme))
    return;
  StepTest(gui, f);
  const nv_db_test_progress_t& p = DatabaseTestProgress();
  const float top = ImGui::GetCursorPosY() + ThemeScaled(6);
  Row(p.connect, DatabaseTestRowText(p, 0).c_str(), top);
  const std::string second = DatabaseTestRowText(p, 1);
  if (!second.empty()) Row(p.tables, second.c_str(), top + 2 * ImGui::GetTextLineHeightWithSpacing());
  const int key = ModalKeyAction();
  const float w = ThemeScaled(60);
  ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - w) / 2, ImGui::GetWindowHeight() -
                                                                    ImGui::GetFrameHeight() - ThemeScaled(14)));
  if (PrimaryButton("OK##DatabaseSetup", ImVec2(60, 0), theme) || key != 0) ImGui::CloseCurrentPopup();
  FocusDefaultButton("OK##DatabaseSetup");
  ImGui::EndPopup();
}

}  // namespace

nv_db_test_progress_t& DatabaseTestProgress() {
  static nv_db_test_progress_t progress;
  return progress;
}

void DatabaseFieldsFromConfig(const CNVConfig& config, nv_database_fields_t* f) {
  f->type = config.dbtype == 2 || config.dbtype == 3 ? static_cast<int32_t>(config.dbtype) : 1;
  Copy(f->address, config.dbaddr.CStr());
  f->port = static_cast<int32_t>(config.dbport);
  Copy(f->user, config.dbuser.CStr());
  Copy(f->password, config.dbpass.CStr());
  Copy(f->name, config.dbname.CStr());
  Copy(f->file, config.dbpath.CStr());
  f->keepStored = 0x1f;
}

bool DatabaseFileInFolder(const std::string& folder, std::string* path) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += "/";
  p += "mynv.db";
  if (p.size() > size_t(kDbFieldMax)) return false;
  *path = p;
  return true;
}

std::string DatabaseFailureReason(const std::string& errorText) {
  // "<call>() <words>: <reason>"
  const size_t call = errorText.find("() ");
  const size_t colon = errorText.find(": ");
  if (call != std::string::npos && colon != std::string::npos && call < colon &&
      errorText.find_first_of(" ", 0) > call)
    return errorText.substr(colon + 2);
  return errorText;
}

const char kDatabaseAddressHint[] =
    "A cluster: its nodes separated by commas (10.0.0.11,10.0.0.12:3307).\n"
    "The service goes on to the next node when one fails.";

int ValidateDatabaseAddress(const nv_database_fields_t& f, std::string* text) {
  text->clear();
  if (f.type != 2 || (f.keepStored & 0x001)) return 0;
  std::vector<nv_mysql_address_t> list;
  std::string why;
  if (ParseMysqlAddressList(f.address, &list, &why) == 0) return 0;
  why[0] = static_cast<char>(toupper(static_cast<unsigned char>(why[0])));
  *text = why + ".";
  return 1;
}

void DrawDatabaseAddressNotes(const nv_database_fields_t& f, float wrapAt) {
  if (f.type != 2) return;
  // Broken by hand: a wrap would cut the example at its punctuation.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextUnformatted(kDatabaseAddressHint);
  ImGui::PopStyleColor();
  std::string problem;
  if (ValidateDatabaseAddress(f, &problem) == 0) return;
  ImGui::PushStyleColor(ImGuiCol_Text, ColorFromRgbHex(kCertRed));
  ImGui::PushTextWrapPos(wrapAt);
  ImGui::TextUnformatted(problem.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

std::string DatabaseTestRowText(const nv_db_test_progress_t& p, int row) {
  const std::string why = p.reason.empty() ? "" : ": " + p.reason;
  if (row == 0) {
    if (p.connect < 0) return "Connecting to database server and attempting to login ...";
    return p.connect == 1 ? "Successfully connected and logged into database server"
                          : "Failed to connect and login to database server" + why;
  }
  if (p.connect != 1) return "";
  if (p.tables < 0) return "Setting up database tables ...";
  return p.tables == 1 ? "Successfully verified database tables" : "Failed to initialize database tables" + why;
}

void DrawDatabaseTestPage(CNVGUI& gui, nv_database_fields_t& fields, int mode) {
  nv_db_test_progress_t& p = DatabaseTestProgress();
  if (mode == 0 || mode == 1) {
    // As wide as its label needs: 174 pixels clip it at the panel's font.
    const float width = std::max(174.0f, ImGui::CalcTextSize("Test access and Initialize").x +
                                             ImGui::GetStyle().FramePadding.x * 2 + ThemeScaled(8));
    if (SecondaryButton("Test access and Initialize##setdb", ImVec2(width, 0))) {
      StartTest();
      if (mode == 0) {
        ImGui::OpenPopup(kTestPopup);
      } else {
        p.openPending = true;
      }
    }
  }
  if (mode == 0 || mode == 2) {
    if (mode == 2 && p.openPending) {
      p.openPending = false;
      ImGui::OpenPopup(kTestPopup);
    }
    DrawTestPopup(gui, fields);
  }
}

void DrawDatabaseSetupPage(CNVGUI& gui, nv_database_fields_t& f) {
  const float column = ImGui::CalcTextSize("Database file path: ").x + ThemeScaled(30);
  ImGui::TextUnformatted(
      "A relational database is used to manage the monitor's configuration data. The SQLite option\n"
      "uses a local database file stored on disk. If MySQL or MS SQL is selected, the database\n"
      "location and the access credentials must be provided.");
  ImGui::Spacing();
  Label("Database type: ", column);
  StyledRadioButton("SQLite (local file)", &f.type, 1);
  ImGui::SameLine();
  StyledRadioButton("MySQL Server", &f.type, 2);
  ImGui::SameLine();
  StyledRadioButton("MS SQL Server", &f.type, 3);
  ImGui::Spacing();

  const bool serverFieldsEmpty = !f.address[0] && !f.user[0] && !f.password[0] && !f.name[0];
  if (serverFieldsEmpty && f.type == 3) f.port = 1433;
  if (serverFieldsEmpty && f.type == 2) f.port = 3306;

  const bool sqlite = f.type != 2 && f.type != 3;
  ImGui::BeginDisabled(sqlite);
  Label("IP Address: ", column);
  ImGui::SetNextItemWidth(ThemeScaled(256));
  if (UnderlinedInputText("##db_ipaddress", f.address, sizeof f.address, 0, nullptr)) f.keepStored &= ~0x001u;
  ImGui::SetCursorPosX(column);
  ImGui::BeginGroup();
  DrawDatabaseAddressNotes(f, ImGui::GetContentRegionMax().x - ThemeScaled(16));
  ImGui::EndGroup();
  Label("Port: ", column);
  SpinInputInt("##numberbox_port", &f.port, 1, 2147483647, ThemeScaled(60), 0);
  Label("Username: ", column);
  ImGui::SetNextItemWidth(ThemeScaled(256));
  if (UnderlinedInputText("##db_username", f.user, sizeof f.user, 0, nullptr)) f.keepStored &= ~0x002u;
  Label("Password: ", column);
  ImGui::SetNextItemWidth(ThemeScaled(200));
  if (UnderlinedInputText("##db_password", f.password, sizeof f.password, ImGuiInputTextFlags_Password, nullptr))
    f.keepStored &= ~0x004u;
  Label("Database name: ", column);
  ImGui::SetNextItemWidth(ThemeScaled(200));
  if (UnderlinedInputText("##db_dbname", f.name, sizeof f.name, 0, nullptr)) f.keepStored &= ~0x008u;
  ImGui::SameLine();
  DrawDatabaseTestPage(gui, f, 0);
  ImGui::EndDisabled();
  ImGui::Spacing();

  ImGui::BeginDisabled(!sqlite);
  Label("Database file path: ", column);
  // The field takes what the row leaves beside a button its label fits.
  const GuiTheme& theme = *GetTheme();
  const float selectPixels = std::max(ThemeScaled(80), ImGui::CalcTextSize("Select ...").x +
                                                           ThemeScaled(theme.ButtonPadX * 2 + 8));
  ImGui::SetNextItemWidth(std::min(ThemeScaled(350), ImGui::GetContentRegionAvail().x - selectPixels -
                                                         ImGui::GetStyle().ItemSpacing.x));
  UnderlinedInputText("##db_filename", f.file, sizeof f.file, ImGuiInputTextFlags_ReadOnly, nullptr);
  ImGui::SameLine();
  if (SecondaryButton("Select ...##db_filename", ImVec2(selectPixels / theme.Scale, 0))) f.pickOpen = true;
  ImGui::EndDisabled();
  static std::string start;
  if (!f.pickOpen) start = PathDirectory(f.file);
  char chosen[kPathMaxBytes + 2] = {};
  if (PickFolder(&f.pickOpen, kPickTitle, start.c_str(), chosen, sizeof chosen)) {
    std::string path;
    if (DatabaseFileInFolder(chosen, &path)) {
      Copy(f.file, path.c_str());
      f.keepStored &= ~0x010u;
    } else {
      ShowMessageBox(kTooLongId, "Folder path is too long",
                     "The database file path would be longer than this product can store. Choose a folder "
                     "closer to the root folder.",
                     kMessageError);
    }
  }
  DrawMessageBox(kTooLongId, nullptr, nullptr);
}
