// The control panel's account store: reading nrvn_s_user into the panel's
// account list, saving the list back in one transaction with an audit row
// per created or changed account, the edit copy the account pages work on,
// and the two entry points the Access Accounts dialog and the Quick Start
// call. Every operation connects the panel's database, works and
// disconnects again. Not the dialog (access_accounts.h) nor the directory
// sign-in page (directory_page.h).
#pragma once

#include <cstdint>
#include <string>

#include "controlpanel/account_list.h"

class CDBU;
class CNVGUI;

// The red sentence of an account whose password could not be hashed.
std::string PasswordNotSetText(const std::string& reason);
constexpr char kEmptySignInNameText[] = "Enter a sign-in name.";

// Opens the database and reads the account list (the accounts-loaded flag
// only on success); with reloadDirectory also the directory sign-in
// settings onto their page. 0 when the accounts were read, else 1.
int OpenAccountsDatabase(CNVGUI& gui, int reloadDirectory);
// Writes the account list and, with withDirectory, changed directory
// settings. 0 when everything asked for was stored, else 1; the directory
// page's saved and failed flags and reason tell what happened to those.
int SaveAccessAccounts(CNVGUI& gui, int withDirectory);

// Empties list and reads every row, ordered by sign-in name. 1 when the
// read failed (list empty), 0 otherwise.
int LoadUserAccounts(CDBU* db, AccountList* list);
// Reconciles list with the table in one transaction under the sequence
// lock: rows re-read, UPDATE of each stored entry whose written columns
// differ (created_at, last_login_at and is_ldap kept as the table has them),
// INSERT of each new entry, one "account.save" audit row (uid NULL) per
// account written, naming account as the one who ran the panel. 0 stored
// (new entries carry their ids), 1 nothing stored (reason says why).
int SaveUserAccounts(CDBU* db, AccountList* list, const std::string& account, int64_t now, std::string* reason);

// Prepares the edit copy and page buffers for entry, or for a new account
// when entry is null.
void BeginAccountEdit(CNVGUI& gui, const AccountEntry* entry);
// Takes the page buffers into the edit copy and stores it into the list: 0.
// 1 an empty sign-in name, 2 the password could not be hashed; both leave
// the list unchanged and the sentence in the popup's message.
int CommitAccountEdit(CNVGUI& gui);
// Whether the entry at position may not be disabled: enabled with a
// password while no other enabled, stored account has one.
bool IsLastActiveSignIn(const AccountList& list, size_t position);
