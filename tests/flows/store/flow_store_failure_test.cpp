// The flow store when the disk is full (a small tmpfs mounted in a mount
// namespace of the test's own) and while minute-row retention removes
// millions of rows under listeners that keep adding records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <vector>
#include <thread>

#include "flows/flow_store.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

using teltest::Occurrences;
using teltest::ReadFile;
using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int64_t kNoon = 1766059200;

FlowRecord Rec(int i, int64_t ts) {
  FlowRecord r;
  r.exporter_ip = "10.0.0.1";
  r.src = "10.1.0." + std::to_string(i % 250);
  r.dst = "10.2.0." + std::to_string(i % 200);
  r.proto = 17;
  r.dst_port = static_cast<uint16_t>(1000 + i);
  r.bytes = 100 + i;
  r.packets = 1;
  r.in_if = 1 + i % 4;
  r.ts_unix = ts;
  return r;
}

// Fills the file system of the folder up to its last byte.
void FillUp(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::vector<char> block(4096, 'x');
  for (size_t n = block.size(); n > 0;) {
    const ssize_t w = write(fd, block.data(), n);
    if (w <= 0) n /= 2;
  }
  close(fd);
}

// The child's steps; each failed step is its exit code.
int FullDiskScenario(const std::string& mnt, const std::string& log) {
  if (unshare(CLONE_NEWNS) != 0) return 10;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) return 12;
  if (LogOpen(log.c_str(), 0, 0) != 0) return 13;
  FlowStore store;
  if (store.Open(mnt + "/flows.db") != 0) return 14;
  if (store.Flush(kNoon) != 0) return 15;  // exporter rows, retention: nothing to write yet
  FillUp(mnt + "/filler");
  // Minute 0 by the flush of minute 1; minutes 1 and 2 both by the flush
  // of minute 3, so that the second of its failures comes within a minute
  // of the first's line.
  for (int minute = 0; minute < 3; ++minute) {
    store.NoteExporterDatagram("10.0.0.1", "netflow", 1400, 400, 0, kNoon + 60 * minute + 5);
    for (int i = 0; i < 400; ++i) store.AddRecord(Rec(i, kNoon + 60 * minute + 5), 0);
    if (minute != 1 && store.Flush(kNoon + 60 * minute + 61) != 0) return 20 + minute;  // nothing committed
  }
  if (store.LostMinuteRows() <= 0) return 30;
  LogPrintf("test: %lld minute rows lost\n", static_cast<long long>(store.LostMinuteRows()));
  unlink((mnt + "/filler").c_str());
  store.NoteExporterDatagram("10.0.0.1", "netflow", 1400, 400, 0, kNoon + 185);
  for (int i = 0; i < 400; ++i) store.AddRecord(Rec(i, kNoon + 185), 0);
  if (store.Flush(kNoon + 245) <= 0) return 31;  // space is back: written, no transaction left open
  store.Close();
  // the rows are on the file system of the namespace only: count them here
  const std::string rows = Sqlite3(mnt + "/flows.db", "SELECT COUNT(*) FROM nv_flow_dscp WHERE bucket_ts = " +
                                                          std::to_string(kNoon + 180) + ";");
  if (rows != "1") return 32;
  if (Sqlite3(mnt + "/flows.db", "SELECT COUNT(*) FROM nv_flow_dscp WHERE bucket_ts < " +
                                     std::to_string(kNoon + 180) + ";") != "0") {
    return 33;
  }
  // the exporter rows kept their counts in memory while the disk was full
  if (Sqlite3(mnt + "/flows.db", "SELECT packets, records FROM nv_flow_exporter_seen;") != "4|1600") return 34;
  LogClose();
  return 0;
}

// The numbers of the lines that match pattern's first group, in order.
std::vector<long long> Numbers(const std::string& text, const std::string& pattern) {
  std::vector<long long> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoll((*it)[1].str()));
  return out;
}

