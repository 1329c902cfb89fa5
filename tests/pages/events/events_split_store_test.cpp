// The events page, the events CSV, the availability timelines and the event
// store's reads over 1,000,000 events, once from a store of one file and once
// from the same events over the store's files as its writers leave them:
// runs of ids handed to the files in turn, events of one second spread over
// several files. Every answer is the same. Both stores' files are written
// directly, each in one transaction, so that the test spends its time on the
// reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pages/events/event_timeline.h"
#include "pages/events/events_csv.h"
#include "pages/events/events_page.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "tests/poll/engine/engine_test_support.h"
#include "tests/service/test_dirs.h"

namespace {

// The fill writes the files side by side, a connection on a thread each.
// The library keeps its memory statistics under one mutex of the process,
// and this build of it takes every value from malloc (no lookaside), so the
// threads would take turns at that mutex; it is set before any connection
// opens.
[[maybe_unused]] const int kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

constexpr int64_t kEvents = 1000000;
constexpr int64_t kDevices = 500;
constexpr int64_t kStart = 1765000000;
constexpr int64_t kSpan = 7 * 86400;
constexpr int64_t kEnd = kStart + kSpan;
// The files of the split store, whatever the machine would give a new one.
constexpr int kParts = 4;

// Event i (1 to kEvents, its id): over 7 days, about 1.65 a second; 90 %
// syslog (one in a hundred an authentication failure), 5 % traps, 5 %
// availability changes; 500 devices and their addresses, one event in 97
// naming no device. where: the events of one file of the split store, empty
// for all.
std::string InsertEvents(const std::string& where) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEvents) +
         "), e AS (SELECT i, i % 20 AS k, (i / 20 + i) % " + std::to_string(kDevices) +
         " + 1 AS d FROM n) "
         "INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, facility, host, app, msgid, message, "
         "structured) SELECT i, CASE k WHEN 0 THEN 4 WHEN 1 THEN 2 ELSE 1 END, " +
         std::to_string(kStart) + " + i * " + std::to_string(kSpan) + " / " + std::to_string(kEvents) +
         ", '10.0.' || (d / 256) || '.' || (d % 256), CASE WHEN i % 97 = 0 THEN 0 ELSE d END, i % 8, i % 24, "
         "'host-' || d, CASE WHEN k = 1 THEN 'snmptrap' WHEN k = 0 THEN '' WHEN i % 100 = 7 THEN 'sshd' ELSE "
         "'kernel' END, CASE WHEN k = 0 THEN CASE WHEN (i / 20) % 2 = 1 THEN 'device.up' ELSE 'device.down' END "
         "WHEN k = 1 THEN 'linkDown' ELSE '' END, CASE WHEN k = 0 THEN 'device host-' || d || CASE WHEN (i / 20) % "
         "2 = 1 THEN ' up' ELSE ' down' END WHEN k = 1 THEN 'ifIndex=' || (i % 48) || ' ifOperStatus=down' WHEN i "
         "% 100 = 7 THEN 'authentication failure for user admin from 192.0.2.' || (i % 250) ELSE 'interface "
         "GigabitEthernet0/' || (i % 48) || ' changed state to up' END, '' FROM e" +
         where;
}

// The file of event i in the split store: runs of about a hundred ids in
// turn, of uneven lengths, so that many seconds have events in two files.
std::string PartOf(int part, int parts) {
  return " WHERE ((i + (i / 7919) * 31) / 97) % " + std::to_string(parts) + " = " + std::to_string(part);
}

// Runs SQL on the file; the first error, empty when none.
std::string Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string failure;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) failure = error ? error : "failed";
    sqlite3_free(error);
  } else {
    failure = "cannot open";
  }
  sqlite3_close(db);
  return failure.empty() ? failure : file + ": " + failure;
}

// The statements that build the file's indexes, as its schema holds them.
std::string IndexStatements(const std::string& file) {
  sqlite3* db = nullptr;
  std::string sql;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", -1,
                           &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        sql += std::string("DROP INDEX ") + reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + ";\n" +
               reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + ";\n";
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return sql;
}

