// Directory settings, bind and group lookup for the console sign-in.
#include "web/access/directory_signin.h"

#include <cstdio>
#include <mutex>

#include "platform/net/ldap_client.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "web/access/access_db.h"
#include "service/log/log_text.h"

namespace {

constexpr int kDirectoryTimeoutSeconds = 10;

std::mutex gLastErrorMu;
std::string gLastError;

}  // namespace

void SetDirectoryLastError(const char* text) {
  std::lock_guard<std::mutex> lock(gLastErrorMu);
  gLastError = text ? text : "";
}

std::string DirectoryLastError() {
  std::lock_guard<std::mutex> lock(gLastErrorMu);
  return gLastError;
}

int ReadDirectorySettingsForSignIn(CDBU* db, DirectorySignInSettings* settings, std::string* error) {
  std::string inner;
  const int rc = LoadDirectorySignInSettings(db, settings, &inner);
  if (rc == -1) {
    const std::string text = "directory sign-in settings could not be read from the database (" + inner +
                             ") -- directory sign-in is unavailable for this attempt";
    SetDirectoryLastError(text.c_str());
    if (error) *error = text;
  } else if (error) {
    error->clear();
  }
  return rc;
}

std::string LdapFilterEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\0': out += "\\00"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '*': out += "\\2a"; break;
      case '\\': out += "\\5c"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void DirectoryFindUser(CLdapSession* session, const std::string& bindName, const std::string& userName,
                       const std::string& baseDn, std::vector<std::string>* groups) {
  if (!session || !groups) return;
  std::vector<std::string> values;
  if (bindName.find('=') != std::string::npos) {
    session->FirstEntryValues(bindName, CLdapSession::kScopeBase, "(objectClass=*)", "memberOf",
                              kDirectoryTimeoutSeconds, &values);
  } else {
    std::string base = baseDn;
    if (base.empty()) {
      std::vector<std::string> naming;
      if (session->FirstEntryValues("", CLdapSession::kScopeBase, "(objectClass=*)", "defaultNamingContext",
                                    kDirectoryTimeoutSeconds, &naming) == 0 &&
          !naming.empty()) {
        base = naming[0];
      }
    }
    if (base.empty()) return;
    const std::string filter = "(|(userPrincipalName=" + LdapFilterEscape(bindName) + ")(sAMAccountName=" +
                               LdapFilterEscape(userName) + ")(uid=" + LdapFilterEscape(userName) + "))";
    session->FirstEntryValues(base, CLdapSession::kScopeSubtree, filter, "memberOf", kDirectoryTimeoutSeconds,
                              &values);
  }
  for (const std::string& v : values) {
    if (!v.empty()) groups->push_back(v);
  }
}

int DirectoryBind(const DirectorySignInSettings& settings, const std::string& userName, const std::string& password,
                  std::vector<std::string>* groups) {
  if (groups) groups->clear();
  if (userName.empty() || password.empty()) return 0;
  if (settings.server.empty()) return -1;
  if (!settings.tls && !settings.plainChosen) {
    SetDirectoryLastError(
        "directory sign-in over plain LDAP was not chosen: set ldap_tls to 1 for LDAP over TLS, or to 0 to allow "
        "plain LDAP -- the password was not sent");
    return -1;
  }
  const std::string bindName = DirectoryBindName(settings, userName);
  const int port = settings.port ? settings.port : (settings.tls ? 636 : 389);
  CLdapSession session;
  if (session.Open(settings.server, port, settings.tls) != 0) {
    SetDirectoryLastError("could not initialize an LDAP session (check the directory server and port)");
    return -1;
  }
  const int connected = session.Connect(kDirectoryTimeoutSeconds);
  if (connected != 0) {
    char text[160];
    snprintf(text, sizeof text, "could not reach the directory at %s:%d (ldap error %d)", settings.server.c_str(),
             port, connected);
    SetDirectoryLastError(text);
    return -1;
  }
  const int code = session.SimpleBind(bindName, password);
  if (code == 0 && groups &&
      (!settings.groupsJunior.empty() || !settings.groupsMid.empty() || !settings.groupsSenior.empty())) {
    DirectoryFindUser(&session, bindName, userName, settings.baseDn, groups);
  }
  session.Close();
  if (code == 0) {
    SetDirectoryLastError(nullptr);
    return 1;
  }
  if (code == 32 || code == 49 || code == 50 || code == 53) return 0;
  char text[400];
  snprintf(text, sizeof text, "directory bind for '%s' failed with ldap error %d", LogSafeText(bindName).c_str(), code);
  SetDirectoryLastError(text);
  return -1;
}

void LogDirectorySignInAtStart(CDBU* db) {
  DirectorySignInSettings settings;
  std::string error;
  if (LoadDirectorySignInSettings(db, &settings, &error) < 0) {
    LogPrintf("[auth] the directory sign-in settings could not be read at start (%s) -- each sign-in reads them again",
              error.c_str());
  } else if (DirectorySignInEnabled(settings)) {
    LogPrintf("[auth] LDAP/Active Directory sign-in enabled (server %s)", LogSafeText(settings.server).c_str());
  }
}
