// The remote readings journal over restarts: what was acknowledged comes
// back (readings and failures, taken values of the last two passes too, not
// those known to be in the series, and the sessions' marks), a torn tail
// costs only its last record and is said as such, a damaged byte anywhere
// in a record of a log or the snapshot costs that record alone and keeps
// the file aside, and the logs give way to the snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "tests/probes/link/test_pki.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

RemoteJournalReading Reading(int64_t did, const std::string& instance, int64_t time, double value) {
  return RemoteJournalReading{did, "uptime", instance, instance.empty() ? "" : "Disk " + instance, time, 12, value};
}
RemoteJournalState Failure(int64_t did, int64_t time, const std::string& reason) {
  return RemoteJournalState{did, "uptime", time, -1, 3, reason};
}

// The values a take of the sensor gives: earlier and judged, as
// "time=value", a failure as "time=failed".
std::string Take(RemoteResultsStore& s, int64_t did, int64_t now, int32_t* restored = nullptr) {
  std::vector<nv_reading_t> out;
  int64_t last = 0;
  RemoteTakeExtras extras;
  RemoteSensorState state;
  const int rc = s.TakeNext(5, did, "uptime", now, &out, &last, 0, &state, nullptr, nullptr, 0, &extras);
  if (restored) *restored = extras.restored;
  std::string text;
  for (const nv_timed_readings_t& e : extras.earlier) {
    if (e.failed) text += std::to_string(e.time - now) + "=failed ";
    for (const nv_reading_t& r : e.readings) text += std::to_string(e.time - now) + "=" + std::to_string(int(r.value)) + " ";
  }
  for (const nv_reading_t& r : out) text += std::to_string(last - now) + "=" + std::to_string(int(r.value)) + " ";
  if (rc == 2) text += std::to_string(state.time - now) + "=judged failure (" + state.reason + ") ";
  return text;
}

std::vector<std::string> Files(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

TEST(RemoteReadingsJournal, WhatWasAcknowledgedComesBackAfterARestart) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t now = static_cast<int64_t>(time(nullptr));
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    std::string why;
    RemoteJournalOpenReport report;
    report.readings = 9;
    ASSERT_EQ(0, journal.Open(folder, &why, &report)) << why;
    EXPECT_EQ(0u, report.readings);
    // Sensor 1: three readings and two failures of a cut, nothing taken.
    ASSERT_EQ(0, journal.StoreBatch(5, {Reading(1, "", now - 150, 1)}, {Failure(1, now - 120, "no answer")}, &why));
    ASSERT_EQ(0, journal.StoreBatch(5, {Reading(1, "", now - 60, 2)}, {Failure(1, now - 90, "no answer")}, &why));
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(1, "", now - 30, 3)}, &why));
    // Sensor 3: taken in a pass that has written its series (so in the
    // series when the next snapshot was written); sensor 2: taken in the
    // pass that began after it; sensor 4: its failure the newest.
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(3, "", now - 200, 30)}, &why));
    EXPECT_EQ("-200=30 ", Take(store, 3, now));
    store.NotePassWritten();
    store.AdvanceGeneration();
    ASSERT_EQ(0, journal.Compact(&why)) << why;
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(2, "a", now - 40, 20), Reading(2, "b", now - 40, 21)}, &why));
    EXPECT_EQ("-40=20 -40=21 ", Take(store, 2, now));
    ASSERT_EQ(0, journal.StoreBatch(5, {Reading(4, "", now - 50, 40)}, {Failure(4, now - 20, "refused")}, &why));
    // The sessions' marks: the one written last of each probe counts.
    ASSERT_EQ(0, journal.NoteAcknowledged("probe-a", 16, &why));
    ASSERT_EQ(0, journal.NoteAcknowledged("probe-b", 4, &why));
    ASSERT_EQ(0, journal.NoteAcknowledged("probe-a", 3, &why)) << "a lower mark changes nothing";
    ASSERT_EQ(0, journal.MakeDurable(&why)) << why;
    // Killed here: nothing more is written.
  }
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  std::string why;
  RemoteJournalOpenReport report;
  ASSERT_EQ(0, journal.Open(folder, &why, &report)) << why;
  EXPECT_EQ(6u, report.readings) << "sensor 1's three, sensor 2's two, sensor 4's one; sensor 3 was in the series";
  EXPECT_EQ(3u, report.states);
  EXPECT_EQ(0u, report.damagedRecords);
  EXPECT_EQ(0u, report.tornBytes);
  EXPECT_TRUE(report.keptAside.empty());
  EXPECT_EQ(16u, journal.AcknowledgedMark("probe-a"));
  EXPECT_EQ(4u, journal.AcknowledgedMark("probe-b"));
  EXPECT_EQ(0u, journal.AcknowledgedMark("probe-c"));
  int32_t fromJournal = 0;
  EXPECT_EQ("-150=1 -120=failed -90=failed -60=2 -30=3 ", Take(store, 1, now, &fromJournal));
  EXPECT_EQ(1, fromJournal);
  EXPECT_EQ("-40=20 -40=21 ", Take(store, 2, now, &fromJournal)) << "perhaps written before the stop: checked";
  EXPECT_EQ(1, fromJournal);
  EXPECT_EQ("", Take(store, 3, now));
  EXPECT_EQ("-50=40 -20=judged failure (refused) ", Take(store, 4, now));
  // Sensor 3's handed time came back too: a replay of its reading is not
  // handed out again.
  store.StoreReading(5, 3, "uptime", "", "", now - 200, 12, 30);
  EXPECT_EQ("", Take(store, 3, now));
  // Open started from a snapshot: one new log, the old ones gone; the marks
  // are in the snapshot.
  EXPECT_EQ(1u, Files(folder, "log.").size());
  EXPECT_EQ(0u, journal.LogBytes());
  ASSERT_EQ(0, journal.Compact(&why)) << why;
  RemoteResultsStore again;
  CRemoteReadingsJournal reopened(&again);
  ASSERT_EQ(0, reopened.Open(folder, &why, &report)) << why;
  EXPECT_EQ(16u, reopened.AcknowledgedMark("probe-a"));
}

