// Directory (LDAP / Active Directory) sign-in: the settings read from
// nrvn_s_appstate at every attempt, the bind with the typed name and
// password, the user's "memberOf" groups, and the process-wide text of the
// last directory failure. A password goes to the directory only over TLS with
// a checked certificate, or over plain LDAP when the operator chose plain
// LDAP explicitly ("ldap_tls" set to "0").
// Not here: which tier the groups give (tiers.h), accounts (account.h).
#pragma once

#include <string>
#include <vector>

class CDBU;
class CLdapSession;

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
int ReadDirectorySettingsForSignIn(CDBU* db, DirectorySignInSettings* settings, std::string* error);
bool DirectorySignInEnabled(const DirectorySignInSettings& settings);
// The port of a settings text: 1 to 5 digits below 65536, else 0.
int ParseDirectoryPort(const std::string& text);
// The name the bind uses for a typed name.
std::string DirectoryBindName(const DirectorySignInSettings& settings, const std::string& typedName);

// 1 accepted (groups filled when group lists are set), 0 refused, -1 the
// directory could not be used (the last directory error says why).
int DirectoryBind(const DirectorySignInSettings& settings, const std::string& userName, const std::string& password,
                  std::vector<std::string>* groups);
void DirectoryFindUser(CLdapSession* session, const std::string& bindName, const std::string& userName,
                       const std::string& baseDn, std::vector<std::string>* groups);

// The start-up's one read of the settings, for the log only.
void LogDirectorySignInAtStart(CDBU* db);

void SetDirectoryLastError(const char* text);
std::string DirectoryLastError();
std::string LdapFilterEscape(const std::string& text);
