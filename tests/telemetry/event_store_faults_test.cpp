// The event store's files hurt on disk: a file made immutable, a folder that
// takes no new files, a file deleted, truncated or overwritten, before an
// open and while the store runs. After each, every event the store took is
// in its answers or named in a sentence with the file: the reads count what
// is stored against what was written.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::LogCapture;
using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int kFiles = 4;
constexpr int kRowsPerFile = 3000;

// chattr +i on a path for the life of the object (the flag off again at
// the end, so the folder can be removed); ok false with why where the file
// system or the process cannot set it.
struct Immutable {
  explicit Immutable(const std::string& p) : path(p) {
    why = teltest::Shell("chattr +i '" + path + "' 2>&1");
    ok = why.empty();
  }
  ~Immutable() {
    if (ok) teltest::Shell("chattr -i '" + path + "' 2>&1");
  }
  std::string path;
  std::string why;
  bool ok = false;
};

TelemetryEvent Line(int64_t ts, const std::string& text) {
  TelemetryEvent e;
  e.kind = 1;
  e.ts_unix = ts;
  e.source_ip = "10.0.0.1";
  e.severity = 5;
  e.facility = 1;
  e.message = text;
  return e;
}

// A store of kFiles files as the store left them, each holding kRowsPerFile
// rows of its own event ids (file k: k + 1, k + 1 + kFiles, ...) with
// messages of 200 bytes, so that each file spans pages of its table and of
// every index.
void MakeStore(const std::string& first) {
  {
    CEventStore store(kFiles);
    ASSERT_EQ(0, store.Open(first.c_str()));
  }
  const std::vector<std::string> files = EventStoreFiles(first);
  ASSERT_EQ(static_cast<size_t>(kFiles), files.size());
  for (int k = 0; k < kFiles; ++k) {
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(kRowsPerFile - 1) +
        ") INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, message) SELECT " +
        std::to_string(k + 1) + " + " + std::to_string(kFiles) + " * i, 1, 1700000000 + " + std::to_string(k) + " + " +
        std::to_string(kFiles) + " * i, '10.0.0.1', 0, 5, 1, 'old ' || printf('%.195d', i) FROM n;";
    ASSERT_EQ("", Sqlite3(files[k], sql)) << files[k];
  }
}

// Events consumed in bursts of 100, each flushed, so that the groups go to
// the writers in turn: 0 when every one was taken.
int ConsumeBursts(CEventStore* store, int count, int64_t firstTime, const std::string& tag) {
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    if (store->Consume(Line(firstTime + i, tag + " " + std::to_string(i))) != 0) ++refused;
    if (i % 100 == 99) store->Control(kTelemetryControlFlush);
  }
  store->Control(kTelemetryControlFlush);
  return refused;
}

bool NotesName(const std::vector<std::string>& notes, const std::string& file, const std::string& part) {
  for (const std::string& n : notes)
    if (n.find(file) != std::string::npos && n.find(part) != std::string::npos) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& n : notes) text += n + "\n";
  return text;
}

int64_t Rows(const std::string& file) {
  const std::string n = Sqlite3(file, "SELECT COUNT(*) FROM nv_event;");
  return n.empty() ? -1 : std::stoll(n);
}