TEST(RemoteReadingsJournal, ATornTailCostsItsLastRecordAndIsSaidAsSuch) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string log;
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    std::string why;
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(1, "", now - 60, 1)}, &why));
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(1, "", now - 30, 2)}, &why));
    log = (fs::path(folder) / Files(folder, "log.").at(0)).string();
  }
  const uint64_t size = fs::file_size(log);
  fs::resize_file(log, size - 3);
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  std::string why;
  RemoteJournalOpenReport report;
  ASSERT_EQ(0, journal.Open(folder, &why, &report)) << why;
  EXPECT_EQ(1u, report.readings);
  EXPECT_EQ(0u, report.damagedRecords) << "a write cut short is no damage";
  EXPECT_GT(report.tornBytes, 0u);
  EXPECT_EQ(fs::path(log).filename().string(), report.tornFile);
  EXPECT_TRUE(report.keptAside.empty());
  EXPECT_EQ("-60=1 ", Take(store, 1, now));

  // Bytes that are no records are damage, counted, never handed out.
  int entries = 0;
  auto count = [](void* c, const RemoteJournalEntry&) { ++*static_cast<int*>(c); };
  const std::string junk(64, '\x4e');
  const RemoteJournalScan scan = DecodeRemoteJournal(junk.data(), junk.size(), count, &entries);
  EXPECT_EQ(0u, scan.read);
  EXPECT_EQ(64u, scan.damagedBytes);
  EXPECT_EQ(0, entries);
}

