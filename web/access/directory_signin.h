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

#include "web/access/directory_settings.h"

class CDBU;
class CLdapSession;

int ReadDirectorySettingsForSignIn(CDBU* db, DirectorySignInSettings* settings, std::string* error);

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
