// What the remote readings journal's start says it could not read, and
// what it keeps for an operator: damage in bytes and at least the records
// it took (a zeroed page, neighbouring damaged records), a damaged file kept
// aside again never replacing the copy of an earlier start, and a file of
// another installation kept aside unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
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

RemoteJournalReading Reading(int64_t did, int64_t time, double value) {
  return RemoteJournalReading{did, "uptime", "", "", time, 12, value};
}

void Spill(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> Names(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A log of count batches of one reading each, written by a journal of the
// installation named (none when empty); where each record ends.
std::string WriteLog(const std::string& folder, const std::string& installation, int count,
                     std::vector<size_t>* ends) {
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  journal.SetInstallation(installation);
  std::string why;
  EXPECT_EQ(0, journal.Open(folder, &why, nullptr)) << why;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(0, journal.StoreReadings(5, {Reading(1, now - 3600 + 10 * i, i)}, &why)) << why;
    if (ends) ends->push_back(journal.LogBytes());
  }
  EXPECT_EQ(0, journal.MakeDurable(&why)) << why;
  const std::vector<std::string> logs = Names(folder, "log.");
  EXPECT_EQ(1u, logs.size());
  return logs.empty() ? std::string() : (fs::path(folder) / logs.back()).string();
}

}  // namespace

