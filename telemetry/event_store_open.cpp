// The event store's Open: which files there are and were, each opened for
// writes or for reading alone, a damaged one kept aside with what still
// reads of it taken back, a missing one made anew, and the sentence of each
// such fault, logged and kept for the console.
//
// The take-back of a damaged file goes in an order that leaves, after a
// kill at any step, what the next start needs to finish it. OpenFile
// writes the marker (<file>.takeback, by FileReplace) naming the aside name
// before MoveEventFileAside moves the file with its -wal and -shm there.
// TakeBack copies what still reads into <file>.takeback-copy (TakeBackRows,
// the damaged file attached read-only, never written or removed), folds the
// copy's log into it and forces it to disk (CloseWhole), renames it to the
// file's name without replacing anything, syncs the folder, and only then
// removes the marker. FinishTakeBack reads a marker a stop left: no file
// at the aside name means the damaged file never moved (marker and copy go,
// the open goes on); a file holding data at the name means the copy had
// arrived (only the sentence is said again); otherwise the take-back is
// begun again, counted in the marker, and after kTakeBacksBegunMost begun
// it is given up: a new empty file takes the name and the note says that
// the rows are kept in the aside file. The first file's nv_event_file lists
// the folder's files the store made, so that one gone since is said as
// missing when a new empty file takes its place.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files/durable_file.h"
#include "platform/files/nofollow_files.h"
#include "platform/files/private_file.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "storage/dialects/sqlite_private_file.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "telemetry/event_store_part.h"

namespace {

// The first file's list of the folder's files this store has made (by
// number), so that one deleted is known for what it is.
const char kFileRecord[] = "CREATE TABLE IF NOT EXISTS nv_event_file (n INTEGER PRIMARY KEY)";
constexpr int kRecordBusyMillis = 1000;

// True when a file is at path and holds bytes (SQLite takes an empty file as
// a new database).
bool EventFileHoldsData(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > 0 && !ec;
}

// The numbers the first file's record lists; false when it has none (a store
// from before the record, or a new one).
bool ReadEventFileRecord(sqlite3* db, std::set<int>* out) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT n FROM nv_event_file", -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  while (sqlite3_step(st) == SQLITE_ROW) out->insert(sqlite3_column_int(st, 0));
  sqlite3_finalize(st);
  return true;
}

void WriteEventFileRecordNow(sqlite3* db, const std::set<int>& files) {
  if (sqlite3_exec(db, kFileRecord, nullptr, nullptr, nullptr) != SQLITE_OK) return;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO nv_event_file (n) VALUES (?1)", -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return;
  }
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (int n : files) {
    sqlite3_bind_int(st, 1, n);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
}

