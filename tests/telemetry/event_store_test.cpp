// events.db: schema, version and indexes as the sqlite3 program sees them,
// index migrations in the background (also of a killed process), grouped
// writes, the filters of the reads, the availability timeline and retention.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/process/history_pause.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::LogCapture;
using teltest::Sqlite3;
using teltest::TempFolder;

const char kIndexes[] =
    "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_nv_event%' ORDER BY name;";

const char kSevenIndexes[] =
    "idx_nv_event_did_ts\nidx_nv_event_ip_ts\nidx_nv_event_kind_did_ts\nidx_nv_event_kind_ip_ts\n"
    "idx_nv_event_kind_ts\nidx_nv_event_sev_ts\nidx_nv_event_ts";

// Version 3: the availability indexes hold the rows of kind 4 alone.
const char kIndexesV3[] =
    "idx_nv_event_avail_did_ts\nidx_nv_event_avail_ip_ts\nidx_nv_event_did_ts\nidx_nv_event_ip_ts\n"
    "idx_nv_event_kind_ts\nidx_nv_event_sev_ts\nidx_nv_event_ts";

// Version 4: the device, address and kind indexes hold only the rows their
// reads ask for (severity has none: its reads go in time order). An older file (by event id) keeps its time index;
// a new one holds its table by time.
const char kIndexesV4[] =
    "idx_nv_event_avail_did_ts\nidx_nv_event_avail_ip_ts\nidx_nv_event_device_ts\nidx_nv_event_other_kind_ts\n"
    "idx_nv_event_ts\nidx_nv_event_unknown_ip_ts";
const char kIndexesNew[] =
    "idx_nv_event_avail_did_ts\nidx_nv_event_avail_ip_ts\nidx_nv_event_device_ts\nidx_nv_event_other_kind_ts\n"
    "idx_nv_event_unknown_ip_ts";
const char kByTime[] = "SELECT COUNT(*) FROM pragma_index_list('nv_event') WHERE origin = 'pk';";

TelemetryEvent Event(int kind, int64_t ts, const std::string& ip, int64_t did, int sev, const std::string& msg,
                     const std::string& app = "", const std::string& msgid = "") {
  TelemetryEvent e;
  e.kind = kind;
  e.ts_unix = ts;
  e.source_ip = ip;
  e.did = did;
  e.severity = sev;
  e.message = msg;
  e.app = app;
  e.msgid = msgid;
  return e;
}

// A file as an older program left it: the table, the old severity index,
// rows, version 0.
void MakeVersion0File(const std::string& file, int rows) {
  std::string sql =
      "CREATE TABLE nv_event (eid INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, ts_unix INTEGER NOT "
      "NULL, source_ip TEXT, did INTEGER, severity INTEGER, facility INTEGER, host TEXT, app TEXT, msgid TEXT, "
      "message TEXT, structured TEXT);"
      "CREATE INDEX idx_nv_event_ts ON nv_event(ts_unix); CREATE INDEX idx_nv_event_sev ON nv_event(severity);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO nv_event (kind, ts_unix, source_ip, did, severity, facility, message) "
      "SELECT 1, 1700000000 + i, '10.0.0.' || (i % 50), i % 20, i % 8, 1, 'old row ' || i FROM n;";
  ASSERT_EQ("", Sqlite3(file, sql));
  ASSERT_EQ("0", Sqlite3(file, "PRAGMA user_version;"));
}

// A second writer on the file holding its write lock until released.
struct WriteLockHolder {
  explicit WriteLockHolder(const std::string& file) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
  }
  ~WriteLockHolder() { Release(); }
  void Release() {
    if (!db) return;
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    db = nullptr;
  }
  sqlite3* db = nullptr;
};

TEST(EventStore, NewFilesHoldTheirTableByTimeWithFivePartialIndexesAtVersionFour) {
  TempFolder dir("new");
  const std::string file = dir.File("events.db");
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  EXPECT_EQ(0, store.Open(file.c_str())) << "a second open answers 0";
  EXPECT_EQ("4", Sqlite3(file, "PRAGMA user_version;"));
  EXPECT_EQ(kIndexesNew, Sqlite3(file, kIndexes));
  EXPECT_EQ("1", Sqlite3(file, kByTime)) << "the table is its own time index";
  EXPECT_EQ("wal", Sqlite3(file, "PRAGMA journal_mode;"));
  EXPECT_EQ("16384", Sqlite3(file, "PRAGMA page_size;")) << "a new file takes the larger pages";
  // The store's other files, in the folder beside the first, are made alike.
  const std::vector<std::string> files = EventStoreFiles(file);
  ASSERT_EQ(static_cast<size_t>(CEventStore::DefaultParts()), files.size());
  EXPECT_EQ(dir.File("events/events-1.db"), files[1]);
  for (const std::string& part : files) {
    SCOPED_TRACE(part);
    EXPECT_EQ("4", Sqlite3(part, "PRAGMA user_version;"));
    EXPECT_EQ(kIndexesNew, Sqlite3(part, kIndexes));
    EXPECT_EQ("1", Sqlite3(part, kByTime));
    EXPECT_EQ("wal", Sqlite3(part, "PRAGMA journal_mode;"));
    EXPECT_EQ("16384", Sqlite3(part, "PRAGMA page_size;"));
  }
  store.Close();
  store.Close();
  EXPECT_FALSE(store.IsOpen());
}

