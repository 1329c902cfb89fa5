// The remote readings journal over restarts: what was acknowledged comes
// back (taken values of the last two passes too, not those known to be in
// the series), a torn tail costs only its last record, the logs give way to
// the snapshot, and the decoder stops at bytes that are not a record.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "tests/probes/link/test_pki.h"

namespace fs = std::filesystem;

namespace {

RemoteJournalReading Reading(int64_t did, const std::string& instance, int64_t time, double value) {
  return RemoteJournalReading{did, "uptime", instance, instance.empty() ? "" : "Disk " + instance, time, 12, value};
}

// The values a take of the sensor gives: judged and earlier, as "time=value".
std::string Take(RemoteResultsStore& s, int64_t did, int64_t now, int32_t* restored = nullptr) {
  std::vector<nv_reading_t> out;
  int64_t last = 0;
  RemoteTakeExtras extras;
  s.TakeNext(5, did, "uptime", now, &out, &last, 0, nullptr, nullptr, nullptr, 0, &extras);
  if (restored) *restored = extras.restored;
  std::string text;
  for (const nv_timed_readings_t& e : extras.earlier)
    for (const nv_reading_t& r : e.readings) text += std::to_string(e.time - now) + "=" + std::to_string(int(r.value)) + " ";
  for (const nv_reading_t& r : out) text += std::to_string(last - now) + "=" + std::to_string(int(r.value)) + " ";
  return text;
}

size_t Logs(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("log.", 0) == 0) ++n;
  return n;
}

TEST(RemoteReadingsJournal, WhatWasAcknowledgedComesBackAfterARestart) {
  const std::string folder = NewTempFolder() + "/journal";
  const int64_t now = static_cast<int64_t>(time(nullptr));
  {
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    std::string why;
    uint64_t restored = 9;
    ASSERT_EQ(0, journal.Open(folder, &why, &restored)) << why;
    EXPECT_EQ(0u, restored);
    // Sensor 1: three readings of a cut, nothing taken.
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(1, "", now - 90, 1), Reading(1, "", now - 60, 2)}, &why));
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(1, "", now - 30, 3)}, &why));
    // Sensor 3: taken in a pass that has written its series (so in the
    // series when the next snapshot was written); sensor 2: taken in the
    // pass that began after it.
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(3, "", now - 200, 30)}, &why));
    EXPECT_EQ("-200=30 ", Take(store, 3, now));
    store.NotePassWritten();
    store.AdvanceGeneration();
    ASSERT_EQ(0, journal.Compact(&why)) << why;
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(2, "a", now - 40, 20), Reading(2, "b", now - 40, 21)}, &why));
    EXPECT_EQ("-40=20 -40=21 ", Take(store, 2, now));
    ASSERT_EQ(0, journal.MakeDurable(&why)) << why;
    // Killed here: nothing more is written.
  }
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  std::string why;
  uint64_t restored = 0;
  ASSERT_EQ(0, journal.Open(folder, &why, &restored)) << why;
  EXPECT_EQ(5u, restored) << "sensor 1's three, sensor 2's two; sensor 3 was in the series";
  int32_t fromJournal = 0;
  EXPECT_EQ("-90=1 -60=2 -30=3 ", Take(store, 1, now, &fromJournal));
  EXPECT_EQ(1, fromJournal);
  EXPECT_EQ("-40=20 -40=21 ", Take(store, 2, now, &fromJournal)) << "perhaps written before the stop: checked";
  EXPECT_EQ(1, fromJournal);
  EXPECT_EQ("", Take(store, 3, now));
  // Sensor 3's handed time came back too: a replay of its reading is not
  // handed out again.
  store.StoreReading(5, 3, "uptime", "", "", now - 200, 12, 30);
  EXPECT_EQ("", Take(store, 3, now));
  // Open started from a snapshot: one new log, the old ones gone.
  EXPECT_EQ(1u, Logs(folder));
  EXPECT_EQ(0u, journal.LogBytes());
}

TEST(RemoteReadingsJournal, ATornTailCostsItsLastRecordAndStrangeBytesStopTheDecoder) {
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
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("log.", 0) == 0) log = e.path().string();
  }
  ASSERT_FALSE(log.empty());
  const uint64_t size = fs::file_size(log);
  fs::resize_file(log, size - 3);
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  std::string why;
  uint64_t restored = 0;
  ASSERT_EQ(0, journal.Open(folder, &why, &restored)) << why;
  EXPECT_EQ(1u, restored);
  EXPECT_EQ("-60=1 ", Take(store, 1, now));

  // The decoder over bytes that are not records, and a record whose CRC
  // fails: nothing is handed out, nothing read past them.
  int entries = 0;
  auto count = [](void* c, const RemoteJournalEntry&) { ++*static_cast<int*>(c); };
  const std::string junk(64, '\x4e');
  EXPECT_EQ(0u, DecodeRemoteJournal(junk.data(), junk.size(), count, &entries));
  std::string bytes;
  {
    std::ifstream in(fs::path(folder) / "snapshot", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes.size(), DecodeRemoteJournal(bytes.data(), bytes.size(), count, &entries));
  EXPECT_GT(entries, 0);
  bytes[bytes.size() - 1] ^= 1;
  entries = 0;
  EXPECT_EQ(0u, DecodeRemoteJournal(bytes.data(), bytes.size(), count, &entries)) << "one record: its CRC fails";
  EXPECT_EQ(0, entries);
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
  EXPECT_EQ(1u, Logs(folder));
  EXPECT_LT(fs::file_size(fs::path(folder) / "snapshot"), 1u << 20);
}

}  // namespace
