// The directory sign-in settings' read from the product database.
#include "web/access/directory_settings.h"

#include <vector>

#include "storage/dbu/dbu.h"
#include "web/access/access_db.h"

namespace {

const char* const kKeys[] = {"ldap_server", "ldap_port",         "ldap_domain",     "ldap_basedn",
                             "ldap_tls",    "ldap_groups_junior", "ldap_groups_mid", "ldap_groups_senior"};

}  // namespace

std::string DirectorySettingsQuery() {
  std::string sql = "SELECT k, v FROM nrvn_s_appstate WHERE k IN (";
  for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i) {
    if (i) sql += ", ";
    sql += std::string("'") + kKeys[i] + "'";
  }
  return sql + ")";
}

int ParseDirectoryPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v < 65536 ? v : 0;
}

int LoadDirectorySignInSettings(CDBU* db, DirectorySignInSettings* settings, std::string* error) {
  if (error) error->clear();
  if (settings) *settings = DirectorySignInSettings();
  if (!settings) {
    if (error) *error = "no result buffer";
    return -1;
  }
  if (!db) {
    if (error) *error = "no database connection";
    return -1;
  }
  std::vector<AccessRow> rows;
  if (SelectRows(db, DirectorySettingsQuery(), nullptr, &rows) < 0) {
    if (error) {
      *error = "the database read of the directory sign-in settings failed";
      const char* detail = db->LastErrorText();
      if (detail && *detail) *error += std::string(": ") + detail;
    }
    return -1;
  }
  bool seen[8] = {};
  for (const AccessRow& r : rows) {
    if (r.size() < 2) continue;
    for (int i = 0; i < 8; ++i) {
      if (r[0] != kKeys[i]) continue;
      const std::string& v = r[1];
      switch (i) {
        case 0: settings->server = v; break;
        case 1: settings->port = ParseDirectoryPort(v); break;
        case 2: settings->domain = v; break;
        case 3: settings->baseDn = v; break;
        case 4:
          settings->tls = v == "1";
          settings->plainChosen = v == "0";
          break;
        case 5: settings->groupsJunior = v; break;
        case 6: settings->groupsMid = v; break;
        case 7: settings->groupsSenior = v; break;
      }
      if (!seen[i]) ++settings->found;
      seen[i] = true;
    }
  }
  return settings->found > 0 ? 1 : 0;
}

bool DirectorySignInEnabled(const DirectorySignInSettings& settings) { return !settings.server.empty(); }

std::string DirectoryBindName(const DirectorySignInSettings& settings, const std::string& typedName) {
  if (!settings.domain.empty() && typedName.find_first_of("@\\=") == std::string::npos) {
    return typedName + "@" + settings.domain;
  }
  return typedName;
}