TEST(EventStore, VersionZeroFileWithRowsMigratesInTheBackgroundOverFourOpens) {
  TempFolder dir("mig");
  const std::string file = dir.File("events.db");
  MakeVersion0File(file, 2000);
  ASSERT_EQ("wal", Sqlite3(file, "PRAGMA journal_mode=WAL;"));
  LogCapture log(dir.File("norvand.log"));
  {
    // Another writer keeps the build from finishing before Open returns.
    WriteLockHolder holder(file);
    CEventStore store;
    ASSERT_EQ(0, store.Open(file.c_str()));
    EXPECT_EQ(2000, store.CountEvents(0, -1, 7, 0, "", "")) << "the rows are readable during the build";
    holder.Release();
    ASSERT_TRUE(log.WaitFor("[eventstore] migration v1 complete")) << log.Text();
  }
  EXPECT_NE(std::string::npos, log.Text().find("[eventstore] migration v1 (indexes) starting in the background"));
  EXPECT_EQ(std::string::npos, log.Text().find("migration v2")) << "v2 waits for a later open";
  EXPECT_EQ("1", Sqlite3(file, "PRAGMA user_version;"));
  EXPECT_EQ("idx_nv_event_did_ts\nidx_nv_event_ip_ts\nidx_nv_event_kind_ts\nidx_nv_event_sev_ts\nidx_nv_event_ts",
            Sqlite3(file, kIndexes))
      << "the old severity index is dropped";
  {
    CEventStore store;
    ASSERT_EQ(0, store.Open(file.c_str()));
    ASSERT_TRUE(log.WaitFor("[eventstore] migration v2 complete")) << log.Text();
    std::map<int64_t, int64_t> first = {{9, 9}};
    EXPECT_EQ(0, store.FirstEventPerDevice(&first)) << "read without the kind 4 index";
    EXPECT_TRUE(first.empty());
  }
  EXPECT_NE(std::string::npos,
            log.Text().find("[eventstore] migration v2 (availability indexes) starting in the background"));
  EXPECT_EQ("2", Sqlite3(file, "PRAGMA user_version;"));
  EXPECT_EQ(kSevenIndexes, Sqlite3(file, kIndexes));
  EXPECT_EQ(std::string::npos, log.Text().find("migration v3")) << "v3 waits for a later open";
  {
    CEventStore store;
    ASSERT_EQ(0, store.Open(file.c_str()));
    ASSERT_TRUE(log.WaitFor("[eventstore] migration v3 complete")) << log.Text();
  }
  EXPECT_NE(std::string::npos,
            log.Text().find("[eventstore] migration v3 (availability indexes of kind 4 only) starting in the background"));
  EXPECT_EQ("3", Sqlite3(file, "PRAGMA user_version;"));
  EXPECT_EQ(kIndexesV3, Sqlite3(file, kIndexes));
  EXPECT_EQ(std::string::npos, log.Text().find("migration v4")) << "v4 waits for a later open";
  {
    CEventStore store;
    ASSERT_EQ(0, store.Open(file.c_str()));
    ASSERT_TRUE(log.WaitFor("[eventstore] migration v4 complete")) << log.Text();
  }
  EXPECT_NE(std::string::npos, log.Text().find("[eventstore] migration v4 (partial indexes and the sources of the "
                                               "devices' events) starting in the background"));
  EXPECT_EQ("4", Sqlite3(file, "PRAGMA user_version;"));
  EXPECT_EQ(kIndexesV4, Sqlite3(file, kIndexes));
  EXPECT_EQ("0", Sqlite3(file, kByTime)) << "an older file keeps its table by event id";
  EXPECT_EQ("4096", Sqlite3(file, "PRAGMA page_size;")) << "a file that exists keeps its pages";
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  ASSERT_EQ(0, store.Consume(Event(1, 1800000000, "10.0.0.1", 1, 3, "new row")));
  EXPECT_EQ(2001, store.CountEvents(0, -1, 7, 0, "", ""));
  ASSERT_EQ(0, store.Consume(Event(4, 1800000001, "10.0.0.1", 5, 3, "up")));
  std::map<int64_t, int64_t> first;
  EXPECT_EQ(0, store.FirstEventPerDevice(&first));
  EXPECT_EQ((std::map<int64_t, int64_t>{{5, 1800000001}}), first);
}

// A file as the store of one file left it: version 3, the 16 KiB pages and
// indexes of that version, rows numbered by the file itself (three to a
// second), the newest ten deleted so that its sequence runs past its largest
// row.
void MakeSingleFileStore(const std::string& file) {
  const std::string sql =
      "PRAGMA page_size=16384; PRAGMA journal_mode=WAL;"
      "CREATE TABLE nv_event (eid INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, ts_unix INTEGER NOT "
      "NULL, source_ip TEXT, did INTEGER, severity INTEGER, facility INTEGER, host TEXT, app TEXT, msgid TEXT, "
      "message TEXT, structured TEXT);"
      "CREATE INDEX idx_nv_event_ts ON nv_event(ts_unix);"
      "CREATE INDEX idx_nv_event_did_ts ON nv_event(did, ts_unix);"
      "CREATE INDEX idx_nv_event_ip_ts ON nv_event(source_ip, ts_unix);"
      "CREATE INDEX idx_nv_event_kind_ts ON nv_event(kind, ts_unix);"
      "CREATE INDEX idx_nv_event_sev_ts ON nv_event(severity, ts_unix);"
      "CREATE INDEX idx_nv_event_avail_did_ts ON nv_event(did, ts_unix) WHERE kind = 4;"
      "CREATE INDEX idx_nv_event_avail_ip_ts ON nv_event(source_ip, ts_unix) WHERE kind = 4;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 3000) "
      "INSERT INTO nv_event (kind, ts_unix, source_ip, did, severity, facility, msgid, message) "
      "SELECT CASE WHEN i % 10 = 0 THEN 4 ELSE 1 END, 1700000000 + i / 3, '10.0.0.' || (i % 5), i % 5 + 1, "
      "CASE WHEN i % 20 = 0 THEN 2 ELSE 6 END, 1, CASE WHEN i % 20 = 0 THEN 'device.down' ELSE 'device.up' END, "
      "'old row ' || i FROM n;"
      "DELETE FROM nv_event WHERE eid > 2990;"
      // Lines from an address another device (9) had, and from one with
      // none, among them.
      "UPDATE nv_event SET did = 9 WHERE eid % 97 = 0 AND eid % 5 = 2;"
      "UPDATE nv_event SET did = 0 WHERE eid % 89 = 0 AND eid % 5 = 3;"
      "PRAGMA user_version=3;";
  ASSERT_EQ("wal", Sqlite3(file, sql));
  ASSERT_EQ("3000", Sqlite3(file, "SELECT seq FROM sqlite_sequence WHERE name = 'nv_event';"));
}

// The reads by device and address of the store beside the same filter over
// every file as the sqlite3 program answers it: "count|newest" each.
std::string ByDeviceOrAddress(CEventStore* store, const std::string& first) {
  std::string out;
  for (const auto& [did, ip] : std::vector<std::pair<int64_t, std::string>>{
           {3, "10.0.0.2"}, {0, "10.0.0.2"}, {0, "10.0.0.3"}, {2, ""}, {9, "10.0.0.2"}, {0, "10.0.0.4"}}) {
    out += std::to_string(store->CountEvents(0, -1, 7, did, ip, "")) + "|" +
           std::to_string(store->MaxEventTime(-1, 7, did, ip, "")) + " ";
    std::string where = did > 0 && !ip.empty() ? "did = " + std::to_string(did) + " OR source_ip = '" + ip + "'"
                        : did > 0           ? "did = " + std::to_string(did)
                                            : "source_ip = '" + ip + "'";
    out += teltest::StoreSql(first, "SELECT COUNT(*) || '|' || COALESCE(MAX(ts_unix), 0) FROM nv_event WHERE " +
                                        where + ";") +
           "\n";
  }
  return out;
}

