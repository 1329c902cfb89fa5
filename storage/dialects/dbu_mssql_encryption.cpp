// The private FreeTDS configuration file that carries "encryption = require"
// for the MS SQL Server connections that ask for it: one section per server
// string, only ever added to while the client library is in use, replaced
// whole so that a connection being opened reads either the old or the new
// file, both holding every section handed out before.
#include "storage/dialects/dbu_mssql_encryption.h"

#include <sybfront.h>
#include <sybdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kBadAddress[] =
    "mssql: the database server address cannot be used with required encryption (letters, digits and . - _ : % "
    "only, an instance name of letters, digits, _ and $) - not connected";
const char kNoFile[] =
    "mssql: the client configuration for required encryption could not be written to the temporary folder - not "
    "connected";

std::mutex& Lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

struct nv_tds_entry_t {
  std::string address, host, port, instance;
};

std::vector<nv_tds_entry_t>& Entries() {
  static auto* entries = new std::vector<nv_tds_entry_t>();
  return *entries;
}

bool g_named = false;  // db-library was given the file's name

std::string& Folder() {
  static auto* folder = new std::string();
  return *folder;
}

bool AllOf(const std::string& s, const char* extra) {
  for (const char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !strchr(extra, c)) return false;
  }
  return true;
}

// Splits a server string into host, port and instance for the file.
bool Split(const std::string& a, nv_tds_entry_t* e) {
  e->address = a;
  if (!a.empty() && a[0] == '[') {
    const size_t close = a.find(']');
    if (close == std::string::npos) return false;
    e->host = a.substr(1, close - 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return false;
      e->port = a.substr(close + 2);
    }
  } else if (a.find('\\') != std::string::npos) {
    const size_t slash = a.rfind('\\');
    e->host = a.substr(0, slash);
    e->instance = a.substr(slash + 1);
  } else if (std::count(a.begin(), a.end(), ':') == 1) {
    const size_t colon = a.find(':');
    e->host = a.substr(0, colon);
    e->port = a.substr(colon + 1);
  } else {
    e->host = a;
  }
  if (e->host.empty() || e->host.size() > 200 || !AllOf(e->host, ".-_:%")) return false;
  if (!AllOf(e->port, "") || e->port.size() > 5) return false;
  if (e->instance.size() > 64 || !AllOf(e->instance, "_$")) return false;
  return true;
}

bool WriteFile() {
  std::string& folder = Folder();
  if (folder.empty()) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "nv-freetds-XXXXXX").string();
    if (ec || !mkdtemp(tmpl.data())) return false;
    folder = tmpl;
  }
  std::string text = "[global]\n";
  for (size_t i = 0; i < Entries().size(); ++i) {
    const nv_tds_entry_t& e = Entries()[i];
    text += "[nv_tds_encrypted_" + std::to_string(i + 1) + "]\n\thost = " + e.host + "\n";
    if (!e.port.empty()) text += "\tport = " + e.port + "\n";
    if (!e.instance.empty()) text += "\tinstance = " + e.instance + "\n";
    text += "\tencryption = require\n";
  }
  const std::string path = folder + "/freetds.conf";
  const std::string next = path + ".next";
  FILE* f = fopen(next.c_str(), "w");
  if (!f) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !written || rename(next.c_str(), path.c_str()) != 0) {
    remove(next.c_str());
    return false;
  }
  // db-library keeps one process-wide file name: it is set once per folder,
  // later sections arrive by replacing the file under the same name.
  if (!g_named) dbsetifile(const_cast<char*>(path.c_str()));
  g_named = true;
  return true;
}

}  // namespace

int MssqlEncryptedServerName(const char* address, char* out, size_t size, const char** reason) {
  nv_tds_entry_t entry;
  if (!address || !Split(address, &entry)) {
    *reason = kBadAddress;
    return -1;
  }
  std::lock_guard<std::mutex> lock(Lock());
  std::vector<nv_tds_entry_t>& entries = Entries();
  size_t index = 0;
  while (index < entries.size() && entries[index].address != entry.address) ++index;
  if (index == entries.size()) {
    entries.push_back(entry);
    if (!WriteFile()) {
      entries.pop_back();
      *reason = kNoFile;
      return -1;
    }
  }
  snprintf(out, size, "nv_tds_encrypted_%zu", index + 1);
  return 0;
}

void MssqlEncryptionForget() {
  std::lock_guard<std::mutex> lock(Lock());
  Entries().clear();
  if (Folder().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  Folder().clear();
  g_named = false;
}
