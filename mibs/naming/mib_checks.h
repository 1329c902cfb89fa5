// Whether a MIB store file can be used, in the words the log and the pages
// put into their sentences; the start line about the shipped set; the once-
// per-process warnings about the shipped and the uploaded store. Opening a
// store for look-ups is the reader's (mibs/store/).
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

// 1 usable (the counts are filled), 0 nothing at the path, -1 something is
// there that cannot be used (reason set). Outputs are optional.
int CheckMibStore(const char* path, int64_t* objects, int64_t* modules, std::string* reason);

// The log line about the shipped set for a CheckMibStore verdict (no line
// break).
std::string CheckShippedMibSet(const std::string& path, int verdict, int64_t objects, int64_t modules,
                               const std::string& reason);

// Takes the shipped-set warning flag: true only for the first call.
bool MibCompileOnce();
// The first call of the process that finds the flag free logs why the shipped
// store at path could not be used (a store the check finds usable after all
// "could not be opened when it was needed"); later calls do nothing. The
// logged line, or empty when nothing was logged.
std::string ShippedMibStoreWarnOnce(const std::string& path);

// An open connection to the uploaded store, or null. The warning (optional)
// is cleared, and holds a log line when the store is in another format and
// this is the first such finding of the process.
sqlite3* MibLocalStoreUsable(const char* path, std::string* warning);
std::string LocalMibStoreWarning(const std::string& path, int version);