// Each lost minute is said with its rows, at most a line a minute, the
// rows of a minute not said counted into the next line; when writes succeed
// again, a line says so with what was lost since the last one.
TEST(FlowStoreFullDiskTest, AFailedCommitLosesItsMinuteOnlyAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempFolder dir("flowfull");
  const std::string mnt = dir.File("mnt");
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0700));
  const std::string log = dir.File("norvand.log");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(FullDiskScenario(mnt, log));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "step that failed (see FullDiskScenario)";
  const std::string text = ReadFile(log);
  EXPECT_EQ(1u, Occurrences(text, "[flows] WARNING: COMMIT of the flows of 2025-12-18 12:00 UTC failed (")) << text;
  EXPECT_EQ(1u, Occurrences(text, " of the flows of 2025-12-18 12:01 UTC failed (")) << text;
  EXPECT_EQ(0u, Occurrences(text, " of the flows of 2025-12-18 12:02 UTC failed (")) << "within a minute of 12:01's line";
  EXPECT_EQ(0u, Occurrences(text, "retry")) << "a lost minute is not written again";
  // What the lines count adds up to what was lost, each minute once.
  const std::vector<long long> own = Numbers(text, "failed \\([^\n]*\\): its ([0-9]+) rows are lost, not written again");
  const std::vector<long long> since =
      Numbers(text, "WARNING: [^\n]* not written again \\(([0-9]+) rows lost since the last line\\)");
  const std::vector<long long> resumed =
      Numbers(text, "\\[flows\\] the flows' minutes are written again \\(([0-9]+) rows lost since the last line\\)");
  const std::vector<long long> lost = Numbers(text, "test: ([0-9]+) minute rows lost");
  ASSERT_EQ(2u, own.size()) << text;
  ASSERT_EQ(2u, since.size()) << text;
  ASSERT_EQ(1u, resumed.size()) << text;
  ASSERT_EQ(1u, lost.size()) << text;
  EXPECT_EQ(own, since) << "nothing went unsaid before each line";
  EXPECT_GT(resumed[0], 0) << "12:02's rows";
  EXPECT_EQ(lost[0], since[0] + since[1] + resumed[0]) << text;
  EXPECT_LT(text.find("test: "), text.find("the flows' minutes are written again")) << text;
}

// A listener thread adds records all through a retention pass over 3,000,000
// old rows: each of its adds waits for one batch at most, so adds complete
// between the batches of the pass.
TEST(FlowStoreRetentionTest, ALongPassReleasesTheWriterLockBetweenBatches) {
  TempFolder dir("flowprune");
  const std::string file = dir.File("flows.db");
  FlowStore store;
  ASSERT_EQ(0, store.Open(file));
  store.Close();
  Sqlite3(file, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
                "INSERT INTO nv_flow_talker SELECT 60 * (x / 3000), '10.0.0.1', '10.1.0.' || (x % 250), x, 1, 0 FROM c;");
  ASSERT_EQ("3000000", Sqlite3(file, "SELECT COUNT(*) FROM nv_flow_talker;"));
  ASSERT_EQ(0, store.Open(file));
  const int64_t batchesBefore = store.RetentionBatches();
  std::atomic<bool> done{false};
  std::atomic<int> deleted{-1};
  std::thread pass([&] {
    deleted = store.PruneMinuteRows(kNoon);
    done = true;
  });
  int addsBetweenBatches = 0;
  int64_t adds = 0;
  double longestWaitMs = 0;
  int addsOver50Ms = 0;
  while (!done) {
    const int64_t before = store.RetentionBatches();
    const auto start = std::chrono::steady_clock::now();
    // a thousand keys over and over: the bucket's tables stop growing, so
    // an add's time is its wait for the writer lock
    store.AddRecord(Rec(static_cast<int>(adds++ % 1000), kNoon + 5), 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longestWaitMs = std::max(longestWaitMs, ms);
    if (ms > 50) ++addsOver50Ms;
    // begun after the first batch, done while the pass still runs
    if (before > batchesBefore && !done) ++addsBetweenBatches;
  }
  pass.join();
  // the WAL was copied into the file as the pass went, not left to grow
  const int64_t walBytes = FileSizeOf(file + "-wal");
  EXPECT_LT(walBytes, 16 << 20);
  RecordProperty("wal_bytes", std::to_string(walBytes));
  EXPECT_EQ(3000000, deleted.load());
  const int64_t batches = store.RetentionBatches() - batchesBefore;
  EXPECT_GE(batches, 600);
  EXPECT_GT(addsBetweenBatches, 0);
  RecordProperty("batches", std::to_string(batches));
  RecordProperty("adds_between_batches", std::to_string(addsBetweenBatches));
  RecordProperty("longest_add_ms", std::to_string(longestWaitMs));
  RecordProperty("adds_over_50_ms", std::to_string(addsOver50Ms));
  printf("retention: %lld batches, %d adds between them, longest add %.1f ms, %d adds over 50 ms, WAL %lld bytes\n",
         static_cast<long long>(batches), addsBetweenBatches, longestWaitMs, addsOver50Ms,
         static_cast<long long>(walBytes));
  EXPECT_EQ(1, store.Flush(kNoon + 3600 * 2) > 0);
  store.Close();
  EXPECT_EQ("0", Sqlite3(file, "SELECT COUNT(*) FROM nv_flow_talker WHERE bucket_ts < 60060;"));
}

}  // namespace
