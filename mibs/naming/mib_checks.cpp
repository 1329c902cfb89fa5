// MIB store verdicts and their log lines.
#include "mibs/naming/mib_checks.h"

#include "service/log/log.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

#include "mibs/store/mib_store.h"

namespace {

constexpr int kReadVersion = 2;
constexpr const char* kShippedTail =
    ": the SNMP walk names only the built-in MIB-II set, and uploaded MIBs cannot reference standard nodes -- "
    "reinstall or copy the file from the installer";

std::atomic<bool> shippedWarned{false};
std::atomic<bool> localWarned{false};

// 0 nothing there, 1 a folder, 2 something else.
int WhatIsAt(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 2;
}

sqlite3* OpenReadOnly(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The verdict of an open file.
int JudgeOpenStore(sqlite3* db, int64_t* objects, int64_t* modules, std::string* reason) {
  std::string why;
  int version = MibStoreFormatVersion(db, &why);
  if (version == 0) {
    *reason = "it is not a MIB set (" + why + ")";
    return -1;
  }
  if (version != kReadVersion) {
    *reason = std::string("it is in ") + (version > kReadVersion ? "a newer" : "an older") +
              " format (MIB schema version " + std::to_string(version) + "); this norvand reads version " +
              std::to_string(kReadVersion);
    return -1;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM nrvn_s_mib_obj), (SELECT count(*) FROM nrvn_s_mib_module)",
                         -1, &st, nullptr) != SQLITE_OK) {
    *reason = std::string("it is not a MIB set (") + sqlite3_errmsg(db) + ")";
    sqlite3_finalize(st);
    return -1;
  }
  int verdict;
  if (sqlite3_step(st) == SQLITE_ROW) {
    int64_t objs = sqlite3_column_int64(st, 0);
    if (objs < 1) {
      *reason = "it holds no MIB objects";
      verdict = -1;
    } else {
      *objects = objs;
      *modules = sqlite3_column_int64(st, 1);
      verdict = 1;
    }
  } else {
    *reason = std::string("it cannot be read (") + sqlite3_errmsg(db) + ")";
    verdict = -1;
  }
  sqlite3_finalize(st);
  return verdict;
}

}  // namespace

int CheckMibStore(const char* path, int64_t* objects, int64_t* modules, std::string* reason) {
  int64_t objs = 0, mods = 0;
  std::string why;
  int verdict = 0;
  if (path && *path) {
    int at = WhatIsAt(path);
    if (at == 1) {
      why = "it is a folder";
      verdict = -1;
    } else if (at == 2) {
      sqlite3* db = OpenReadOnly(path);
      if (!db) {
        why = "it cannot be opened read-only";
        verdict = -1;
      } else {
        verdict = JudgeOpenStore(db, &objs, &mods, &why);
        sqlite3_close(db);
      }
    }
  }
  if (objects) *objects = verdict == 1 ? objs : 0;
  if (modules) *modules = verdict == 1 ? mods : 0;
  if (reason) *reason = why;
  return verdict;
}

std::string CheckShippedMibSet(const std::string& path, int verdict, int64_t objects, int64_t modules,
                               const std::string& reason) {
  if (verdict == 1)
    return "[mibs] shipped MIB set: " + std::to_string(objects) + " objects in " + std::to_string(modules) +
           " modules (" + path + ")";
  if (verdict == 0)
    return "[mibs] WARNING: the shipped MIB set mibdefault.db was not found beside norvand (" + path + ")" +
           kShippedTail;
  return "[mibs] WARNING: the shipped MIB set mibdefault.db beside norvand could not be used (" + path + ": " +
         (reason.empty() ? std::string("unknown reason") : reason) + ")" + kShippedTail;
}

bool MibCompileOnce() { return !shippedWarned.exchange(true); }

std::string ShippedMibStoreWarnOnce(const std::string& path) {
  if (!MibCompileOnce()) return std::string();
  int64_t objects = 0, modules = 0;
  std::string reason;
  int verdict = CheckMibStore(path.c_str(), &objects, &modules, &reason);
  if (verdict == 1) {
    verdict = -1;
    reason = "it could not be opened when it was needed";
  }
  const std::string line = CheckShippedMibSet(path, verdict, objects, modules, reason);
  LogPrintf("%s\n", line.c_str());
  return line;
}

std::string LocalMibStoreWarning(const std::string& path, int version) {
  return "[mibs] WARNING: the uploaded MIB store miblocal.db (" + path + ") is in " +
         (version > 1 ? "a newer" : "an older") + " format (MIB schema version " + std::to_string(version) +
         "): the uploaded MIBs are recompiled at the next start; until then the walk does not name their objects";
}

sqlite3* MibLocalStoreUsable(const char* path, std::string* warning) {
  if (warning) warning->clear();
  if (!path || !*path) return nullptr;
  if (sqlite3* db = OpenMibStoreReadOnly(path)) return db;
  if (WhatIsAt(path) != 2) return nullptr;
  sqlite3* db = OpenReadOnly(path);
  if (!db) return nullptr;
  std::string why;
  int version = MibStoreFormatVersion(db, &why);
  sqlite3_close(db);
  if (version > 0 && version != kReadVersion && warning && !localWarned.exchange(true))
    *warning = LocalMibStoreWarning(path, version);
  return nullptr;
}