// A store's files made by the store, then filled side by side, each in one
// transaction that drops the indexes, inserts its events and builds the
// indexes again (faster than filling them row by row). The failures, empty
// when none.
std::string Fill(const std::vector<std::pair<std::string, int>>& stores) {
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const auto& [file, parts] : stores) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    {
      CEventStore made(parts);
      if (made.Open(file.c_str()) != 0) return file + ": the store did not open";
    }
    const std::vector<std::string> files = EventStoreFiles(file);
    if (files.size() != static_cast<size_t>(parts)) return file + ": not the files asked for";
    for (int k = 0; k < parts; ++k) {
      const std::string& part = files[static_cast<size_t>(k)];
      std::string drops, creates;
      std::istringstream lines(IndexStatements(part));
      for (std::string line; std::getline(lines, line);) (line.rfind("DROP", 0) == 0 ? drops : creates) += line + "\n";
      // Without a journal (the store's Open sets WAL again) and with the
      // index builds' sorts in memory, the file is written once.
      jobs.push_back({part, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; "
                            "PRAGMA temp_store=MEMORY; BEGIN;\n" + drops +
                                InsertEvents(parts == 1 ? "" : PartOf(k, parts)) + ";\n" + creates + "COMMIT;"});
    }
  }
  std::vector<std::string> failures(jobs.size());
  std::vector<std::thread> threads;
  for (size_t j = 0; j < jobs.size(); ++j)
    threads.emplace_back([&, j] { failures[j] = Exec(jobs[j].first, jobs[j].second); });
  for (std::thread& t : threads) t.join();
  std::string all;
  for (const std::string& f : failures) all += f.empty() ? "" : f + "\n";
  return all;
}

class EventsSplitStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", Fill({{One(), 1}, {Split(), kParts}}));
    ASSERT_EQ(0, one_.Open(One().c_str()));
    ASSERT_EQ(0, split_.Open(Split().c_str()));
    ASSERT_TRUE(db_.Ready());
    // The devices the events name, so that the page labels them.
    std::string devices =
        "INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom, "
        "parent_device_id, tree_sequence, node_kind, first_discovered_at, last_seen_at) VALUES ";
    for (int64_t d = 1; d <= kDevices; ++d)
      devices += (d > 1 ? ", (" : "(") + std::to_string(d) + ", 'g-" + std::to_string(d) + "', 'host-" +
                 std::to_string(d) + "', '10.0." + std::to_string(d / 256) + "." + std::to_string(d % 256) +
                 "', 'monitored', 1, 0, 0, " + std::to_string(d) + ", 'device', " + std::to_string(kStart) + ", 1)";
    db_.Run(devices);
  }
  void TearDown() override {
    one_.Close();
    split_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string One() const { return (dir_ / "one" / "events.db").string(); }
  std::string Split() const { return (dir_ / "split" / "events.db").string(); }

  void ExpectTheSamePagesAndCsv();
  void ExpectTheSameLists();
  void ExpectTheSameCounts();
  void ExpectTheSameTimelines();

  std::filesystem::path dir_ = nvtest::TempDir("events-split");
  enginetest::EngineDb db_{CDBU::kSqlite, "events_split"};
  CEventStore one_{1};
  CEventStore split_{kParts};
};

std::string Listed(const std::vector<TelemetryEvent>& events) {
  std::string out;
  for (const TelemetryEvent& e : events)
    out += std::to_string(e.kind) + "|" + std::to_string(e.ts_unix) + "|" + e.source_ip + "|" + std::to_string(e.did) +
           "|" + std::to_string(e.severity) + "|" + std::to_string(e.facility) + "|" + e.host + "|" + e.app + "|" +
           e.msgid + "|" + e.message + "|" + e.structured + "\n";
  return out;
}

// One test, so that the million events are written once: the layout, then
// the page and the CSV, the lists, the counts and the timelines.
TEST_F(EventsSplitStore, EveryAnswerOverAMillionEventsIsThatOfTheStoreOfOneFile) {
  EXPECT_EQ(1u, EventStoreFiles(One()).size());
  // Each file of the split store holds a share, and one second's events
  // lie in more than one file.
  std::string shares;
  for (const std::string& file : EventStoreFiles(Split())) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM nv_event", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_GT(sqlite3_column_int64(st, 0), kEvents / 5) << file;
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  EXPECT_EQ(kEvents, one_.CountEvents(0, -1, 7, 0, "", ""));
  EXPECT_EQ(kEvents, split_.CountEvents(0, -1, 7, 0, "", ""));
  ExpectTheSamePagesAndCsv();
  ExpectTheSameLists();
  ExpectTheSameCounts();
  ExpectTheSameTimelines();
}