// One damaged byte, in every position of a middle record of a log and of
// every record of a snapshot in turn: the decoder hands out every other
// record, and counts the damaged one (or, for the last record of a file,
// one that now looks cut short).
TEST(RemoteReadingsJournal, ADamagedByteAnywhereCostsItsOwnRecordOnly) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string logBytes, snapshotBytes;
  std::vector<size_t> ends;  // where each of the log's records ends
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    std::string why;
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
    const std::string log = (fs::path(folder) / Files(folder, "log.").at(0)).string();
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(0, journal.StoreBatch(5, {Reading(1, "", now - 600 + 30 * i, i), Reading(2, "", now - 600 + 30 * i, i)},
                                      {}, &why));
      ends.push_back(journal.LogBytes());
    }
    logBytes = nvtest::Slurp(log);
    ASSERT_EQ(ends.back(), logBytes.size());
    ASSERT_EQ(0, journal.StoreBatch(5, {}, {Failure(3, now - 100, "down")}, &why));
    ASSERT_EQ(0, journal.Compact(&why)) << why;
    snapshotBytes = nvtest::Slurp(fs::path(folder) / "snapshot");
  }
  struct Seen {
    std::vector<double> values;
    int states = 0;
  };
  auto see = [](void* c, const RemoteJournalEntry& e) {
    auto* s = static_cast<Seen*>(c);
    if (e.kind == RemoteJournalEntry::kReading) s->values.push_back(e.value);
    if (e.kind == RemoteJournalEntry::kState) ++s->states;
  };
  // The log: record 5 (of 0..9) damaged at each of its bytes.
  for (size_t at = ends[4]; at < ends[5]; ++at) {
    SCOPED_TRACE("log byte " + std::to_string(at));
    std::string bytes = logBytes;
    bytes[at] ^= 0x20;
    Seen seen;
    const RemoteJournalScan scan = DecodeRemoteJournal(bytes.data(), bytes.size(), see, &seen);
    EXPECT_EQ(18u, seen.values.size()) << "nine intact records of two readings";
    for (double v : seen.values) EXPECT_NE(5.0, v);
    EXPECT_EQ(1u, scan.damagedRecords);
    EXPECT_EQ(ends[5] - ends[4], scan.damagedBytes);
    EXPECT_EQ(0u, scan.tornBytes);
  }
  // The snapshot: 21 records of one value each (20 readings, a failure).
  Seen whole;
  const RemoteJournalScan clean = DecodeRemoteJournal(snapshotBytes.data(), snapshotBytes.size(), see, &whole);
  ASSERT_EQ(20u, whole.values.size());
  ASSERT_EQ(1, whole.states);
  ASSERT_EQ(snapshotBytes.size(), clean.read);
  for (size_t at = 0; at < snapshotBytes.size(); ++at) {
    SCOPED_TRACE("snapshot byte " + std::to_string(at));
    std::string bytes = snapshotBytes;
    bytes[at] ^= 0x01;
    Seen seen;
    const RemoteJournalScan scan = DecodeRemoteJournal(bytes.data(), bytes.size(), see, &seen);
    EXPECT_EQ(20u, seen.values.size() + static_cast<size_t>(seen.states)) << "one value of 21 lost";
    EXPECT_EQ(1u, scan.damagedRecords + (scan.tornBytes > 0 ? 1 : 0));
  }

  // On disk: a damaged log and a damaged snapshot are each kept aside
  // under their own names, the start says what it lost, and everything
  // intact comes back.
  for (const bool inSnapshot : {false, true}) {
    SCOPED_TRACE(inSnapshot ? "the snapshot" : "a log");
    const std::string where = NewTempFolder() + "/journal";
    fs::create_directories(where);
    std::string damaged = inSnapshot ? snapshotBytes : logBytes;
    damaged[inSnapshot ? snapshotBytes.size() / 2 : ends[4] + 20] ^= 0x20;
    const std::string name = inSnapshot ? "snapshot" : "log.00000000000000000001";
    std::ofstream(fs::path(where) / name, std::ios::binary) << damaged;
    Seen intact;
    DecodeRemoteJournal(damaged.data(), damaged.size(), see, &intact);
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    std::string why;
    RemoteJournalOpenReport report;
    ASSERT_EQ(0, journal.Open(where, &why, &report)) << why;
    EXPECT_EQ(1u, report.damagedRecords);
    EXPECT_EQ(inSnapshot ? 20u : 18u, report.readings + report.states);
    EXPECT_EQ(intact.values.size(), report.readings);
    ASSERT_EQ(1u, report.keptAside.size());
    EXPECT_EQ(0u, report.keptAside[0].rfind(name + ".damaged-", 0)) << report.keptAside[0];
    EXPECT_EQ(damaged, nvtest::Slurp(fs::path(where) / report.keptAside[0])) << "kept as it was";
    if (!inSnapshot) {
      const std::string taken = Take(store, 1, now) + Take(store, 2, now);
      EXPECT_EQ(std::string::npos, taken.find("=5 ")) << taken;
      EXPECT_EQ(18, std::count(taken.begin(), taken.end(), '=')) << taken;
    }
    // The fresh snapshot holds what came back; the damaged file stays.
    RemoteResultsStore again;
    CRemoteReadingsJournal reopened(&again);
    ASSERT_EQ(0, reopened.Open(where, &why, &report)) << why;
    EXPECT_EQ(0u, report.damagedRecords);
    EXPECT_EQ(1u, Files(where, name + ".damaged-").size());
  }
}