// Faults made on the files of a closed store, then an open: what reads and
// what the sentence names, and every new event stored.
TEST(EventStoreFaults, AFileHurtBeforeAnOpenIsNamedAndLosesNoNewEvent) {
  struct Case {
    const char* name;
    int file;            // the file hurt (0 events.db)
    const char* note;    // what the sentence says of it
    bool oldRowsRead;    // its old rows are all in the answers
    bool takesNew;       // new events may go to it
  };
  const Case cases[] = {
      {"immutable file", 2, "takes no writes: it is read-only (Operation not permitted)", true, false},
      {"immutable folder", -1, "takes no writes: its folder takes no new files (Operation not permitted)", true, false},
      {"deleted file", 2, "is missing: the events it held are gone from every answer", false, true},
      {"deleted last file", kFiles - 1, "is missing: the events it held are gone from every answer", false, true},
      {"deleted first file", 0, "was missing or empty while the other event files hold events", false, true},
      {"truncated file", 2, "is damaged (database disk image is malformed): it is kept aside as ", false, true},
      {"overwritten file", 1, "is damaged (file is not a database): it is kept aside as ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("fault");
    const std::string first = dir.File("events.db");
    ASSERT_NO_FATAL_FAILURE(MakeStore(first));
    const std::vector<std::string> files = EventStoreFiles(first);
    const std::string hurt = c.file >= 0 ? files[c.file] : EventStoreFolder(first);
    std::unique_ptr<Immutable> immutable;
    const std::string name = c.name;
    if (name == "immutable file" || name == "immutable folder") {
      immutable = std::make_unique<Immutable>(hurt);
      if (!immutable->ok) GTEST_SKIP() << "chattr +i refused here (" << immutable->why << "): a file system with it";
    } else if (name.rfind("deleted", 0) == 0) {
      ASSERT_TRUE(std::filesystem::remove(hurt));
    } else if (name == "truncated file") {
      std::filesystem::resize_file(hurt, std::filesystem::file_size(hurt) * 6 / 10);
    } else {
      std::ofstream(hurt, std::ios::trunc) << std::string(70000, 'x');
    }
    LogCapture log(dir.File("norvand.log"));
    CEventStore store(kFiles);
    ASSERT_EQ(0, store.Open(first.c_str()));
    const std::vector<std::string> notes = store.FileNotes();
    // The folder case names each file of the folder.
    for (int k = c.file >= 0 ? c.file : 1; k < (c.file >= 0 ? c.file + 1 : kFiles); ++k) {
      EXPECT_TRUE(NotesName(notes, files[k], c.note)) << files[k] << "\n" << Joined(notes);
      EXPECT_NE(std::string::npos, log.Text().find("[eventstore] " + files[k])) << log.Text();
    }
    const int64_t before = store.CountEvents(0, -1, 7, 0, "", "");
    const int64_t others = (kFiles - (c.file >= 0 ? 1 : kFiles - 1)) * kRowsPerFile;
    if (c.oldRowsRead) {
      EXPECT_EQ(kFiles * kRowsPerFile, before) << "every old event is still in the answers";
    } else if (name == "truncated file") {
      // The rows of its pages that still read came back, no more.
      std::string said;
      for (const std::string& n : notes)
        if (n.rfind(hurt, 0) == 0) said = n;
      const size_t at = said.find("kept aside as ");
      const size_t semi = said.find("; ", at);
      ASSERT_NE(std::string::npos, semi) << Joined(notes);
      const std::string aside = said.substr(at + 14, semi - at - 14);
      EXPECT_TRUE(std::filesystem::exists(aside)) << "kept, not deleted: " << aside;
      const int64_t back = std::stoll(said.substr(semi + 2));
      EXPECT_GT(back, 0) << Joined(notes);
      EXPECT_LT(back, kRowsPerFile) << Joined(notes);
      EXPECT_EQ(others + back, before);
      EXPECT_EQ(back, Rows(hurt)) << "the rows read back are in the new file";
    } else {
      EXPECT_EQ(others, before);
    }
    if (name == "overwritten file") {
      EXPECT_EQ(1u, teltest::Occurrences(Joined(notes), "none of its events could be read back (file is not a "
                                                         "database); a new events-1.db takes its place"))
          << Joined(notes);
    }
    // New events: every one stored, whatever file it went to.
    EXPECT_EQ(0, ConsumeBursts(&store, 2000, 1800000000, "new"));
    EXPECT_EQ(2000, store.CountEvents(0, -1, 7, 0, "", "new "));
    EXPECT_EQ(before + 2000, store.CountEvents(0, -1, 7, 0, "", ""));
    EXPECT_EQ(0, store.LostInFailedCommits());
    store.Close();
    immutable.reset();
    if (!c.takesNew) {
      for (int k = c.file >= 0 ? c.file : 1; k < (c.file >= 0 ? c.file + 1 : kFiles); ++k)
        EXPECT_EQ("0", Sqlite3(files[k], "SELECT COUNT(*) FROM nv_event WHERE message LIKE 'new %';")) << files[k];
    }
    // A later open with the file whole again finds every event where it was.
    CEventStore again(kFiles);
    ASSERT_EQ(0, again.Open(first.c_str()));
    EXPECT_EQ(before + 2000, again.CountEvents(0, -1, 7, 0, "", ""));
    EXPECT_EQ(std::vector<std::string>(), again.FileNotes());
  }
}

// An older file (its table by event id, as versions before the table by
// time made it) cut short: the rows of its pages that still read come back
// in a new file by time, and the reads by address find them.
TEST(EventStoreFaults, ATruncatedOlderFileIsTakenBackIntoAFileByTime) {
  TempFolder dir("older-cut");
  const std::string file = dir.File("events.db");
  ASSERT_EQ("", Sqlite3(file, "PRAGMA page_size=4096;"
                              "CREATE TABLE nv_event (eid INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, "
                              "ts_unix INTEGER NOT NULL, source_ip TEXT, did INTEGER, severity INTEGER, facility "
                              "INTEGER, host TEXT, app TEXT, msgid TEXT, message TEXT, structured TEXT);"
                              "CREATE INDEX idx_nv_event_ts ON nv_event(ts_unix);"
                              "CREATE INDEX idx_nv_event_did_ts ON nv_event(did, ts_unix);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5000) "
                              "INSERT INTO nv_event (kind, ts_unix, source_ip, did, severity, facility, message) "
                              "SELECT 1, 1700000000 + i, '10.0.0.' || (i % 4), i % 4, 5, 1, 'old ' || "
                              "printf('%.195d', i) FROM n;"
                              "PRAGMA user_version=3;"));
  std::filesystem::resize_file(file, std::filesystem::file_size(file) * 6 / 10);
  LogCapture log(dir.File("norvand.log"));
  CEventStore store(1);
  ASSERT_EQ(0, store.Open(file.c_str()));
  const std::string notes = Joined(store.FileNotes());
  const size_t said = notes.find(" is damaged (database disk image is malformed): it is kept aside as ");
  ASSERT_NE(std::string::npos, said) << notes;
  const size_t semi = notes.find("; ", said);
  ASSERT_NE(std::string::npos, semi) << notes;
  const int64_t back = std::stoll(notes.substr(semi + 2));
  EXPECT_GT(back, 0) << notes;
  EXPECT_LT(back, 5000) << notes;
  EXPECT_EQ(back, store.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ("1", Sqlite3(file, "SELECT COUNT(*) FROM pragma_index_list('nv_event') WHERE origin = 'pk';"))
      << "the new file holds its table by time";
  int64_t byAddress = 0;
  for (int k = 0; k < 4; ++k) byAddress += store.CountEvents(0, -1, 7, k, "10.0.0." + std::to_string(k), "");
  EXPECT_EQ(back, byAddress) << "every row read back is found by its address";
}

// Faults made while the store runs: a file made immutable keeps taking the
// events in its WAL and loses none; a WAL that refuses writes takes its file
// out of the rotation, and what that write lost is counted and said; a file
// deleted under the store leaves the rotation with a sentence, and what
// comes after it is kept.
TEST(EventStoreFaults, AFileHurtWhileTheStoreRunsLeavesTheRotationWithASentence) {
  struct Case {
    const char* name;
    const char* note;  // what the sentence says of the file, "" none
  };
  const Case cases[] = {
      {"immutable file", ""},
      {"immutable wal", "disk I/O error; the file takes no more writes in this run"},
      {"deleted file", "was deleted or replaced while in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("live");
    const std::string first = dir.File("events.db");
    ASSERT_NO_FATAL_FAILURE(MakeStore(first));
    const std::string hurt = EventStoreFiles(first)[2];
    LogCapture log(dir.File("norvand.log"));
    CEventStore store(kFiles);
    ASSERT_EQ(0, store.Open(first.c_str()));
    // A burst that reaches every file, so each has its WAL.
    ASSERT_EQ(0, ConsumeBursts(&store, 4000, 1800000000, "first"));
    const std::string name = c.name;
    std::unique_ptr<Immutable> immutable;
    if (name == "deleted file") {
      ASSERT_TRUE(std::filesystem::remove(hurt));
    } else {
      const std::string path = name == "immutable wal" ? hurt + "-wal" : hurt;
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      immutable = std::make_unique<Immutable>(path);
      if (!immutable->ok) GTEST_SKIP() << "chattr +i refused here (" << immutable->why << "): a file system with it";
    }
    // Bursts until the file has had groups after the fault.
    int sent = 0;
    for (int round = 0; round < 40 && (c.note[0] == 0 ? round < 4 : !NotesName(store.FileNotes(), hurt, c.note));
         ++round) {
      ASSERT_EQ(0, ConsumeBursts(&store, 1000, 1800100000 + sent, "second"));
      sent += 1000;
    }
    if (c.note[0]) {
      ASSERT_TRUE(NotesName(store.FileNotes(), hurt, c.note)) << Joined(store.FileNotes()) << log.Text();
      EXPECT_NE(std::string::npos, log.Text().find("[eventstore] " + hurt)) << log.Text();
    }
    ASSERT_EQ(0, ConsumeBursts(&store, 1000, 1800900000, "after"));
    const int64_t lost = store.LostInFailedCommits();
    EXPECT_EQ(kFiles * kRowsPerFile + 4000 + sent + 1000 - lost, store.CountEvents(0, -1, 7, 0, "", ""))
        << "what is not in the answers is counted lost";
    if (name == "immutable file") {
      EXPECT_EQ(0, lost) << "its WAL takes the events";
    } else if (name == "immutable wal") {
      EXPECT_GT(lost, 0);
      EXPECT_LE(lost, CEventStore::kGroupEvents) << "one group at most";
      const std::string text = log.Text();
      EXPECT_TRUE(text.find(std::to_string(lost) + " taken event(s)") != std::string::npos ||
                  text.find("commit of " + std::to_string(lost) + " event(s) failed") != std::string::npos)
          << "the loss is said with its count: " << text;
    }
    store.Close();
    immutable.reset();
    // At the next open every event taken after the fault is there.
    CEventStore again(kFiles);
    ASSERT_EQ(0, again.Open(first.c_str()));
    EXPECT_EQ(1000, again.CountEvents(0, -1, 7, 0, "", "after "));
    if (name == "immutable file") {
      EXPECT_EQ(sent, again.CountEvents(0, -1, 7, 0, "", "second "));
      EXPECT_EQ(kFiles * kRowsPerFile + 4000 + sent + 1000, again.CountEvents(0, -1, 7, 0, "", ""));
    }
    if (name == "deleted file") {
      EXPECT_TRUE(NotesName(again.FileNotes(), hurt, "is missing")) << Joined(again.FileNotes());
    }
  }
}

// With no file that takes writes, every event is refused (Consume -1),
// counted, and said; the old events are still read.
TEST(EventStoreFaults, NoFileTakingWritesRefusesEventsAndSaysSo) {
  TempFolder dir("none");
  const std::string first = dir.File("events.db");
  ASSERT_NO_FATAL_FAILURE(MakeStore(first));
  std::vector<std::unique_ptr<Immutable>> immutable;
  for (const std::string& file : EventStoreFiles(first)) {
    immutable.push_back(std::make_unique<Immutable>(file));
    if (!immutable.back()->ok) GTEST_SKIP() << "chattr +i refused here (" << immutable.back()->why << ")";
  }
  LogCapture log(dir.File("norvand.log"));
  CEventStore store(kFiles);
  ASSERT_EQ(0, store.Open(first.c_str()));
  EXPECT_TRUE(NotesName(store.FileNotes(), "no event file takes writes", "received events are not stored"))
      << Joined(store.FileNotes());
  EXPECT_EQ(kFiles * kRowsPerFile, store.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(50, ConsumeBursts(&store, 50, 1800000000, "new"));
  EXPECT_EQ(50, store.Refused());
  EXPECT_EQ(1u, teltest::Occurrences(log.Text(), "no event file takes writes: a received event was not stored"))
      << "one line a minute at most: " << log.Text();
  EXPECT_EQ(kFiles * kRowsPerFile, store.CountEvents(0, -1, 7, 0, "", ""));
}

}  // namespace