// Every line of out is "answer answer": the store's beside the program's.
void ExpectTheSameAnswers(const std::string& out) {
  std::istringstream lines(out);
  std::string ours, theirs;
  while (lines >> ours >> theirs) EXPECT_EQ(theirs, ours) << out;
}

// An events.db from before the store was split over files: its rows are read
// where they are, merged with the new ones by time and id (a new event at
// the time of an old one comes after it), new ids go on past the file's
// sequence, the availability timeline spans both, and retention and a later
// open see them all. Its indexes become those of version 4 in the
// background, and the reads by device and address answer alike before and
// after, as the sqlite3 program does.
TEST(EventStore, AnEventsDbOfTheSingleFileStoreIsReadAndWrittenOnAfterTheUpgrade) {
  TempFolder dir("upgrade");
  const std::string file = dir.File("events.db");
  ASSERT_NO_FATAL_FAILURE(MakeSingleFileStore(file));
  LogCapture log(dir.File("norvand.log"));
  CEventStore store;
  {
    // Another writer holds the file through a first open: its sources wait
    // for a later open, and the reads go over the old indexes meanwhile.
    WriteLockHolder holder(file);
    ASSERT_EQ(0, store.Open(file.c_str()));
    ExpectTheSameAnswers(ByDeviceOrAddress(&store, file));
  }
  store.Close();
  EXPECT_EQ(std::string::npos, log.Text().find("migration v4")) << log.Text();
  ASSERT_EQ(0, store.Open(file.c_str()));
  ExpectTheSameAnswers(ByDeviceOrAddress(&store, file));
  ASSERT_TRUE(log.WaitFor("[eventstore] migration v4 complete")) << log.Text();
  EXPECT_EQ(kIndexesV4, Sqlite3(file, kIndexes));
  ExpectTheSameAnswers(ByDeviceOrAddress(&store, file));
  EXPECT_EQ(2990, store.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(1700000000 + 2990 / 3, store.MaxEventTime(-1, 7, 0, "", ""));
  std::vector<EventTimelineRow> before;
  ASSERT_EQ(0, store.EventTimeline(1, "", 0, nullptr, &before));
  EXPECT_EQ(299u, before.size());
  ASSERT_EQ(0, store.Consume(Event(1, 1700000000 + 2990 / 3, "10.0.0.0", 1, 6, "new at the old newest time")));
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(0, store.Consume(Event(i % 10 ? 1 : 4, 1700001000 + i / 3, "10.0.0.0", 1, i % 20 ? 6 : 2,
                                     "new row " + std::to_string(i), "", i % 20 ? "device.up" : "device.down")));
  std::vector<TelemetryEvent> list;
  ASSERT_EQ(1, store.ListEvents(-1, "", 0, 1, &list));
  EXPECT_EQ("new row 1999", list[0].message);
  ASSERT_LE(0, store.ListEvents(-1, "", 1700000000 + 2990 / 3, 5000, &list));
  std::vector<std::string> atOldNewest;
  for (const TelemetryEvent& e : list)
    if (e.ts_unix == 1700000000 + 2990 / 3) atOldNewest.push_back(e.message);
  EXPECT_EQ((std::vector<std::string>{"new at the old newest time", "old row 2990", "old row 2989", "old row 2988"}),
            atOldNewest)
      << "newest first: the new event after the old ones of its time";
  EXPECT_EQ(2990 + 2001, store.CountEvents(0, -1, 7, 0, "", ""));
  std::vector<EventTimelineRow> after;
  ASSERT_EQ(0, store.EventTimeline(1, "", 0, nullptr, &after));
  EXPECT_EQ(before.size() + 200, after.size()) << "old and new availability rows in one timeline";
  store.Control(kTelemetryControlFlush);
  EXPECT_EQ("2990", Sqlite3(file, "SELECT COUNT(*) FROM nv_event WHERE message LIKE 'old row %';"))
      << "the old rows stay in events.db";
  EXPECT_EQ("3001|0", teltest::StoreSql(file, "SELECT MIN(eid), COUNT(*) - COUNT(DISTINCT eid) FROM nv_event "
                                              "WHERE message LIKE 'new %';"))
      << "new ids go on past the old file's sequence";
  ExpectTheSameAnswers(ByDeviceOrAddress(&store, file));
  store.Close();
  ASSERT_EQ(0, store.Open(file.c_str()));
  EXPECT_EQ(2990 + 2001, store.CountEvents(0, -1, 7, 0, "", ""));
  ExpectTheSameAnswers(ByDeviceOrAddress(&store, file));
  EXPECT_EQ(2991, store.DeleteEventsBefore(1700001000));
  EXPECT_EQ(2000, store.CountEvents(0, -1, 7, 0, "", ""));
}

// The reads by device, address or kind go by an index in a new file and in
// an older one after its migration, as their statements are written (with
// the terms of the partial indexes): none scans the table.
TEST(EventStore, ReadsByDeviceAddressOrKindUseAnIndexInEveryLayout) {
  TempFolder dir("plans");
  const std::string file = dir.File("events.db");
  const std::string older = dir.File("older.db");
  {
    CEventStore store(1);
    ASSERT_EQ(0, store.Open(file.c_str()));
  }
  MakeVersion0File(older, 20);
  {
    // A migration at each open, in the background (the file holds rows).
    LogCapture log(dir.File("norvand.log"));
    for (int version = 1; version <= 4; ++version) {
      CEventStore store(1);
      ASSERT_EQ(0, store.Open(older.c_str()));
      ASSERT_TRUE(log.WaitFor("[eventstore] migration v" + std::to_string(version) + " complete")) << log.Text();
    }
  }
  ASSERT_EQ("4", Sqlite3(older, "PRAGMA user_version;"));
  const std::string count = "SELECT COUNT(*) FROM nv_event WHERE 1=1 AND ts_unix > 5";
  const std::string bySource =
      " AND did > 0 AND did IN (SELECT did FROM nv_event_source WHERE source_ip = '10.0.0.1' AND did <> 3) AND "
      "source_ip = '10.0.0.1' AND +eid <= 99)";
  const std::string reads[] = {
      "SELECT ts_unix, eid FROM nv_event WHERE kind = 4 AND did = 3 AND ts_unix <= 100 AND +eid <= 99 "
      "ORDER BY ts_unix DESC, eid DESC LIMIT 1",
      "SELECT ts_unix, eid FROM nv_event WHERE kind = 4 AND source_ip = '10.0.0.1' AND ts_unix > 100 AND +eid <= 99 "
      "ORDER BY ts_unix ASC, eid ASC",
      "SELECT did, MIN(ts_unix) FROM nv_event INDEXED BY idx_nv_event_avail_did_ts WHERE kind = 4 AND did > 0 "
      "GROUP BY did",
      "SELECT eid FROM nv_event WHERE 1=1 AND ts_unix >= 5 AND kind = 1 AND did > 0 AND did = 3 AND +eid <= 99 "
      "ORDER BY ts_unix DESC, eid DESC LIMIT 10",
      "SELECT eid FROM nv_event WHERE 1=1 AND kind <> 1 AND kind = 2 AND +eid <= 99 ORDER BY ts_unix DESC, eid DESC "
      "LIMIT 10",
      "SELECT COUNT(*) FROM nv_event WHERE 1=1 AND severity <= 2 AND did > 0 AND did = 3 AND +eid <= 99",
      "SELECT (" + count + " AND did > 0 AND did = 3 AND +eid <= 99) + (" + count +
          " AND COALESCE(did, 0) <= 0 AND source_ip = '10.0.0.1' AND +eid <= 99) + (" + count + bySource,
  };
  for (const std::string& f : {file, older}) {
    for (const std::string& sql : reads) {
      SCOPED_TRACE(f + ": " + sql);
      const std::string plan = Sqlite3(f, "EXPLAIN QUERY PLAN " + sql);
      std::istringstream lines(plan);
      std::string line;
      int steps = 0;
      while (std::getline(lines, line)) {
        if (line.find("nv_event") == std::string::npos) continue;
        ++steps;
        EXPECT_NE(std::string::npos, line.find(" USING ")) << plan;
      }
      EXPECT_GE(steps, 1) << plan;
    }
  }
}

TEST(EventStore, ProcessKilledDuringAMigrationKeepsItsVersion) {
  TempFolder dir("kill");
  const std::string file = dir.File("events.db");
  MakeVersion0File(file, 500);
  ASSERT_EQ("wal", Sqlite3(file, "PRAGMA journal_mode=WAL;"));
  // Another writer holds the write lock, so the child's index build waits
  // inside its transaction until the child is killed.
  WriteLockHolder holder(file);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CEventStore store;
    const char answer = store.Open(file.c_str()) == 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(1, read(ready[0], &answer, 1));
  EXPECT_EQ('y', answer);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  holder.Release();
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ("0", Sqlite3(file, "PRAGMA user_version;"));
  EXPECT_EQ("idx_nv_event_sev\nidx_nv_event_ts", Sqlite3(file, kIndexes));

  LogCapture log(dir.File("norvand.log"));
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  ASSERT_TRUE(log.WaitFor("[eventstore] migration v1 complete")) << log.Text();
  EXPECT_EQ("1", Sqlite3(file, "PRAGMA user_version;"));
}

TEST(EventStore, ConsumedEventsAreInEveryLaterAnswerAndReachTheFileByFlushOrClose) {
  TempFolder dir("group");
  const std::string file = dir.File("events.db");
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, store.Consume(Event(1, 1000 + i, "10.1.1.1", 0, 3, "m")));
  EXPECT_EQ(10, store.CountEvents(0, -1, 7, 0, "", "")) << "a read commits the open group first";
  EXPECT_EQ("10", teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event;"));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, store.Consume(Event(1, 2000 + i, "10.1.1.1", 0, 3, "m")));
  EXPECT_EQ(0, store.Control(kTelemetryControlFlush));
  EXPECT_EQ("15", teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event;"));
  EXPECT_EQ(0, store.Control(77)) << "other control codes change nothing";
  for (int i = 0; i < 600; ++i) ASSERT_EQ(0, store.Consume(Event(1, 3000 + i, "10.1.1.1", 0, 3, "m")));
  store.Close();
  EXPECT_EQ("615", teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event;"));
  EXPECT_EQ(0, store.LostInFailedCommits());
}

TEST(EventStore, SendersFasterThanTheWriterWaitForRoomAndLoseNothing) {
  TempFolder dir("burst");
  const std::string file = dir.File("events.db");
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  // Two senders of more events each than the queue holds, at once.
  const int each = CEventStore::kQueueEvents + 3000;
  std::vector<std::thread> senders;
  int failed[2] = {0, 0};
  for (int s = 0; s < 2; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < each; ++i)
        if (store.Consume(Event(1, i, s ? "10.0.0.2" : "10.0.0.1", 0, 3, std::to_string(i))) != 0) ++failed[s];
    });
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(0, failed[0] + failed[1]);
  EXPECT_EQ(2 * each, store.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(each, store.CountEvents(0, -1, 7, 0, "10.0.0.2", ""));
  // Each sender's events are stored in the order it gave them.
  EXPECT_EQ("0", teltest::StoreSql(file,
                         "SELECT COUNT(*) FROM (SELECT CAST(message AS INTEGER) AS n, LAG(CAST(message AS INTEGER)) "
                         "OVER (PARTITION BY source_ip ORDER BY eid) AS before FROM nv_event) WHERE n <= before;"));
  store.Close();
  EXPECT_EQ(std::to_string(2 * each), teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event;"));
  EXPECT_EQ(0, store.LostInFailedCommits());
  EXPECT_EQ(2 * each, store.Committed());
}

TEST(EventStore, AGroupLeftOpenReachesTheFileWithoutAFlush) {
  TempFolder dir("quiet");
  const std::string file = dir.File("events.db");
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  ASSERT_EQ(0, store.Consume(Event(1, 1000, "10.1.1.1", 0, 3, "alone")));
  // Nothing reads or flushes: the store's own flush thread commits the group.
  bool seen = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!seen && std::chrono::steady_clock::now() < until) {
    seen = teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event;") == "1";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen);
}

// Rows another writer adds to a file the store keeps sources for (an older
// version after a downgrade, which makes its time index on open; a tool)
// are caught up at the next open, in a file by time and in an older one
// after its migration: the reads by address count them, and new events take
// ids past theirs.
TEST(EventStore, RowsAnotherWriterAddedAreCaughtUpAtTheNextOpen) {
  struct Case {
    const char* name;
    bool older;  // a file by event id, migrated; else one by time
  };
  for (const Case& c : {Case{"file by time", false}, Case{"older file", true}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir("foreign");
    const std::string file = dir.File("events.db");
    if (c.older) {
      ASSERT_NO_FATAL_FAILURE(MakeSingleFileStore(file));
      LogCapture log(dir.File("norvand.log"));
      CEventStore store(1);
      ASSERT_EQ(0, store.Open(file.c_str()));
      ASSERT_TRUE(log.WaitFor("[eventstore] migration v4 complete")) << log.Text();
    }
    {
      CEventStore store(1);
      ASSERT_EQ(0, store.Open(file.c_str()));
      for (int i = 0; i < 50; ++i) ASSERT_EQ(0, store.Consume(Event(1, 1800000000 + i, "10.1.0.1", 21, 6, "ours")));
    }
    // The other writer: rows past the store's ids, from an address and a
    // device pair the store has not seen.
    ASSERT_EQ("", Sqlite3(file, std::string(c.older ? "" : "CREATE INDEX IF NOT EXISTS idx_nv_event_ts ON "
                                                           "nv_event(ts_unix);") +
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 30) "
                                    "INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, "
                                    "message) SELECT 100000 + i, 1, 1800000100 + i, '10.1.0.2', 22, 6, 1, 'theirs' "
                                    "FROM n;"));
    CEventStore store(1);
    ASSERT_EQ(0, store.Open(file.c_str()));
    EXPECT_EQ(30, store.CountEvents(0, -1, 7, 0, "10.1.0.2", ""));
    EXPECT_EQ(30 + 50, store.CountEvents(0, -1, 7, 21, "10.1.0.2", ""));
    EXPECT_EQ(1800000130, store.MaxEventTime(-1, 7, 0, "10.1.0.2", ""));
    ASSERT_EQ(0, store.Consume(Event(1, 1800000200, "10.1.0.2", 23, 6, "after")));
    store.Control(kTelemetryControlFlush);
    EXPECT_EQ(31, store.CountEvents(0, -1, 7, 0, "10.1.0.2", ""));
    EXPECT_EQ("100031|1", Sqlite3(file, "SELECT MIN(eid), COUNT(*) FROM nv_event WHERE message = 'after';"))
        << "a new id past the other writer's";
    if (!c.older) {
      EXPECT_EQ("0", Sqlite3(file, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'idx_nv_event_ts';"));
    }
  }
}

TEST(EventStore, StoredValuesAreNormalisedAndReadBack) {
  TempFolder dir("values");
  const std::string file = dir.File("events.db");
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  TelemetryEvent e = Event(2, 500, "192.0.2.9", 4, 9, std::string("before\0after", 12), "snmpd", "linkDown");
  e.facility = 24;
  e.host = "router";
  e.structured = "{\"a\":1}";
  ASSERT_EQ(0, store.Consume(e));
  e.ts_unix = 501;
  e.severity = -1;
  e.facility = -1;
  ASSERT_EQ(0, store.Consume(e));
  e.ts_unix = 502;
  e.severity = 0;
  e.facility = 23;
  ASSERT_EQ(0, store.Consume(e));
  store.Close();
  EXPECT_EQ("500|5|-1|before\n501|5|-1|before\n502|0|23|before",
            teltest::StoreSql(file, "SELECT ts_unix, severity, facility, message FROM nv_event ORDER BY eid;"));
  Sqlite3(file, "INSERT INTO nv_event (eid, kind, ts_unix) VALUES (1000, 1, 503);");
  ASSERT_EQ(0, store.Open(file.c_str()));
  std::vector<TelemetryEvent> out;
  ASSERT_EQ(4, store.ListEvents(-1, "", 0, 10, &out));
  EXPECT_EQ(503, out[0].ts_unix);
  EXPECT_EQ("", out[0].source_ip) << "NULL texts read as empty";
  EXPECT_EQ(0, out[0].did);
  EXPECT_EQ(0, out[0].severity) << "NULL integers read as 0";
  EXPECT_EQ(502, out[1].ts_unix);
  EXPECT_EQ("router", out[1].host);
  EXPECT_EQ("snmpd", out[1].app);
  EXPECT_EQ("linkDown", out[1].msgid);
  EXPECT_EQ("{\"a\":1}", out[1].structured);
  EXPECT_EQ("192.0.2.9", out[1].source_ip);
  EXPECT_EQ(4, out[1].did);
  EXPECT_EQ(2, out[1].kind);
}

class EventFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, store.Open(dir.File("events.db").c_str()));
    const TelemetryEvent rows[] = {
        Event(1, 100, "10.0.0.1", 7, 3, "disk 50% done"),
        Event(1, 110, "10.0.0.1", 7, 6, "disk 50X done"),
        Event(1, 120, "10.0.0.2", 0, 7, "path a_b"),
        Event(1, 130, "10.0.0.2", 0, 4, "path aXb"),
        Event(2, 140, "10.0.0.3", 8, 2, "c:\\temp", "back\\slash"),
        Event(2, 150, "10.0.0.3", 8, 5, "c:temp", "", "LINK_up"),
        Event(4, 160, "10.0.0.7", 9, 1, "Device DOWN"),
    };
    for (const TelemetryEvent& e : rows) ASSERT_EQ(0, store.Consume(e));
  }
  TempFolder dir{"filters"};
  CEventStore store;
};

TEST_F(EventFilters, CountAndNewestTimeByTable) {
  struct Case {
    int64_t after;
    int kind;
    int worst;
    int64_t did;
    const char* ip;
    const char* text;
    int64_t count;
    int64_t newest;
  };
  const Case cases[] = {
      {0, -1, 7, 0, "", "", 7, 160},
      {0, -1, 9, 0, "", "", 7, 160},         // 7 or more: any severity
      {0, -1, 6, 0, "", "", 6, 160},         // level 7 left out
      {0, -1, 3, 0, "", "", 3, 160},
      {0, -1, -1, 0, "", "", 0, 0},          // nothing is below 0
      {125, -1, 7, 0, "", "", 4, 160},       // strictly after
      {0, 2, 7, 0, "", "", 2, 150},
      {0, 0, 7, 0, "", "", 0, 0},            // kind 0 is a kind
      {0, -1, 7, 7, "", "", 2, 110},
      {0, -1, 7, 7, "10.0.0.2", "", 4, 130}, // device or address
      {0, -1, 7, 0, "10.0.0.2", "", 2, 130},
      {0, -1, 7, 0, "10.0.0.9", "", 0, 0},
      {0, -1, 7, 0, "", "50%", 1, 100},      // the percent sign is literal
      {0, -1, 7, 0, "", "a_b", 1, 120},      // so is the underscore
      {0, -1, 7, 0, "", "\\", 1, 140},       // and the backslash (in app)
      {0, -1, 7, 0, "", "c:\\t", 1, 140},
      {0, -1, 7, 0, "", "link_", 1, 150},    // message id, ASCII case ignored
      {0, -1, 7, 0, "", "device down", 1, 160},
      {0, -1, 7, 0, "", "%", 1, 100},
      {0, -1, 7, 0, "", "'; DROP TABLE nv_event; --", 0, 0},
      {0, 1, 6, 7, "10.0.0.2", "path", 1, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("after ") + std::to_string(c.after) + " kind " + std::to_string(c.kind) + " worst " +
                 std::to_string(c.worst) + " did " + std::to_string(c.did) + " ip '" + c.ip + "' text '" + c.text +
                 "'");
    EXPECT_EQ(c.count, store.CountEvents(c.after, c.kind, c.worst, c.did, c.ip, c.text));
    if (c.after == 0) {
      EXPECT_EQ(c.newest, store.MaxEventTime(c.kind, c.worst, c.did, c.ip, c.text));
    }
  }
  EXPECT_EQ(7, store.CountEvents(0, -1, 7, 0, "", "")) << "the table is still there";
}

TEST_F(EventFilters, ListNewestFirstByTable) {
  struct Case {
    int worst;
    const char* ip;
    int64_t since;
    int limit;
    int kind;
    std::vector<int64_t> times;
  };
  const Case cases[] = {
      {-1, "", 0, 10, -1, {160, 150, 140, 130, 120, 110, 100}},
      {3, "", 0, 10, -1, {160, 140, 100}},
      {-1, "10.0.0.1", 0, 10, -1, {110, 100}},
      {-1, "", 130, 10, -1, {160, 150, 140, 130}},  // at or after
      {-1, "", 0, 2, -1, {160, 150}},
      {-1, "", 0, 10, 2, {150, 140}},
      {5, "10.0.0.3", 145, 10, 2, {150}},
  };
  for (const Case& c : cases) {
    std::vector<TelemetryEvent> out(3);
    const int n = store.ListEvents(c.worst, c.ip, c.since, c.limit, &out, c.kind);
    std::vector<int64_t> times;
    for (const TelemetryEvent& e : out) times.push_back(e.ts_unix);
    EXPECT_EQ(static_cast<int>(c.times.size()), n);
    EXPECT_EQ(c.times, times) << "worst " << c.worst << " ip " << c.ip << " since " << c.since;
  }
  EXPECT_EQ(-1, store.ListEvents(-1, "", 0, 10, nullptr));
}

TEST(EventStore, ListLimitBelowOneIsAHundredAndTiesGoByArrival) {
  TempFolder dir("limit");
  CEventStore store;
  ASSERT_EQ(0, store.Open(dir.File("events.db").c_str()));
  for (int i = 0; i < 150; ++i) ASSERT_EQ(0, store.Consume(Event(1, 1000, "", 0, 5, std::to_string(i))));
  std::vector<TelemetryEvent> out;
  EXPECT_EQ(100, store.ListEvents(-1, "", 0, 0, &out));
  EXPECT_EQ(100, store.ListEvents(-1, "", 0, -5, &out));
  ASSERT_EQ(100u, out.size());
  EXPECT_EQ("149", out.front().message) << "equal times: the later event first";
  EXPECT_EQ("50", out.back().message);
  EXPECT_EQ(150, store.ListEvents(-1, "", 0, 1000, &out));
}

TEST(EventStore, TimelineMergesDeviceAndAddressAndListsAnEventOnce) {
  TempFolder dir("timeline");
  CEventStore store;
  ASSERT_EQ(0, store.Open(dir.File("events.db").c_str()));
  const TelemetryEvent rows[] = {
      Event(4, 100, "10.0.0.7", 7, 2, "", "", "device.down"),  // device and address
      Event(4, 200, "", 7, 6, "", "", "device.up"),
      Event(4, 300, "10.0.0.7", 0, 6, "", "", "device.down"),  // address only; the message id decides
      Event(4, 300, "10.0.0.7", 7, 2, "", "", "other"),        // both; severity below 5 is down
      Event(1, 350, "10.0.0.7", 7, 0, "", "", "device.down"),  // not availability
      Event(4, 400, "10.0.0.8", 8, 1, "", "", "probe.online"),
      Event(4, 500, "", 7, 6, "", "", "probe.offline"),
  };
  for (const TelemetryEvent& e : rows) ASSERT_EQ(0, store.Consume(e));
  struct Case {
    int64_t did;
    const char* ip;
    int64_t at;
    int rc;
    int prior;
    std::vector<std::pair<int64_t, bool>> changes;
  };
  const Case cases[] = {
      {7, "10.0.0.7", 50, 0, -1, {{100, true}, {200, false}, {300, true}, {300, true}, {500, true}}},
      {7, "10.0.0.7", 100, 0, 1, {{200, false}, {300, true}, {300, true}, {500, true}}},
      {7, "", 200, 0, 0, {{300, true}, {500, true}}},
      {0, "10.0.0.7", 0, 0, -1, {{100, true}, {300, true}, {300, true}}},
      {7, "10.0.0.7", 300, 0, 1, {{500, true}}},
      {8, "", 400, 0, 0, {}},
      {0, "", 0, -1, -1, {}},
  };
  for (const Case& c : cases) {
    int prior = 42;
    std::vector<EventTimelineRow> rows(2);
    EXPECT_EQ(c.rc, store.EventTimeline(c.did, c.ip, c.at, &prior, &rows)) << c.did << " " << c.ip << " " << c.at;
    std::vector<std::pair<int64_t, bool>> got;
    for (const EventTimelineRow& r : rows) got.push_back({r.ts_unix, r.down});
    EXPECT_EQ(c.prior, prior) << c.did << " " << c.ip << " " << c.at;
    EXPECT_EQ(c.changes, got) << c.did << " " << c.ip << " " << c.at;
  }
  std::vector<EventTimelineRow> changes;
  EXPECT_EQ(0, store.EventTimeline(7, "", 0, nullptr, &changes)) << "the prior state may be left out";
  EXPECT_EQ(-1, store.EventTimeline(7, "", 0, nullptr, nullptr));
}

TEST(EventStore, EarliestEventPerDeviceOfAKind) {
  TempFolder dir("earliest");
  CEventStore store;
  std::map<int64_t, int64_t> got = {{99, 99}};
  EXPECT_FALSE(store.EarliestEventTimeByDevice(4, &got)) << "closed";
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(0, store.Open(dir.File("events.db").c_str()));
  const TelemetryEvent rows[] = {
      Event(4, 300, "", 1, 2, ""), Event(4, 200, "", 1, 2, ""), Event(4, 250, "", 2, 2, ""),
      Event(1, 100, "", 2, 2, ""), Event(4, 50, "", 0, 2, ""),  Event(4, 0, "", 3, 2, ""),
      Event(4, -5, "", 4, 2, ""),
  };
  for (const TelemetryEvent& e : rows) ASSERT_EQ(0, store.Consume(e));
  ASSERT_TRUE(store.EarliestEventTimeByDevice(4, &got));
  EXPECT_EQ((std::map<int64_t, int64_t>{{1, 200}, {2, 250}}), got) << "no device 0, no time of 0 or less";
  ASSERT_TRUE(store.EarliestEventTimeByDevice(1, &got));
  EXPECT_EQ((std::map<int64_t, int64_t>{{2, 100}}), got);
  ASSERT_EQ(0, store.FirstEventPerDevice(&got));
  EXPECT_EQ((std::map<int64_t, int64_t>{{1, 200}, {2, 250}}), got);
}

TEST(EventStore, ABatchOutOfTimeOrderReadsBackByTimeWithTiesByArrival) {
  TempFolder dir("order");
  CEventStore store;
  ASSERT_EQ(0, store.Open(dir.File("events.db").c_str()));
  // Times going back and forth, with ties, in one burst.
  std::vector<std::pair<int64_t, int>> given;
  for (int i = 0; i < 500; ++i) {
    const int64_t ts = 1000 + (i * 7) % 13;
    given.push_back({ts, i});
    ASSERT_EQ(0, store.Consume(Event(1, ts, "10.0.0.1", 0, 3, std::to_string(i))));
  }
  std::vector<TelemetryEvent> out;
  ASSERT_EQ(500, store.ListEvents(-1, "", 0, 1000, &out));
  // Newest first; equal times the later event first.
  std::sort(given.begin(), given.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  for (size_t k = 0; k < given.size(); ++k) {
    ASSERT_EQ(given[k].first, out[k].ts_unix) << k;
    ASSERT_EQ(std::to_string(given[k].second), out[k].message) << k;
  }
}

// A row refused inside a burst (here by a trigger the file was given
// outside the store): the refused row is the only one lost with RAISE(FAIL)
// or RAISE(ABORT), the rest stored in order; RAISE(ROLLBACK) loses the open
// group, counted; the store goes on writing either way.
TEST(EventStore, ARowRefusedInABurstLosesItselfOrTheCountedGroup) {
  struct Case {
    const char* raise;
    bool onlyItself;
  };
  for (const Case& c : {Case{"FAIL", true}, Case{"ABORT", true}, Case{"ROLLBACK", false}}) {
    SCOPED_TRACE(c.raise);
    TempFolder dir("refused");
    const std::string file = dir.File("events.db");
    {
      CEventStore fresh;
      ASSERT_EQ(0, fresh.Open(file.c_str()));
    }
    for (const std::string& part : EventStoreFiles(file))
      ASSERT_EQ("", Sqlite3(part, std::string("CREATE TRIGGER refuse BEFORE INSERT ON nv_event WHEN NEW.message = "
                                              "'bad' BEGIN SELECT RAISE(") +
                                      c.raise + ", 'refused'); END;"));
    LogCapture log(dir.File("norvand.log"));
    CEventStore store;
    ASSERT_EQ(0, store.Open(file.c_str()));
    const int burst = 300;
    for (int i = 0; i < burst; ++i)
      ASSERT_EQ(0, store.Consume(Event(1, 5000 + i / 10, "10.0.0.1", 0, 3, i == 137 ? "bad" : std::to_string(i))));
    store.Control(kTelemetryControlFlush);
    const int64_t stored = store.CountEvents(0, -1, 7, 0, "", "");
    EXPECT_EQ("0", teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event WHERE message = 'bad';"));
    EXPECT_EQ(burst, stored + store.LostInFailedCommits()) << "every taken event is stored or counted lost";
    EXPECT_EQ(stored, store.Committed());
    if (c.onlyItself) {
      EXPECT_EQ(burst - 1, stored);
      EXPECT_EQ(1, store.LostInFailedCommits());
      EXPECT_EQ("0", teltest::StoreSql(file,
                             "SELECT COUNT(*) FROM (SELECT CAST(message AS INTEGER) AS n, LAG(CAST(message AS "
                             "INTEGER)) OVER (ORDER BY eid) AS before FROM nv_event) WHERE n <= before;"))
          << "the rest in the order given";
    }
    // The refusal is said once; where the writer took the burst in more than
    // one group (a busy machine), the next group's commit says that writes
    // succeed again.
    const std::string said = log.Text();
    EXPECT_EQ(1u, teltest::Occurrences(said, "[eventstore] ") -
                      teltest::Occurrences(said, "[eventstore] writes succeed again"))
        << said;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, store.Consume(Event(1, 6000, "10.0.0.2", 0, 3, "after")));
    EXPECT_EQ(100, store.CountEvents(0, -1, 7, 0, "10.0.0.2", "")) << "writes go on after the refusal";
    store.Close();
  }
}

TEST(EventStore, PausedWritesAreDroppedAsTakenAndLoggedOnce) {
  TempFolder dir("paused");
  LogCapture log(dir.File("norvand.log"));
  CEventStore store;
  ASSERT_EQ(0, store.Open(dir.File("events.db").c_str()));
  ASSERT_EQ(0, store.Consume(Event(1, 10, "", 0, 3, "kept")));
  SetHistoryWritesPaused(true);
  EXPECT_EQ(0, store.Consume(Event(1, 11, "", 0, 3, "dropped")));
  EXPECT_EQ(0, store.Consume(Event(1, 12, "", 0, 3, "dropped")));
  SetHistoryWritesPaused(false);
  ASSERT_EQ(0, store.Consume(Event(1, 13, "", 0, 3, "kept")));
  SetHistoryWritesPaused(true);
  EXPECT_EQ(0, store.Consume(Event(1, 14, "", 0, 3, "dropped")));
  SetHistoryWritesPaused(false);
  EXPECT_EQ(2, store.CountEvents(0, -1, 7, 0, "", "kept"));
  EXPECT_EQ(0, store.CountEvents(0, -1, 7, 0, "", "dropped"));
  EXPECT_EQ(3, store.Dropped());
  EXPECT_EQ(1u, teltest::Occurrences(log.Text(), "[events] disk guard active: dropping history writes"));
}

TEST(EventStore, ClosedOrUnopenableStoreAnswersMinusOne) {
  TempFolder dir("closed");
  LogCapture log(dir.File("norvand.log"));
  CEventStore store;
  const std::string bad = dir.File("missing/folder/events.db");
  EXPECT_EQ(-1, store.Open(bad.c_str()));
  EXPECT_NE(std::string::npos, log.Text().find("[eventstore] open '" + bad + "' failed: ")) << log.Text();
  EXPECT_FALSE(store.IsOpen());
  std::vector<TelemetryEvent> list;
  std::vector<EventTimelineRow> rows;
  std::map<int64_t, int64_t> first;
  int64_t freePages = 0, pages = 0;
  EXPECT_EQ(-1, store.Consume(Event(1, 1, "", 0, 3, "")));
  EXPECT_EQ(-1, store.ListEvents(-1, "", 0, 10, &list));
  EXPECT_EQ(-1, store.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(-1, store.MaxEventTime(-1, 7, 0, "", ""));
  EXPECT_EQ(-1, store.EventTimeline(7, "", 0, nullptr, &rows));
  EXPECT_EQ(-1, store.FirstEventPerDevice(&first));
  EXPECT_EQ(-1, store.DeleteEventsBefore(100));
  EXPECT_EQ(-1, store.CompactIfMostlyFree(&freePages, &pages));
  EXPECT_EQ(0, store.Control(kTelemetryControlFlush));
}

TEST(EventStore, RetentionDeletesOlderRowsAndCompactsAMostlyFreeFile) {
  TempFolder dir("retention");
  const std::string file = dir.File("events.db");
  CEventStore store;
  ASSERT_EQ(0, store.Open(file.c_str()));
  const std::string big(400, 'x');
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(0, store.Consume(Event(1, i, "10.0.0.1", 1, 3, big)));
  int64_t freePages = -1, pages = -1;
  EXPECT_EQ(0, store.CompactIfMostlyFree(&freePages, &pages)) << "nothing free yet";
  EXPECT_EQ(0, freePages);
  EXPECT_GT(pages, 100);
  EXPECT_EQ(3000, store.DeleteEventsBefore(3000));
  EXPECT_EQ(0, store.DeleteEventsBefore(3000));
  // The reads' statements, kept by each file's connection, leave nothing
  // running that would hold the VACUUM off.
  std::vector<TelemetryEvent> listed;
  std::vector<EventTimelineRow> timeline;
  EXPECT_EQ(1000, store.CountEvents(0, -1, 7, 1, "10.0.0.1", "x"));
  EXPECT_EQ(10, store.ListEvents(-1, "10.0.0.1", 0, 10, &listed, 1, 1));
  EXPECT_EQ(0, store.EventTimeline(1, "10.0.0.1", 0, nullptr, &timeline));
  EXPECT_EQ(1, store.CompactIfMostlyFree(&freePages, &pages));
  EXPECT_GE(freePages * 4, pages);
  EXPECT_EQ(0, store.Consume(Event(1, 5000, "10.0.0.1", 1, 3, "after")));
  EXPECT_EQ(1001, store.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(0, store.CompactIfMostlyFree(&freePages, &pages));
  EXPECT_EQ(0, freePages);
  store.Close();
  EXPECT_EQ("1001", teltest::StoreSql(file, "SELECT COUNT(*) FROM nv_event;"));
}

// In a child: the store on a tmpfs of a private mount namespace, its files
// made, then the rest of the volume (16 MiB) taken by a filler file; events fed in
// bursts of 100 (each flushed) until writes have failed a while, the filler
// removed, and fed again. Writes "answered A refused F lost L rows R losses
// N", its Losses() count, to outFile; 77 when the namespace or the mount was
// refused.
int FillTmpfsStore(const std::string& mountPoint, const std::string& outFile, const std::string& logFile) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  // Room for the new files (a few 16 KiB pages and a WAL each) and for what
  // the filler gives back.
  const std::string options = "size=" + std::to_string(512 * CEventStore::DefaultParts() + 16384) + "k,mode=0700";
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) return 77;
  LogOpen(logFile.c_str(), 0, 0);
  const std::string file = mountPoint + "/events.db";
  const std::string filler = mountPoint + "/filler";
  int64_t answered = 0, refused = 0, lost = 0, losses = 0;
  {
    CEventStore store;
    if (store.Open(file.c_str()) != 0) return 3;
    {
      FILE* f = fopen(filler.c_str(), "w");
      if (!f) return 5;
      const std::string block(4096, 'f');
      while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
      }
      fclose(f);
    }
    const std::string text(300, 'x');
    const auto feed = [&](int from, int count) {
      for (int i = from; i < from + count; ++i) {
        if (store.Consume(Event(1, i, "10.0.0.1", 1, 3, text + std::to_string(i))) == 0)
          ++answered;
        else
          ++refused;
        if (i % 100 == 99) store.Control(kTelemetryControlFlush);
      }
    };
    feed(0, 3000);
    if (unlink(filler.c_str()) != 0) return 6;
    feed(3000, 2000);
    store.Close();
    lost = store.LostInFailedCommits();
    losses = store.Losses().notStored;
  }
  LogClose();
  int64_t rows = -1;
  for (const std::string& part : EventStoreFiles(file)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(part.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM nv_event", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        rows = (rows < 0 ? 0 : rows) + sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }
  FILE* out = fopen(outFile.c_str(), "w");
  if (!out) return 4;
  fprintf(out, "answered %lld refused %lld lost %lld rows %lld losses %lld", static_cast<long long>(answered),
          static_cast<long long>(refused), static_cast<long long>(lost), static_cast<long long>(rows),
          static_cast<long long>(losses));
  fclose(out);
  return 0;
}

TEST(EventStore, AFullVolumeLosesLinesThatTheLogCountsInFullOnceRoomComesBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  TempFolder dir("full");
  const std::string mountPoint = dir.File("volume");
  std::filesystem::create_directories(mountPoint);
  fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(FillTmpfsStore(mountPoint, dir.File("out"), dir.File("norvand.log")));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "the store survives a full volume";
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "a private mount namespace or tmpfs was refused";
  ASSERT_EQ(0, WEXITSTATUS(status));
  long long answered = -1, refused = -1, lost = -1, rows = -1, losses = -1;
  const std::string out = teltest::ReadFile(dir.File("out"));
  ASSERT_EQ(5, sscanf(out.c_str(), "answered %lld refused %lld lost %lld rows %lld losses %lld", &answered, &refused,
                      &lost, &rows, &losses))
      << out;
  const std::string log = teltest::ReadFile(dir.File("norvand.log"));
  EXPECT_GT(refused + lost, 0) << "the volume filled: " << out;
  EXPECT_EQ(5000, rows + refused + lost) << "every line is stored, refused or counted lost: " << out;
  // Flushed every 100 events, a failed commit loses at most the 100 taken
  // since the last flush.
  EXPECT_LE(lost, 100) << out;
  EXPECT_EQ(refused + lost, losses) << out;
  EXPECT_EQ(refused + lost, teltest::CountedInLog(log)) << "every line not stored is said with its count:\n" << log;
  const size_t failure = log.find("database or disk is full (");
  const size_t resumed = log.find("[eventstore] writes succeed again (");
  ASSERT_NE(std::string::npos, failure) << log;
  ASSERT_NE(std::string::npos, resumed) << "room given back, the next write says so: " << log;
  EXPECT_LT(failure, resumed) << log;
  EXPECT_NE(std::string::npos, log.find("[eventstore] at the stop (0" + std::string(CEventStore::kCountWords) + "): " +
                                        std::to_string(losses) + " event line(s) received in this run were not "
                                        "stored"))
      << log;
  EXPECT_GE(rows, 2000) << "every line after the room came back is stored: " << out;
}

}  // namespace