void EventsSplitStore::ExpectTheSamePagesAndCsv() {
  struct Case {
    const char* name;
    EventFilter filter;
  };
  std::vector<Case> cases = {{"the default two days", {}}};
  cases.push_back({"seven days", {}});
  cases.back().filter.range = kSpan;
  cases.push_back({"one device", {}});
  cases.back().filter.did = 41;
  cases.back().filter.range = kSpan;
  cases.push_back({"traps", {}});
  cases.back().filter.type = "traps";
  cases.push_back({"state changes", {}});
  cases.back().filter.type = "state";
  cases.push_back({"a search", {}});
  cases.back().filter.q = "authentication failure";
  cases.push_back({"from devices, hidden", {}});
  cases.back().filter.src = "device";
  cases.back().filter.hide = true;
  nv_events_page_options_t options;
  options.now = kEnd + 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pageOne, pageSplit;
    ASSERT_EQ(0, RenderEventsPage(db_.Db(), &one_, "{{SUMMARY}}{{CONTENT}}", c.filter, options, &pageOne));
    ASSERT_EQ(0, RenderEventsPage(db_.Db(), &split_, "{{SUMMARY}}{{CONTENT}}", c.filter, options, &pageSplit));
    EXPECT_GT(pageOne.size(), 1000u);
    EXPECT_TRUE(pageOne == pageSplit) << "the page differs";
    std::vector<EventStreamRow> rowsOne, rowsSplit;
    EventTimelineSummary summaryOne, summarySplit;
    ASSERT_EQ(0, BuildEventTimeline(db_.Db(), &one_, c.filter, options.now, &rowsOne, &summaryOne));
    ASSERT_EQ(0, BuildEventTimeline(db_.Db(), &split_, c.filter, options.now, &rowsSplit, &summarySplit));
    std::string csvOne, csvSplit;
    WriteEventsCsv(&csvOne, rowsOne, summaryOne);
    WriteEventsCsv(&csvSplit, rowsSplit, summarySplit);
    EXPECT_FALSE(rowsOne.empty());
    EXPECT_TRUE(csvOne == csvSplit) << "the CSV differs";
  }
}

void EventsSplitStore::ExpectTheSameLists() {
  struct Case {
    int worst;
    const char* ip;
    int64_t since;
    int limit;
    int kind;
    int64_t did;
  };
  const Case cases[] = {
      {-1, "", 0, 1, -1, 0},
      {-1, "", 0, 0, -1, 0},
      {-1, "", kEnd - 48 * 3600, 2000, -1, 0},
      {-1, "", kEnd - 3600, 5000, -1, 0},  // fewer than the limit
      {3, "", kStart + 86400, 500, -1, 0},
      {-1, "10.0.0.41", 0, 300, -1, 0},
      {-1, "", 0, 300, 2, 0},
      {-1, "", 0, 700, 4, 41},
      {5, "10.0.1.7", kStart + 3 * 86400, 200, 1, 263},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.worst) + " " + c.ip + " " + std::to_string(c.since) + " " +
                 std::to_string(c.limit) + " " + std::to_string(c.kind) + " " + std::to_string(c.did));
    std::vector<TelemetryEvent> a, b;
    const int n = one_.ListEvents(c.worst, c.ip, c.since, c.limit, &a, c.kind, c.did);
    EXPECT_GT(n, 0);
    EXPECT_EQ(n, split_.ListEvents(c.worst, c.ip, c.since, c.limit, &b, c.kind, c.did));
    EXPECT_TRUE(Listed(a) == Listed(b)) << "the lists differ";
  }
  // Paging by the time of the last row of a page: the next pages agree too.
  int64_t since = kEnd - 6 * 3600;
  for (int page = 0; page < 5; ++page) {
    std::vector<TelemetryEvent> a, b;
    ASSERT_EQ(1000, one_.ListEvents(-1, "", since, 1000, &a));
    ASSERT_EQ(1000, split_.ListEvents(-1, "", since, 1000, &b));
    ASSERT_TRUE(Listed(a) == Listed(b)) << "page " << page;
    since = a.back().ts_unix - 1800;
  }
}

