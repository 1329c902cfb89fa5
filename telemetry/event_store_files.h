// The names of the event store's files: the first file (events.db), the
// files of the folder beside it named after it (events/events-1.db, ...),
// and the names a damaged file is kept aside under. For the store and for
// readers that open the files themselves (the report digest, tests, tools);
// not their contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The folder of the other files: beside the first file, named after it
// without its extension ("events" for events.db; "<name>.d" when it has
// none).
std::string EventStoreFolder(const std::string& firstFile);
// The first file, then the folder's "<name>-<n>.db" for n from 1 up to the
// highest of parts - 1 and the highest n found in the folder.
std::vector<std::string> EventStoreFiles(const std::string& firstFile, int parts = 1);
// Moves a damaged file and the -wal and -shm beside it out of the store's
// way, renamed (never over anything) to "<file>.damaged-YYYYMMDD-HHMMSS"
// of the UTC time `now` ("-2", "-3", ... after it when that is taken), with
// their -wal and -shm: 0 with *aside, the new name of the file; -1 with
// *reason, the file left where it is. Nothing is deleted.
int KeepEventFileAside(const std::string& file, int64_t now, std::string* aside, std::string* reason);