// Every loss is said in the bytes it took and in no more records than it
// took: the start's sentence, against the records written.
TEST(RemoteReadingsJournalLosses, DamageIsSaidInBytesAndInTheRecordsItTookAtLeast) {
  struct Case {
    const char* what;
    size_t from, to;  // the damaged bytes, by record: [end of record from, end of record to)
    bool zeroed;      // the bytes zeroed (a page lost), else one bit flipped in each record
  } cases[] = {
      {"one record", 40, 41, false},
      {"two neighbouring records", 40, 42, false},
      {"a zeroed page", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = NewTempFolder() + "/journal";
    std::vector<size_t> ends;
    const std::string log = WriteLog(folder, "", 200, &ends);
    std::string bytes = nvtest::Slurp(log);
    size_t lostRecords = 0;
    if (c.zeroed) {
      // The page from 4096 on; the records it touches are lost.
      const size_t page = 4096;
      for (size_t i = page; i < page + 4096 && i < bytes.size(); ++i) bytes[i] = 0;
      for (size_t r = 0; r < ends.size(); ++r) {
        const size_t start = r == 0 ? 0 : ends[r - 1];
        if (ends[r] > page && start < page + 4096) ++lostRecords;
      }
    } else {
      for (size_t r = c.from; r < c.to; ++r) bytes[ends[r - 1] + 20] ^= 0x10;
      lostRecords = c.to - c.from;
    }
    Spill(log, bytes);

    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    std::string why;
    RemoteJournalOpenReport report;
    ASSERT_EQ(0, journal.Open(folder, &why, &report)) << why;
    EXPECT_EQ(200u - lostRecords, report.readings);
    EXPECT_GE(report.damagedRecords, 1u);
    EXPECT_LE(report.damagedRecords, lostRecords) << "never more records than were lost";
    const std::vector<std::string> lines = RemoteJournalOpenSentences(folder, "", report);
    ASSERT_EQ(1u, lines.size());
    ASSERT_EQ(1u, report.keptAside.size());
    // The bytes of the records not read: every byte of the file but theirs.
    uint64_t lostBytes = 0;
    for (size_t r = 0; r < ends.size(); ++r) {
      const size_t start = r == 0 ? 0 : ends[r - 1];
      const bool lost = c.zeroed ? ends[r] > 4096 && start < 8192 : r >= c.from && r < c.to;
      if (lost) lostBytes += ends[r] - start;
    }
    EXPECT_EQ("WARNING: the remote readings journal in " + folder + " held " + std::to_string(lostBytes) +
                  " byte(s) that could not be read (at least " + std::to_string(report.damagedRecords) +
                  " record(s); their check failed): the readings they held are lost, the records after them were "
                  "read; the damaged file(s) are kept as " + report.keptAside[0] + " until an operator removes them",
              lines[0]);
  }
}

// A file damaged at two starts in the same second is kept twice: the second
// copy takes a name of its own beside the first.
TEST(RemoteReadingsJournalLosses, AFileKeptAsideNeverReplacesOneKeptBefore) {
  const std::string folder = NewTempFolder() + "/journal";
  const std::string log = WriteLog(folder, "", 20, nullptr);
  std::string damaged = nvtest::Slurp(log);
  damaged[damaged.size() / 2] ^= 0x10;
  // Copies an earlier start kept under each name of this minute.
  const time_t now = time(nullptr);
  std::vector<std::string> earlier;
  for (time_t t = now - 2; t < now + 60; ++t) {
    struct tm utc;
    char stamp[32];
    gmtime_r(&t, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    earlier.push_back(log + ".damaged-" + stamp);
    Spill(earlier.back(), "kept by an earlier start");
  }
  Spill(log, damaged);
  RemoteResultsStore store;
  CRemoteReadingsJournal journal(&store);
  std::string why;
  RemoteJournalOpenReport report;
  ASSERT_EQ(0, journal.Open(folder, &why, &report)) << why;
  ASSERT_EQ(1u, report.keptAside.size());
  EXPECT_EQ(report.keptAside[0].size() - 2, report.keptAside[0].rfind("-2")) << report.keptAside[0];
  EXPECT_EQ(damaged, nvtest::Slurp(fs::path(folder) / report.keptAside[0]));
  for (const std::string& path : earlier) EXPECT_EQ("kept by an earlier start", nvtest::Slurp(path)) << path;
}

// Files written by the installation that reads them, or before files named
// their installation, are read; files of another installation are kept
// aside as they are, not read, and said.
TEST(RemoteReadingsJournalLosses, AFileOfAnotherInstallationIsKeptAsideUnread) {
  struct Case {
    const char* writer;
    const char* reader;
    bool read;
  } cases[] = {
      {"a1b2", "a1b2", true},
      {"", "a1b2", true},  // written before files named their installation
      {"c3d4", "a1b2", false},
      {"c3d4", "", true},  // the reader's name unknown: nothing refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writer) + " read by " + c.reader);
    const std::string folder = NewTempFolder() + "/journal";
    const std::string log = WriteLog(folder, c.writer, 5, nullptr);
    const std::string bytes = nvtest::Slurp(log);
    RemoteResultsStore store;
    CRemoteReadingsJournal journal(&store);
    journal.SetInstallation(c.reader);
    std::string why;
    RemoteJournalOpenReport report;
    ASSERT_EQ(0, journal.Open(folder, &why, &report)) << why;
    EXPECT_EQ(0u, report.damagedRecords);
    if (c.read) {
      EXPECT_EQ(5u, report.readings);
      EXPECT_TRUE(report.refused.empty());
      EXPECT_TRUE(RemoteJournalOpenSentences(folder, c.reader, report).empty());
      continue;
    }
    EXPECT_EQ(0u, report.readings);
    // Its snapshot and its log.
    ASSERT_EQ(2u, report.refused.size());
    EXPECT_EQ("snapshot", report.refused[0].file);
    EXPECT_EQ(fs::path(log).filename().string(), report.refused[1].file);
    std::vector<std::string> said;
    for (const RemoteJournalRefusedFile& refused : report.refused) {
      EXPECT_EQ(c.writer, refused.installation);
      EXPECT_EQ(0u, refused.keptAs.rfind(refused.file + ".other-installation-", 0)) << refused.keptAs;
      said.push_back("WARNING: the remote readings journal file " + refused.file + " in " + folder +
                     " was written by another installation (it names installation c3d4, this one is a1b2): nothing "
                     "of it was taken back; it is kept as " + refused.keptAs + " until an operator removes it");
    }
    EXPECT_EQ(bytes, nvtest::Slurp(fs::path(folder) / report.refused[1].keptAs)) << "kept as it was";
    EXPECT_EQ(said, RemoteJournalOpenSentences(folder, c.reader, report));
    // The journal goes on in files of its own, read at the next start.
    ASSERT_EQ(0, journal.StoreReadings(5, {Reading(1, static_cast<int64_t>(time(nullptr)) - 10, 9)}, &why)) << why;
    ASSERT_EQ(0, journal.MakeDurable(&why)) << why;
    RemoteResultsStore again;
    CRemoteReadingsJournal reopened(&again);
    reopened.SetInstallation(c.reader);
    ASSERT_EQ(0, reopened.Open(folder, &why, &report)) << why;
    EXPECT_EQ(1u, report.readings);
    EXPECT_TRUE(report.refused.empty());
  }
}
