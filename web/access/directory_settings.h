// The directory (LDAP / Active Directory) sign-in settings as the product
// database keeps them in nrvn_s_appstate: the record, its one query and its
// read. Shared by the console's sign-in and the control panel. Not the bind
// or the group look-up (directory_signin.h).
#pragma once

#include <string>

class CDBU;

struct DirectorySignInSettings {
  std::string server, domain, baseDn, groupsJunior, groupsMid, groupsSenior;
  int port = 0;
  bool tls = false;
  bool plainChosen = false;  // "ldap_tls" is exactly "0"
  int found = 0;
};

std::string DirectorySettingsQuery();
// 1 at least one key found, 0 none, -1 failure (error says why).
int LoadDirectorySignInSettings(CDBU* db, DirectorySignInSettings* settings, std::string* error);
bool DirectorySignInEnabled(const DirectorySignInSettings& settings);
// The port of a settings text: 1 to 5 digits below 65536, else 0.
int ParseDirectoryPort(const std::string& text);
// The name the bind uses for a typed name.
std::string DirectoryBindName(const DirectorySignInSettings& settings, const std::string& typedName);