// A flow store as the journal sees it: the minutes it has written per
// probe, the first minute it holds in memory, the flows it was given.
struct FakeFlows {
  std::map<int64_t, int64_t> written;
  int64_t heldFrom = 0;  // 0: the minute of the oldest flow given
  std::vector<int64_t> added;  // the flows' times
  RemoteJournalFlowSink Sink() {
    RemoteJournalFlowSink s;
    s.context = this;
    s.newestWrittenMinute = [](void* c, int64_t pbid) {
      const auto& w = static_cast<FakeFlows*>(c)->written;
      const auto it = w.find(pbid);
      return it == w.end() ? int64_t{0} : it->second;
    };
    s.heldFrom = [](void* c) {
      const FakeFlows* f = static_cast<FakeFlows*>(c);
      if (f->heldFrom != 0 || f->added.empty()) return f->heldFrom != 0 ? f->heldFrom : INT64_MAX;
      return *std::min_element(f->added.begin(), f->added.end()) / 60 * 60;
    };
    s.add = [](void* c, int64_t, uint64_t, const std::vector<RemoteJournalFlow>& flows) {
      for (const RemoteJournalFlow& f : flows) static_cast<FakeFlows*>(c)->added.push_back(f.time);
    };
    return s;
  }
};

RemoteJournalFlow Flow(int64_t time) {
  RemoteJournalFlow f;
  f.exporter = "192.0.2.1";
  f.src = "10.0.0.1";
  f.dst = "10.0.0.2";
  f.srcPort = 5000;
  f.dstPort = 443;
  f.proto = 6;
  f.bytes = 1500;
  f.packets = 1;
  f.time = time;
  return f;
}

// Raw flows acknowledged before a restart go back to the flow store for
// the minutes it had not written, once; an item the probe was never told
// of waits for the probe to send it again; the minutes the store has
// written are let go while it runs.
TEST(RemoteReadingsJournal, AcknowledgedRawFlowsComeBackForTheMinutesTheFlowStoreHadNotWritten) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t m = static_cast<int64_t>(time(nullptr)) / 60 * 60 - 600;
  std::string why;
  {
    RemoteResultsStore store;
    FakeFlows flows;
    const RemoteJournalFlowSink sink = flows.Sink();
    CRemoteReadingsJournal journal(&store);
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr, &sink)) << why;
    ASSERT_EQ(0, journal.StoreRawFlows("probe-a", 5, 7, {Flow(m + 10), Flow(m + 70), Flow(m + 130)}, &why));
    ASSERT_EQ(0, journal.StoreRawFlows("probe-a", 6, 7, {Flow(m + 140)}, &why));
    EXPECT_EQ((std::vector<int64_t>{m + 10, m + 70, m + 130, m + 140}), flows.added);
    ASSERT_EQ(0, journal.NoteAcknowledged("probe-a", 5, &why));
    ASSERT_EQ(0, journal.MakeDurable(&why)) << why;
    flows.heldFrom = m + 60;  // the first minute written
    journal.TrimFlows();
    EXPECT_EQ(3u, journal.FlowsHeld());
  }
  const std::string copy = NewTempFolder() + "/journal";
  fs::copy(folder, copy);
  for (const int64_t writtenUpTo : {m + 60, int64_t{-1}}) {
    SCOPED_TRACE(writtenUpTo < 0 ? "the flow store cannot say" : "two minutes written");
    RemoteResultsStore store;
    FakeFlows flows;
    flows.written[7] = writtenUpTo;
    const RemoteJournalFlowSink sink = flows.Sink();
    CRemoteReadingsJournal journal(&store);
    RemoteJournalOpenReport report;
    ASSERT_EQ(0, journal.Open(writtenUpTo < 0 ? copy : folder, &why, &report, &sink)) << why;
    if (writtenUpTo < 0) {
      EXPECT_TRUE(flows.added.empty()) << "better absent than counted twice";
      EXPECT_EQ(3u, report.flowsUnknown);
      continue;
    }
    EXPECT_EQ((std::vector<int64_t>{m + 130}), flows.added) << "item 6 was not acknowledged";
    EXPECT_EQ(1u, report.flows);
    EXPECT_EQ(1u, journal.FlowsHeld());
    // Given back once: the next start finds it in the snapshot, once.
    RemoteResultsStore again;
    FakeFlows more;
    more.written[7] = m + 60;
    const RemoteJournalFlowSink next = more.Sink();
    CRemoteReadingsJournal reopened(&again);
    ASSERT_EQ(0, reopened.Open(folder, &why, &report, &next)) << why;
    EXPECT_EQ((std::vector<int64_t>{m + 130}), more.added);
  }
}