void EventsSplitStore::ExpectTheSameCounts() {
  struct Case {
    int64_t after;
    int kind;
    int worst;
    int64_t did;
    const char* ip;
    const char* text;
  };
  const Case cases[] = {
      {0, -1, 7, 0, "", ""},
      {kEnd - 86400, -1, 7, 0, "", ""},
      {0, 4, 7, 41, "", ""},
      {0, 4, 7, 41, "10.0.0.42", ""},
      {0, -1, 3, 0, "10.0.1.7", ""},
      {0, 2, 7, 0, "", ""},
      {kStart + 86400, 1, 6, 0, "", "authentication failure"},
      {0, -1, 7, 0, "", "GigabitEthernet0/47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.after) + " " + std::to_string(c.kind) + " " + std::to_string(c.worst) + " " +
                 std::to_string(c.did) + " " + c.ip + " " + c.text);
    const int64_t n = one_.CountEvents(c.after, c.kind, c.worst, c.did, c.ip, c.text);
    EXPECT_GT(n, 0);
    EXPECT_EQ(n, split_.CountEvents(c.after, c.kind, c.worst, c.did, c.ip, c.text));
    const int64_t newest = one_.MaxEventTime(c.kind, c.worst, c.did, c.ip, c.text);
    EXPECT_GT(newest, kStart);
    EXPECT_EQ(newest, split_.MaxEventTime(c.kind, c.worst, c.did, c.ip, c.text));
  }
}

void EventsSplitStore::ExpectTheSameTimelines() {
  for (int64_t did : {1, 41, 263, 500}) {
    const std::string ip = "10.0." + std::to_string(did / 256) + "." + std::to_string(did % 256);
    for (int64_t at : {kStart - 1, kStart + 86400, kEnd - 12 * 3600}) {
      for (const std::string& source : {std::string(), ip}) {
        SCOPED_TRACE(std::to_string(did) + " " + source + " " + std::to_string(at));
        int priorOne = 9, priorSplit = 9;
        std::vector<EventTimelineRow> a, b;
        ASSERT_EQ(0, one_.EventTimeline(did, source, at, &priorOne, &a));
        ASSERT_EQ(0, split_.EventTimeline(did, source, at, &priorSplit, &b));
        EXPECT_EQ(priorOne, priorSplit);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) {
          EXPECT_EQ(a[i].ts_unix, b[i].ts_unix) << i;
          EXPECT_EQ(a[i].down, b[i].down) << i;
        }
      }
    }
  }
  // Every device's timeline at once (over more devices than one read
  // transaction takes) answers as each asked alone of the store of one file.
  std::vector<EventTimelineAsk> asks;
  for (int64_t did = 1; did <= kDevices; ++did)
    asks.push_back({did, did % 2 ? "10.0." + std::to_string(did / 256) + "." + std::to_string(did % 256) : "",
                    kStart + 86400 + did * 60});
  asks.push_back({0, "", kStart});
  std::vector<EventTimelineAnswer> answers;
  ASSERT_EQ(0, split_.EventTimelines(asks, &answers));
  ASSERT_EQ(asks.size(), answers.size());
  EXPECT_FALSE(answers.back().read) << "no device and no address";
  for (size_t k = 0; k + 1 < asks.size(); ++k) {
    SCOPED_TRACE(asks[k].did);
    int prior = 9;
    std::vector<EventTimelineRow> rows;
    ASSERT_EQ(0, one_.EventTimeline(asks[k].did, asks[k].sourceAddress, asks[k].at, &prior, &rows));
    ASSERT_TRUE(answers[k].read);
    EXPECT_EQ(prior, answers[k].priorState);
    ASSERT_EQ(rows.size(), answers[k].rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].ts_unix, answers[k].rows[i].ts_unix) << i;
      EXPECT_EQ(rows[i].down, answers[k].rows[i].down) << i;
    }
  }
  std::map<int64_t, int64_t> a, b;
  ASSERT_EQ(0, one_.FirstEventPerDevice(&a));
  ASSERT_EQ(0, split_.FirstEventPerDevice(&b));
  EXPECT_EQ(static_cast<size_t>(kDevices), a.size());
  EXPECT_EQ(a, b);
  ASSERT_TRUE(one_.EarliestEventTimeByDevice(1, &a));
  ASSERT_TRUE(split_.EarliestEventTimeByDevice(1, &b));
  EXPECT_EQ(a, b);
}

}  // namespace
