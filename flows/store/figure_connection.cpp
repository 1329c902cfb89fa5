// The flow store's figure connection: the read-only connection on the store
// file that the figure queries (flows/figures/) run on, opened by the first
// of them after Open; the writer's connection, under its lock, when it
// cannot be opened.
#include <sqlite3.h>

#include "flows/flow_store.h"
#include "service/log/log.h"

namespace {

constexpr int kFigureBusyMillis = 250;

}  // namespace

void FlowStore::SetFigureConnectionPath(const std::string& path) {
  std::lock_guard<std::mutex> reader(reader_);
  figurePathOverride_ = path;
}

std::string FlowStore::OpenFigureConnection(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    std::string error = message && *message ? message : "the file could not be opened";
    sqlite3_close(db);
    return error;
  }
  sqlite3_busy_timeout(db, kFigureBusyMillis);
  sqlite3_stmt* probe = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM nv_flow_iface LIMIT 1", -1, &probe, nullptr) != SQLITE_OK) {
    const char* message = sqlite3_errmsg(db);
    std::string error = message && *message ? message : "the schema could not be read";
    sqlite3_finalize(probe);
    sqlite3_close(db);
    return error;
  }
  sqlite3_finalize(probe);
  figureDb_ = db;
  return std::string();
}

int FlowStore::RunFigureQuery(const std::function<int(sqlite3*)>& runner) {
  std::string error;
  {
    std::lock_guard<std::mutex> reader(reader_);
    if (figureDb_) return runner(figureDb_);
    if (figureAllowed_ && !figureOpenTried_) {
      figureOpenTried_ = true;
      error = OpenFigureConnection(figurePath_);
      if (figureDb_) return runner(figureDb_);
    }
    if (!figureOpenTried_) return -1;
  }
  if (!error.empty()) {
    LogPrintf("[flows] the read-only connection could not be opened (%s); figure queries share the writer's lock\n",
              error.c_str());
  }
  std::lock_guard<std::mutex> lock(writer_);
  if (!db_) return -1;
  return runner(db_);
}