// A mark noted in a log that a snapshot then replaces is in the snapshot:
// once MakeDurable lets the session tell the probe, a kill keeps the mark
// and the raw flows of the items under it come back.
TEST(RemoteReadingsJournal, AMarkNotedBeforeASnapshotSurvivesTheLogsItReplaces) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t m = static_cast<int64_t>(time(nullptr)) / 60 * 60 - 600;
  std::string why;
  {
    RemoteResultsStore store;
    FakeFlows flows;
    const RemoteJournalFlowSink sink = flows.Sink();
    CRemoteReadingsJournal journal(&store);
    ASSERT_EQ(0, journal.Open(folder, &why, nullptr, &sink)) << why;
    ASSERT_EQ(0, journal.StoreRawFlows("probe-a", 5, 7, {Flow(m + 10)}, &why));
    ASSERT_EQ(0, journal.NoteAcknowledged("probe-a", 5, &why));
    ASSERT_EQ(0, journal.Compact(&why)) << why;
    ASSERT_EQ(0, journal.MakeDurable(&why)) << why;
    ASSERT_EQ(5u, journal.AcknowledgedMark("probe-a")) << "the session tells the probe";
    // Killed here: nothing more is written.
  }
  RemoteResultsStore store;
  FakeFlows flows;
  flows.written[7] = m - 60;
  const RemoteJournalFlowSink sink = flows.Sink();
  CRemoteReadingsJournal journal(&store);
  RemoteJournalOpenReport report;
  ASSERT_EQ(0, journal.Open(folder, &why, &report, &sink)) << why;
  EXPECT_EQ(5u, journal.AcknowledgedMark("probe-a"));
  EXPECT_EQ((std::vector<int64_t>{m + 10}), flows.added) << "the probe will not send item 5 again";
}

TEST(RemoteReadingsJournal, TheLogsGiveWayToTheSnapshotAsTheyGrow) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t now = static_cast<int64_t>(time(nullptr));
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  std::string why;
  ASSERT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
  // About 20 MiB of readings: past the compaction limit once; each is taken
  // (and its pass goes by) so that the snapshot stays small.
  const std::string label(200, 'l');
  std::vector<RemoteJournalReading> batch;
  for (int i = 0; i < 256; ++i) batch.push_back({1, "uptime", "i" + std::to_string(i), label, 0, 1, 1.0 * i});
  for (int round = 0; round < 300; ++round) {
    for (RemoteJournalReading& r : batch) r.time = now - 3000 + round;
    ASSERT_EQ(0, journal.StoreReadings(5, batch, &why)) << why;
    std::vector<nv_reading_t> out;
    int64_t last = 0;
    store.TakeNext(5, 1, "uptime", now, &out, &last, 0, nullptr, nullptr, nullptr);
    store.NotePassWritten();
    store.AdvanceGeneration();
  }
  EXPECT_LT(journal.LogBytes(), CRemoteReadingsJournal::kCompactBytes);
  EXPECT_EQ(1u, Files(folder, "log.").size());
  EXPECT_LT(fs::file_size(fs::path(folder) / "snapshot"), 1u << 20);
}

}  // namespace
