// The Access Accounts dialog: the button of the main window, the dialog with
// its User Accounts and Directory sign-in tabs, Save and Cancel, and the
// account popup with its Account Information and Permissions tabs. It works
// on the account store (account_store.h) and the directory page
// (directory_page.h). Window thread, once per frame.
#pragma once

class CNVGUI;
struct AccountEntry;

constexpr char kAccountsSaveFailedText[] =
    "Save failed: the account changes could not be written to the database. Check the connection and try again.";
constexpr char kDirectorySavedNotice[] = "Directory sign-in settings saved - they apply to the next sign-in.";

// The button "Configure Access Accounts ..." and, while open, the dialog.
void DrawAccessAccounts(CNVGUI& gui);
void DrawAccountListPage(CNVGUI& gui);
// The buttons beside the list; sets openPopup when New or Edit was pressed.
void DrawAccountButtons(CNVGUI& gui, bool* openPopup);
// The list's cell texts; user is the CNVGUI.
const char* AccountListCellText(int row, int column, char* buffer, void* user);
void DrawAccountEditPage(CNVGUI& gui);
// The hint beside the account popup's password: "required before this
// account can sign in" for a new account (or one without a password),
// "leave blank to keep the current password" for one that has a password.
const char* AccountPasswordHint(const AccountEntry& edited);
void DrawAccountTierPage(CNVGUI& gui);
// Save as the dialog's button does: true when the dialog may close.
bool SaveAccessAccountsDialog(CNVGUI& gui);
