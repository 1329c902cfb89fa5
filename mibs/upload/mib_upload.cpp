// MIB uploads: the ZIP or text decision, the per-file checks, storing under
// a free safe name, and the per-module object counts of a store.
#include "mibs/upload/mib_upload.h"

#include <sqlite3.h>

#include <cstring>

#include "mibs/parse/mib_files.h"
#include "mibs/parse/mib_parser.h"
#include "mibs/parse/mib_text_check.h"
#include "mibs/store/mib_store.h"
#include "mibs/zip/zip_archive.h"
#include "platform/files/nofollow_files.h"

namespace {

constexpr const char* kRestOfArchive = "(the rest of the archive)";
constexpr const char* kNoDefinitions =
    "no MIB definitions in it (no \"<NAME> DEFINITIONS ::= BEGIN\" and no object definitions)";
constexpr int kMostNameTries = 10000;

void Refuse(MibUploadReport* report, const std::string& name, const std::string& reason) {
  if (!report) return;
  report->rejected++;
  report->rejectedFiles.push_back(name);
  report->rejectedReasons.push_back(reason);
}

bool LooksLikeZip(const unsigned char* p, size_t length) {
  return length >= 5 && p[0] == 'P' && p[1] == 'K' && (p[2] == 3 || p[2] == 5 || p[2] == 7);
}

void LoadKnownHashes(const std::string& folder, std::set<std::string>* known) {
  std::vector<std::string> paths;
  ListFolderFiles(folder, &paths);
  for (const auto& path : paths) {
    std::string text;
    if (ReadMibFile(path, &text) && !text.empty()) known->insert(MibTextHashHex(text));
  }
}

// Writes content into a new file of the folder under the first free name;
// -2 on any failure, with nothing left behind.
int CreateUnderFreeName(const std::string& name, const std::string& folder, const std::string& content,
                        std::string* finalName) {
  COwnedFd dir;
  if (FsOpenFolder(folder.c_str(), &dir) != 0) return -2;
  for (int n = 0; n < kMostNameTries; ++n) {
    std::string candidate = n == 0 ? name : MibNumberedName(name, n);
    COwnedFd file;
    int err = FsCreateFileNewAt(dir.Get(), candidate.c_str(), 0600, &file);
    if (err == EEXIST) continue;
    if (err != 0) return -2;
    if (FsWriteAll(file.Get(), content.data(), content.size()) != 0 || FsSync(file.Get()) != 0 || file.Close() != 0) {
      FsUnlinkAt(dir.Get(), candidate.c_str());
      return -2;
    }
    FsSync(dir.Get());
    *finalName = candidate;
    return 1;
  }
  return -2;
}

}  // namespace

std::string MibUploadSafeName(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  for (char& c : base) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) c = '_';
  }
  if (base.empty() || base == "." || base == "..") return "mib";
  return base;
}

std::string MibNumberedName(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  std::string tag = "_" + std::to_string(n);
  if (dot == std::string::npos || dot == 0) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

int MibStoreUploadedFile(const std::string& name, const std::string& folder, const std::string& content,
                         std::set<std::string>* knownHashes, std::string* finalName) {
  if (content.empty()) return -1;
  std::string hash = MibTextHashHex(content);
  if (knownHashes && knownHashes->count(hash)) return 0;
  std::string stored;
  if (CreateUnderFreeName(name, folder, content, &stored) != 1) return -2;
  if (knownHashes) knownHashes->insert(hash);
  if (finalName) *finalName = stored;
  return 1;
}

void MibUploadCheckFile(const std::string& name, const std::string& folder, const std::string& content,
                        std::set<std::string>* knownHashes, int* storedCount, std::vector<std::string>* storedNames,
                        MibUploadReport* report) {
  std::string reason;
  std::string module;
  if (content.empty()) {
    reason = "empty";
  } else if (memchr(content.data(), '\0', content.size()) != nullptr) {
    reason = "binary, not MIB text";
  } else {
    std::vector<MibDefinition> definitions;
    ParseMibModule(content, &module, &definitions, nullptr);
    std::string broken;
    if (module.empty() && definitions.empty())
      reason = kNoDefinitions;
    else if (!MibTextIsWhole(content, &broken))
      reason = "not a whole MIB text: " + broken;
  }
  if (!reason.empty()) {
    Refuse(report, name, reason);
    return;
  }
  std::string finalName;
  int rc = MibStoreUploadedFile(name, folder, content, knownHashes, &finalName);
  if (rc == 1) {
    if (storedCount) ++*storedCount;
    if (storedNames) storedNames->push_back(finalName);
    if (report) {
      report->stored++;
      report->storedModules.push_back(module);
      if (module.empty())
        report->notes.push_back(name +
                                ": stored without a module header (no \"<NAME> DEFINITIONS ::= BEGIN\"), so its "
                                "objects belong to no module");
    }
  } else if (rc == 0) {
    if (report) {
      report->duplicates++;
      report->duplicateFiles.push_back(name);
    }
  } else {
    Refuse(report, name, rc == -1 ? "empty" : "could not be written into the MIB store");
  }
}

int MibUpload(const void* bytes, size_t length, const char* postedName, const std::string& folder,
              std::vector<std::string>* storedNames, MibUploadReport* report) {
  if (!bytes || length == 0 || folder.empty()) {
    if (report && !folder.empty()) Refuse(report, MibUploadSafeName(postedName ? postedName : "uploaded.mib"), "empty");
    return 0;
  }
  std::set<std::string> known;
  LoadKnownHashes(folder, &known);
  int stored = 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (LooksLikeZip(p, length)) {
    std::vector<ZipArchiveFile> files;
    ZipSkippedEntries skipped;
    bool readable = ZipReadArchive(p, length, &files, &skipped);
    for (const auto& [name, reason] : skipped)
      Refuse(report, name == kRestOfArchive ? name : MibUploadSafeName(name), reason);
    if (files.empty() && skipped.empty())
      Refuse(report, MibUploadSafeName(postedName ? postedName : "uploaded.zip"),
             readable ? "the ZIP archive holds no file" : "not a readable ZIP archive");
    for (const auto& f : files)
      MibUploadCheckFile(MibUploadSafeName(f.name), folder, f.contents, &known, &stored, storedNames, report);
    return stored;
  }
  MibUploadCheckFile(MibUploadSafeName(postedName ? postedName : "uploaded.mib"), folder,
                     std::string(static_cast<const char*>(bytes), length), &known, &stored, storedNames, report);
  return stored;
}

void MibModuleCounts(const char* storePath, std::vector<MibModuleCount>* counts) {
  if (!storePath || !counts) return;
  sqlite3* db = OpenMibStoreReadOnly(storePath);
  if (!db) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT m.name, COUNT(*) FROM nrvn_s_mib_obj o JOIN nrvn_s_mib_module m ON m.id = o.module_id "
                         "GROUP BY o.module_id ORDER BY 2 DESC, 1",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(st, 0);
      counts->push_back({name ? reinterpret_cast<const char*>(name) : "", sqlite3_column_int(st, 1)});
    }
  }
  sqlite3_finalize(st);
  MibStoreClose(db);
}