// Adds the numbers to the record. It waits for another writer of the file
// (an index build, a second client) a second at most: Open does not wait
// for the write lock, and a record not written is written at a later open.
void WriteEventFileRecord(sqlite3* db, const std::set<int>& files) {
  sqlite3_busy_timeout(db, kRecordBusyMillis);
  WriteEventFileRecordNow(db, files);
  sqlite3_busy_timeout(db, CEventStorePart::kBusyMillis);
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void CEventStore::AddNote(const std::string& sentence) {
  LogPrintf("[eventstore] %s\n", sentence.c_str());
  std::lock_guard<std::mutex> stats(statsLock_);
  notes_.push_back(sentence);
}

std::vector<std::string> CEventStore::FileNotes() {
  std::lock_guard<std::mutex> stats(statsLock_);
  return notes_;
}

int64_t CEventStore::Refused() {
  std::lock_guard<std::mutex> stats(statsLock_);
  return refused_;
}

namespace {

// Take-backs begun for one damaged file before the store gives up on them
// (a take-back that ends the process every time would stop every start).
constexpr int kTakeBacksBegunMost = 3;

bool Exists(const std::string& path) {
  nv_node_info_t info;
  return FsLstat(path.c_str(), &info) == 0;
}

// The copy of a take-back and what SQLite kept beside it, removed.
void RemoveTakeBackCopy(const std::string& file) {
  const std::string copy = EventTakeBackCopy(file);
  for (const char* companion : {"", "-wal", "-shm", "-journal"}) FsUnlink((copy + companion).c_str());
}

// A -wal or -shm of the damaged file still at the file's name (a move cut
// short) joins the file aside: a new file of the name must not meet it.
// 0, or -1 with *reason when one stays in the way.
int ClearCompanions(const std::string& file, const std::string& aside, std::string* reason) {
  for (const char* companion : {"-wal", "-shm"}) {
    if (!Exists(file + companion)) continue;
    const int err = FsRenameNoReplace((file + companion).c_str(), (aside + companion).c_str());
    if (err != 0) {
      *reason = std::string("its ") + (companion + 1) + " file is in the way and could not be moved: " + strerror(err);
      return -1;
    }
  }
  return 0;
}

}  // namespace

int CEventStore::TakeBack(size_t k, const std::string& file, const EventTakeBackMarker& marker, int cacheKiB,
                          bool again) {
  CEventStorePart& part = *parts_[k];
  const std::string copy = EventTakeBackCopy(file);
  RemoveTakeBackCopy(file);
  std::string fault, why;
  int64_t back = -1;
  {
    CEventStorePart scratch;
    if (scratch.Open(copy, cacheKiB) != 0 || !scratch.TakesWrites()) {
      fault = scratch.IsOpen() ? scratch.Refusal() : scratch.Problem();
    } else {
      back = scratch.TakeBackRows(marker.aside, &why);
      scratch.CloseWhole(&fault);
    }
  }
  if (fault.empty()) ClearCompanions(file, marker.aside, &fault);
  // An empty file of the name holds nothing (one is made by whatever makes
  // the store's files private before they open): the copy takes its place.
  if (fault.empty() && Exists(file) && !EventFileHoldsData(file)) FsUnlink(file.c_str());
  if (fault.empty()) {
    const int err = FsRenameNoReplace(copy.c_str(), file.c_str());
    if (err != 0) fault = std::string("the copy could not be renamed to it: ") + strerror(err);
  }
  if (!fault.empty()) {
    // The marker stays: the next start takes the rows back again.
    RemoveTakeBackCopy(file);
    AddNote(file + " is damaged (" + marker.problem + "): it is kept aside as " + marker.aside +
            "; no new file could be made in its place (" + fault +
            "): its events are left out of every answer until a later start takes them back");
    return -1;
  }
  std::string reason;
  SyncFolder(std::filesystem::path(file).parent_path().string(), &reason);
  RemoveEventTakeBackMarker(file, &reason);
  const int rc = part.Open(file, cacheKiB);
  AddNote(file + " is damaged (" + marker.problem + "): it is kept aside as " + marker.aside + "; " +
          (back >= 0 ? std::to_string(back) + " of its events still read and are back in a new " + FileName(file)
                     : "none of its events could be read back (" + why + "); a new " + FileName(file) +
                           " takes its place") +
          (again ? " (a stop had cut the take-back short; it was done again at this start)" : ""));
  if (rc != 0 || !part.TakesWrites())
    AddNote(file + " takes no writes: " + (rc == 0 ? part.Refusal() : part.Problem()) +
            "; new events go to the other files");
  return rc == 0 ? 0 : -1;
}

int CEventStore::FinishTakeBack(size_t k, const std::string& file, EventTakeBackMarker marker, int cacheKiB) {
  CEventStorePart& part = *parts_[k];
  std::string reason;
  if (!Exists(marker.aside)) {
    // The damaged file never left its name: the open goes on as any other.
    RemoveTakeBackCopy(file);
    RemoveEventTakeBackMarker(file, &reason);
    return kTakeBackNone;
  }
  if (EventFileHoldsData(file) && !marker.givenUp) {
    // The copy had reached the file's name: the take-back was over. (An
    // empty file there is not it: making the files private creates them.)
    RemoveTakeBackCopy(file);
    RemoveEventTakeBackMarker(file, &reason);
    const int rc = part.Open(file, cacheKiB);
    int64_t back = -1;
    if (rc == 0) {
      std::lock_guard<std::mutex> lock(part.Lock());
      back = part.RowCount();
    }
    AddNote(file + " is damaged (" + marker.problem + "): it is kept aside as " + marker.aside + "; " +
            (back >= 0 ? std::to_string(back) : std::string("an unknown number")) +
            " of its events still read and are back in a new " + FileName(file) +
            " (a stop came between the end of the take-back and this sentence)");
    return rc == 0 ? 0 : -1;
  }
  if (marker.givenUp || marker.begun >= kTakeBacksBegunMost) {
    // Said where the rows are, and a new file of the name takes writes.
    marker.givenUp = true;
    WriteEventTakeBackMarker(file, marker, &reason);
    RemoveTakeBackCopy(file);
    std::string fault;
    const int cleared = EventFileHoldsData(file) ? 0 : ClearCompanions(file, marker.aside, &fault);
    const int rc = cleared == 0 ? part.Open(file, cacheKiB) : -1;
    if (rc == 0) RemoveEventTakeBackMarker(file, &reason);
    AddNote(file + " is damaged (" + marker.problem + "): it is kept aside as " + marker.aside +
            "; its take-back was cut short by " + std::to_string(marker.begun) +
            " stops, so none of its events is in the answers: they " +
            "are kept in " + marker.aside + (rc == 0 ? "; a new empty " + FileName(file) + " takes its place"
                                                   : "; no new file could be made in its place (" +
                                                         (fault.empty() ? part.Problem() : fault) + ")"));
    return rc == 0 ? 0 : -1;
  }
  ++marker.begun;
  WriteEventTakeBackMarker(file, marker, &reason);
  return TakeBack(k, file, marker, cacheKiB, true);
}

int CEventStore::OpenFile(size_t k, const std::string& file, bool isNew, int cacheKiB) {
  CEventStorePart& part = *parts_[k];
  {
    EventTakeBackMarker marker;
    std::string why;
    const int found = ReadEventTakeBackMarker(file, &marker, &why);
    if (found == 1) {
      const int rc = FinishTakeBack(k, file, marker, cacheKiB);
      if (rc != kTakeBackNone) return rc;
    } else if (found < 0) {
      AddNote(EventTakeBackMarkerPath(file) + " does not read (" + why + "): it is left as it is and " +
              FileName(file) + " is opened as it lies");
    }
  }
  int rc = part.Open(file, cacheKiB);
  if (rc == CEventStorePart::kOpenDamaged) {
    // The marker names where the damaged file goes before it moves, so that
    // a stop anywhere in the take-back leaves what the next start needs to
    // finish it.
    EventTakeBackMarker marker;
    marker.problem = part.Problem();
    std::string reason;
    bool marked = false;
    if (EventFileAsideName(file, static_cast<int64_t>(time(nullptr)), &marker.aside, &reason) == 0 &&
        (marked = WriteEventTakeBackMarker(file, marker, &reason) == 0) &&
        MoveEventFileAside(file, marker.aside, &reason) == 0)
      return TakeBack(k, file, marker, cacheKiB, false);
    std::string ignored;
    if (marked) RemoveEventTakeBackMarker(file, &ignored);
    AddNote(file + " is damaged (" + marker.problem + ") and could not be kept aside (" + reason +
            "): its events are left out of every answer and it takes no writes");
    return -1;
  }
  if (rc != 0) {
    if (k == 0) LogPrintf("[eventstore] open '%s' failed: %s\n", file.c_str(), part.Problem().c_str());
    AddNote(isNew ? file + " could not be made (" + part.Problem() + "): new events go to the other files"
                  : file + " could not be opened (" + part.Problem() + "): its events are left out of every answer");
    return -1;
  }
  if (!part.TakesWrites())
    AddNote(file + " takes no writes: " + part.Refusal() + "; its events are read, new events go to the other files");
  return 0;
}

int CEventStore::Open(const char* path) {
  std::lock_guard<std::mutex> open(openLock_);
  if (open_) return 0;
  if (!path) {
    LogPrintf("[eventstore] open '' failed: (null)\n");
    return -1;
  }
  {
    std::lock_guard<std::mutex> stats(statsLock_);
    committed_ = 0;
    refused_ = 0;
    notes_.clear();
    failureLogged_ = false;
    lostSinceLine_ = droppedSinceLine_ = 0;
    losses_ = EventStoreLosses();
    droppedUnsaid_ = false;
  }
  const std::vector<std::string> files = EventStoreFiles(path, partsWanted_);
  // What held data before this open; a file the store made that is gone or
  // emptied since is said, not quietly made anew.
  std::vector<bool> held(files.size());
  size_t highestHeld = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    // A file whose take-back a stop cut short holds its rows aside.
    held[k] = EventFileHoldsData(files[k]) || Exists(EventTakeBackMarkerPath(files[k]));
    if (held[k]) highestHeld = k;
  }
  while (parts_.size() < files.size()) parts_.push_back(std::make_unique<CEventStorePart>());
  // One page cache budget for the store, whatever the number of its files
  // (a file each took it whole, so memory grew with the processor count).
  const int cacheKiB = std::max(kCacheKiB / static_cast<int>(files.size()), kLeastCacheKiB);
  if (OpenFile(0, files[0], !held[0], cacheKiB) != 0) return -1;
  if (!held[0] && highestHeld > 0)
    AddNote(files[0] + " was missing or empty while the other event files hold events: the events it held are gone "
                       "from every answer; a new empty file takes its place");
  std::set<int> recorded;
  bool haveRecord = false;
  {
    std::lock_guard<std::mutex> lock(parts_[0]->Lock());
    haveRecord = ReadEventFileRecord(parts_[0]->Db(), &recorded);
  }
  if (files.size() > 1) {
    std::string reason;
    if (EnsurePrivateFolder(EventStoreFolder(path), &reason) != 0)
      LogPrintf("[eventstore] the folder of the other event files could not be made private: %s\n", reason.c_str());
  }
  std::set<int> made;
  for (size_t k = 1; k < files.size(); ++k) {
    // Without a record (a store from before it), a file below one that holds
    // data was made with it.
    const bool known = haveRecord ? recorded.count(static_cast<int>(k)) > 0 : k < highestHeld;
    if (!held[k] && known)
      AddNote(files[k] + " is missing: the events it held are gone from every answer; a new empty file takes its "
                         "place");
    std::string note;
    // Not a file whose take-back is under way: its name stays free for the copy.
    if (!Exists(EventTakeBackMarkerPath(files[k])) && SqliteFilePrivate(files[k].c_str(), &note) != 0)
      LogPrintf("%s\n", note.c_str());
    OpenFile(k, files[k], !held[k] && !known, cacheKiB);
    if (EventFileHoldsData(files[k]) || parts_[k]->IsOpen()) made.insert(static_cast<int>(k));
  }
  int64_t lastEid = 0;
  for (const std::unique_ptr<CEventStorePart>& part : parts_)
    if (part->IsOpen()) lastEid = std::max(lastEid, part->LastEid());
  if (parts_[0]->TakesWrites() && (!haveRecord || !std::includes(recorded.begin(), recorded.end(), made.begin(),
                                                                   made.end()))) {
    std::lock_guard<std::mutex> lock(parts_[0]->Lock());
    WriteEventFileRecord(parts_[0]->Db(), made);
  }
  int alone = -1;
  for (size_t k = 0; k < parts_.size() && alone < 0; ++k)
    if (parts_[k]->TakesWrites()) alone = static_cast<int>(k);
  if (alone < 0) AddNote("no event file takes writes: received events are not stored");
  std::lock_guard<std::mutex> queue(queueLock_);
  firstEid_ = lastEid + 1;
  consumed_ = taken_ = done_ = flushTarget_ = 0;
  nextGroup_ = committedGroups_ = 0;
  collector_ = -1;
  stopWriters_ = false;
  StartWritersLocked();
  if (writersRunning_ == 0 && alone >= 0)
    LogPrintf("[eventstore] the writer threads could not be started; writes are committed per event\n");
  accepting_ = true;
  open_ = true;
  return 0;
}
