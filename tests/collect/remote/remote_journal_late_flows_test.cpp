// Raw flows through the journal and a real flow store, the central killed
// with SIGKILL at chosen points: after the restart the flow totals of each
// minute are every acknowledged flow once, late flows of a minute written
// before them included, whether their own write came before the kill or not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "flows/flow_store.h"
#include "tests/probes/link/test_pki.h"
#include "tests/service/test_dirs.h"

namespace {

constexpr int64_t kMinute = 1766059200;  // 2025-12-18 12:00 UTC
constexpr int64_t kPbid = 7;
const char kGuid[] = "probe-a";

// The flow store as the central's ingest hands it to the journal.
RemoteJournalFlowSink SinkOver(FlowStore* flows) {
  RemoteJournalFlowSink sink;
  sink.context = flows;
  sink.newestWrittenMinute = [](void* c, int64_t pbid) { return static_cast<FlowStore*>(c)->NewestWrittenMinute(pbid); };
  sink.written = [](void* c, int64_t pbid, int64_t minute, uint64_t seq) {
    return static_cast<FlowStore*>(c)->FlowItemWritten(pbid, minute, static_cast<int64_t>(seq));
  };
  sink.heldFrom = [](void* c) { return static_cast<FlowStore*>(c)->HeldFrom(); };
  sink.add = [](void* c, int64_t pbid, uint64_t seq, const std::vector<RemoteJournalFlow>& list) {
    std::vector<FlowRecord> records;
    for (const RemoteJournalFlow& f : list) {
      FlowRecord r;
      r.exporter_ip = f.exporter;
      r.src = f.src;
      r.dst = f.dst;
      r.src_port = f.srcPort;
      r.dst_port = f.dstPort;
      r.proto = f.proto;
      r.in_if = f.inIf;
      r.bytes = f.bytes;
      r.packets = f.packets;
      r.ts_unix = f.time;
      records.push_back(r);
    }
    static_cast<FlowStore*>(c)->AddRecords(records.data(), records.size(), pbid, static_cast<int64_t>(seq));
  };
  return sink;
}

RemoteJournalFlow Flow(int64_t time, uint64_t bytes) {
  RemoteJournalFlow f;
  f.exporter = "192.0.2.1";
  f.src = "10.0.0.1";
  f.dst = "10.0.0.2";
  f.srcPort = 5000;
  f.dstPort = 443;
  f.proto = 6;
  f.inIf = 1;
  f.bytes = bytes;
  f.packets = 1;
  f.time = time;
  return f;
}

// The talker bytes of the probe by minute, as the figures read them.
std::map<int64_t, int64_t> MinuteBytes(const std::string& file) {
  std::map<int64_t, int64_t> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT bucket_ts, SUM(bytes) FROM nv_flow_talker WHERE pbid=7 GROUP BY bucket_ts", -1,
                           &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out[sqlite3_column_int64(st, 0)] = sqlite3_column_int64(st, 1);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

enum Step { kStore, kAcknowledge, kFlush };
struct Action {
  Step step;
  uint64_t seq = 0;       // kStore, kAcknowledge
  int64_t at = 0;         // kStore: the flow's time; kFlush: the flush's
  uint64_t bytes = 0;     // kStore
};

// The central's run up to its kill; each failed step is the exit code.
int RunAndKill(const std::string& folder, const std::string& file, const std::vector<Action>& actions) {
  FlowStore flows;
  if (flows.Open(file) != 0) return 10;
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  const RemoteJournalFlowSink sink = SinkOver(&flows);
  std::string why;
  if (journal.Open(folder, &why, nullptr, &sink) != 0) return 11;
  for (const Action& a : actions) {
    switch (a.step) {
      case kStore:
        if (journal.StoreRawFlows(kGuid, a.seq, kPbid, {Flow(a.at, a.bytes)}, &why) != 0) return 12;
        break;
      case kAcknowledge:
        if (journal.NoteAcknowledged(kGuid, a.seq, &why) != 0 || journal.MakeDurable(&why) != 0) return 13;
        break;
      case kFlush:
        flows.Flush(a.at);
        journal.TrimFlows();
        break;
    }
  }
  fflush(nullptr);
  raise(SIGKILL);
  return 14;
}

}  // namespace

TEST(RemoteJournalLateFlows, EveryAcknowledgedFlowIsInTheTotalsOnceAfterAKill) {
  const int64_t m = kMinute;
  const char* const kUnmarked = "DROP TABLE nv_flow_items; DELETE FROM nv_flow_meta WHERE k='items_from'";
  struct Case {
    const char* what;
    std::vector<Action> actions;
    std::map<int64_t, int64_t> bytes;  // what the figures read after the restart
    uint64_t givenBack;
    // Run on the file after the kill: the file as one written before it kept
    // its items, or one whose meta table lost its value column.
    const char* fileChange = nullptr;
    uint64_t unknown = 0;
  } cases[] = {
      {"late flows of a written minute, killed before their write",
       {{kStore, 1, m + 10, 1000}, {kAcknowledge, 1}, {kFlush, 0, m + 61}, {kStore, 2, m + 20, 200},
        {kStore, 3, m + 130, 30}, {kAcknowledge, 3}},
       {{m, 1200}, {m + 120, 30}},
       2},
      {"late flows of a written minute, killed after their write",
       {{kStore, 1, m + 10, 1000}, {kAcknowledge, 1}, {kFlush, 0, m + 61}, {kStore, 2, m + 20, 200},
        {kAcknowledge, 2}, {kFlush, 0, m + 121}, {kStore, 3, m + 130, 30}, {kAcknowledge, 3}},
       {{m, 1200}, {m + 120, 30}},
       1},
      {"late flows of a minute never written before, killed before their write",
       {{kStore, 1, m + 70, 1000}, {kAcknowledge, 1}, {kFlush, 0, m + 121}, {kStore, 2, m + 20, 200},
        {kAcknowledge, 2}},
       {{m, 200}, {m + 60, 1000}},
       1},
      {"two items acknowledged, their minutes unwritten",
       {{kStore, 1, m + 10, 1000}, {kStore, 2, m + 70, 5}, {kAcknowledge, 2}},
       {{m, 1000}, {m + 60, 5}},
       2},
      {"a file of before the item marks, its minutes written",
       {{kStore, 1, m + 10, 1000}, {kStore, 2, m + 70, 5}, {kAcknowledge, 2}, {kFlush, 0, m + 121},
        {kStore, 3, m + 130, 30}, {kAcknowledge, 3}},
       {{m, 1000}, {m + 60, 5}, {m + 120, 30}},
       1,
       kUnmarked},
      {"a file of before the item marks, nothing written",
       {{kStore, 1, m + 10, 1000}, {kAcknowledge, 1}},
       {{m, 1000}},
       1,
       kUnmarked},
      // Where the marks begin unread, a minute without a mark is neither
      // known to be in the file nor known not to be: its flows are said to
      // be unknown. A guess from the newest minute would call the late
      // minute written and lose its flows without a word.
      {"a file whose item marks' beginning cannot be read",
       {{kStore, 1, m + 10, 1000}, {kStore, 2, m + 130, 30}, {kAcknowledge, 2}, {kFlush, 0, m + 181},
        {kStore, 3, m + 70, 5}, {kAcknowledge, 3}},
       {{m, 1000}, {m + 120, 30}},
       0,
       "DROP TABLE nv_flow_meta; CREATE TABLE nv_flow_meta (k TEXT NOT NULL PRIMARY KEY, w INTEGER)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = NewTempFolder();
    const std::string folder = dir + "/journal";
    const std::string file = dir + "/flows.db";
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunAndKill(folder, file, c.actions));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "step that failed (see RunAndKill): " << WEXITSTATUS(status);
    if (c.fileChange) {
      sqlite3* db = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, c.fileChange, nullptr, nullptr, nullptr));
      sqlite3_close(db);
    }
    // The restart: the journal gives back, the flow store writes at its stop.
    {
      FlowStore flows;
      ASSERT_EQ(0, flows.Open(file));
      RemoteResultsStore store;
      CRemoteReadingsJournal journal(&store);
      const RemoteJournalFlowSink sink = SinkOver(&flows);
      std::string why;
      RemoteJournalOpenReport report;
      ASSERT_EQ(0, journal.Open(folder, &why, &report, &sink)) << why;
      EXPECT_EQ(c.givenBack, report.flows);
      EXPECT_EQ(c.unknown, report.flowsUnknown);
      flows.Close();
    }
    EXPECT_EQ(c.bytes, MinuteBytes(file));
  }
}
