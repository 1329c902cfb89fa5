// The names of the event store's files: the first file (events.db), and the
// files of the folder beside it named after it (events/events-1.db, ...).
// For the store and for readers that open the files themselves (the report
// digest, tests, tools); not their contents.
#pragma once

#include <string>
#include <vector>

// The folder of the other files: beside the first file, named after it
// without its extension ("events" for events.db; "<name>.d" when it has
// none).
std::string EventStoreFolder(const std::string& firstFile);
// The first file, then the folder's "<name>-<n>.db" for n from 1 up to the
// highest of parts - 1 and the highest n found in the folder.
std::vector<std::string> EventStoreFiles(const std::string& firstFile, int parts = 1);
