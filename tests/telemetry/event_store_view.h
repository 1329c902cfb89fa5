// The statements that let a connection to the event store's first file
// (events.db) read the rows of all its files as the one table nv_event: each
// other file attached, and nv_event a temporary view of the rows of them all.
// For tests that read a store, or a running service's, with a client of
// their own; not how the store reads (it merges file by file).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "telemetry/event_store_files.h"

namespace teltest {

inline std::vector<std::string> EventStoreViewStatements(const std::string& firstFile) {
  std::vector<std::string> statements;
  std::string view = "CREATE TEMP VIEW nv_event AS SELECT * FROM main.nv_event";
  const std::vector<std::string> files = EventStoreFiles(firstFile);
  for (size_t k = 1; k < files.size(); ++k) {
    if (!std::filesystem::exists(files[k])) continue;
    const std::string name = "part" + std::to_string(k);
    statements.push_back("ATTACH '" + files[k] + "' AS " + name);
    view += " UNION ALL SELECT * FROM " + name + ".nv_event";
  }
  statements.push_back(view);
  return statements;
}

// The same as one script, each statement ended by a semicolon.
inline std::string EventStoreViewScript(const std::string& firstFile) {
  std::string script;
  for (const std::string& s : EventStoreViewStatements(firstFile)) script += s + "; ";
  return script;
}

}  // namespace teltest
