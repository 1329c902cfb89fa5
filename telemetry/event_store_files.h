// The names of the event store's files: the first file (events.db), the
// files of the folder beside it named after it (events/events-1.db, ...),
// and the names a damaged file is kept aside under. For the store and for
// readers that open the files themselves (the report digest, tests, tools);
// not their contents. Also the marker of a take-back under way (what a
// damaged file was kept aside as, and how often its take-back was begun),
// so that the next open finishes one a stop cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The folder of the other files: beside the first file, named after it
// without its extension ("events" for events.db; "<name>.d" when it has
// none).
std::string EventStoreFolder(const std::string& firstFile);
// The first file, then the folder's "<name>-<n>.db" for n from 1 up to the
// highest of parts - 1 and the highest n found in the folder (a file or the
// marker of its take-back).
std::vector<std::string> EventStoreFiles(const std::string& firstFile, int parts = 1);
// Moves a damaged file and the -wal and -shm beside it out of the store's
// way, renamed (never over anything) to "<file>.damaged-YYYYMMDD-HHMMSS"
// of the UTC time `now` ("-2", "-3", ... after it when that is taken), with
// their -wal and -shm: 0 with *aside, the new name of the file; -1 with
// *reason, the file left where it is. Nothing is deleted.
int KeepEventFileAside(const std::string& file, int64_t now, std::string* aside, std::string* reason);
// The two steps of KeepEventFileAside: the first free name (with its -wal
// and -shm) for the time, and the move of the file and its companions to
// it (what moved goes back when a companion cannot follow). 0 / -1 with
// *reason.
int EventFileAsideName(const std::string& file, int64_t now, std::string* aside, std::string* reason);
int MoveEventFileAside(const std::string& file, const std::string& aside, std::string* reason);

// A take-back of a damaged file's rows: they are copied into
// EventTakeBackCopy(file), which is renamed to the file's name once whole;
// the marker beside the file says where the damaged file went while the
// copy is under way.
struct EventTakeBackMarker {
  std::string aside;    // the damaged file's name now
  std::string problem;  // what SQLite said of it
  int begun = 1;        // the take-backs begun, this one included
  bool givenUp = false; // no more take-backs: a new empty file takes its place
};
std::string EventTakeBackMarkerPath(const std::string& file);
std::string EventTakeBackCopy(const std::string& file);
// 1 read, 0 there is none, -1 one that does not read (*reason).
int ReadEventTakeBackMarker(const std::string& file, EventTakeBackMarker* marker, std::string* reason);
// Written whole and forced to disk before the caller goes on. 0 / -1.
int WriteEventTakeBackMarker(const std::string& file, const EventTakeBackMarker& marker, std::string* reason);
// The marker removed and its folder forced to disk. 0 / -1.
int RemoveEventTakeBackMarker(const std::string& file, std::string* reason);
