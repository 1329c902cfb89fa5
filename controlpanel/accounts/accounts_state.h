// What the Access Accounts dialog keeps between frames in CNVGUI: the
// account edit copy and its page buffers, the tier choice, the list's
// selection and the temporary-id counter, the dialog's tabs and messages,
// and the Directory sign-in page with the settings as last read or saved.
#pragma once

#include <cstdint>
#include <string>

#include "controlpanel/account_list.h"
#include "web/access/directory_settings.h"

constexpr int kAccountFieldBytes = 391;     // 390 characters and the terminator
constexpr int kDirectoryFieldBytes = 8192;  // each text field of the directory page
constexpr int64_t kFirstTemporaryUid = 2147483646;

struct nv_directory_page_t {
  bool enabled = false;  // "Check sign-in passwords against a directory server"
  char server[kDirectoryFieldBytes] = {};
  char domain[kDirectoryFieldBytes] = {};
  char baseDn[kDirectoryFieldBytes] = {};
  char groupsJunior[kDirectoryFieldBytes] = {};
  char groupsMid[kDirectoryFieldBytes] = {};
  char groupsSenior[kDirectoryFieldBytes] = {};
  int32_t port = 0;
  bool tls = false;
  // The stored settings as last read or saved, the read's result (-1
  // failed, 0 no key stored, 1 keys found) and its reason.
  DirectorySignInSettings stored;
  int readResult = -1;
  std::string readReason = "the database could not be opened";
  // Set by SaveAccessAccounts.
  bool saved = false;
  bool failed = false;
  std::string failReason;
};

struct nv_accounts_state_t {
  bool loaded = false;  // set only by a successful read
  AccountEntry edit;
  char userName[kAccountFieldBytes] = {};
  char fullName[kAccountFieldBytes] = {};
  char email[kAccountFieldBytes] = {};
  char password[kAccountFieldBytes] = {};
  int32_t tierChoice = 2;  // 0 junior, 1 mid, 2 senior
  bool tierUnknown = false;
  bool tierChosen = false;
  int32_t selectedRow = -1;
  int64_t nextTemporaryUid = kFirstTemporaryUid;
  // The dialog: the tab to select next (0 none, 1 User Accounts, 2
  // Directory sign-in) and the red message under the buttons.
  int pendingTab = 0;
  std::string message;
  // The account popup: the tab to select next (1 Account Information, 2
  // Permissions), the tab shown (0, 1) and its red message.
  int popupPendingTab = 1;
  int popupTab = 0;
  std::string popupMessage;
  nv_directory_page_t directory;
};
