// A damaged event file's take-back killed at several points: as the marker
// is written, as the damaged file is moved aside, part way through the copy
// of its rows, as the copy is renamed to the file's name and as the marker
// is removed. The kill is strace's, on entry to the chosen system call of
// the process that opens the store (this program, run again as a child), so
// each point is the same from run to run. After each, the next open answers
// as many events as the take-back that no stop cut short, with the sentence
// naming the file kept aside; a take-back cut short at every start is given
// up after three, with a sentence naming the file that keeps the rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"
#include "tests/telemetry/telemetry_test_support.h"

namespace {

namespace fs = std::filesystem;
using teltest::Sqlite3;
using teltest::TempFolder;

constexpr int kTakeBackFiles = 3;
constexpr int kRows = 24000;
constexpr char kStoreVariable[] = "NV_TAKEBACK_TEST_STORE";
constexpr char kStrace[] = "/usr/bin/strace";

// The child: opens the store named by the variable and closes it.
TEST(EventTakeBackChild, DISABLED_OpensTheStore) {
  const char* first = getenv(kStoreVariable);
  if (!first) GTEST_SKIP() << "run by the take-back tests";
  CEventStore store(kTakeBackFiles);
  ASSERT_EQ(0, store.Open(first));
  store.Close();
}

// A store of kTakeBackFiles files, the last holding kRows events of 250 bytes (so
// that its take-back spans a few hundred writes), cut to 70 %.
void MakeDamagedStore(const std::string& first) {
  fs::create_directories(fs::path(first).parent_path());
  {
    CEventStore store(kTakeBackFiles);
    ASSERT_EQ(0, store.Open(first.c_str()));
  }
  const std::vector<std::string> files = EventStoreFiles(first);
  ASSERT_EQ(static_cast<size_t>(kTakeBackFiles), files.size());
  for (int k = 0; k < kTakeBackFiles; ++k) {
    const int rows = k == kTakeBackFiles - 1 ? kRows : 500;
    ASSERT_EQ("", Sqlite3(files[k], "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < " +
                                        std::to_string(rows - 1) +
                                        ") INSERT INTO nv_event (eid, kind, ts_unix, source_ip, did, severity, "
                                        "facility, message) SELECT " + std::to_string(k + 1) + " + " +
                                        std::to_string(kTakeBackFiles) + " * i, 1, 1700000000 + i, '10.0.0.1', 0, 5, 1, "
                                        "'row ' || printf('%.245d', i) FROM n;"))
        << files[k];
  }
  const std::string& hurt = files[kTakeBackFiles - 1];
  fs::resize_file(hurt, fs::file_size(hurt) * 7 / 10);
}

// Copies the folder tree of one store to another, empty one.
void CopyStore(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

// The child run on the store's first file under strace, the trace of the
// given calls written to traceFile when it is not empty, and killed at the
// when-th call of inject when that is not empty. The child's wait status.
int RunChild(const std::string& first, const std::string& calls, const std::string& traceFile,
             const std::string& inject, int when, const std::string& outFile) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string command = std::string(kStoreVariable) + "='" + first + "' " + kStrace + " -f -qq -o '" +
                        (traceFile.empty() ? std::string("/dev/null") : traceFile) + "' -e trace=" + calls;
  if (!inject.empty()) command += " -e inject=" + inject + ":signal=KILL:when=" + std::to_string(when);
  command += " '" + self + "' --gtest_also_run_disabled_tests --gtest_filter=EventTakeBackChild.* >'" + outFile +
             "' 2>&1";
  return std::system(command.c_str());
}

struct TraceCall {
  std::string name;  // the system call
  int nth = 0;       // its number among the main thread's calls of that name
  std::string text;  // the line
};

// The calls of the trace made by the thread that opened the store (the
// first process of the trace), numbered by name as strace counts them.
std::vector<TraceCall> MainThreadCalls(const std::string& traceFile) {
  std::vector<TraceCall> calls;
  std::ifstream in(traceFile);
  std::string line, mainPid;
  std::map<std::string, int> counts;
  const std::regex call(R"(^(\d+) +([a-z0-9_]+)\()");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    if (mainPid.empty()) mainPid = m[1];
    if (m[1] != mainPid) continue;
    calls.push_back({m[2], ++counts[m[2]], line});
  }
  return calls;
}

// The first call whose line holds the text, after index from; -1 none.
int Find(const std::vector<TraceCall>& calls, const std::string& text, int from = 0) {
  for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i)
    if (calls[static_cast<size_t>(i)].text.find(text) != std::string::npos) return i;
  return -1;
}

// The main thread's writes of a take-back's copy: those after the removal of
// what an earlier copy left and before the copy's rename to the file's name,
// which *into is set to (-1 when the trace has none).
std::vector<int> CopyWrites(const std::vector<TraceCall>& calls, const std::string& file, int* into) {
  *into = -1;
  int begin = -1;
  const std::string copy = file + ".takeback-copy\"";
  for (int i = 0; i < static_cast<int>(calls.size()) && *into < 0; ++i) {
    const TraceCall& c = calls[static_cast<size_t>(i)];
    if (c.text.find(copy) == std::string::npos) continue;
    if (c.name.rfind("unlink", 0) == 0) begin = i;
    if (c.name.rfind("rename", 0) == 0) *into = i;
  }
  std::vector<int> writes;
  for (int i = begin + 1; begin >= 0 && i < *into; ++i)
    if (calls[static_cast<size_t>(i)].name == "pwrite64") writes.push_back(i);
  return writes;
}

std::string NotesText(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& n : notes) text += n + "\n";
  return text;
}

// The open after a kill (or none): its event count and its sentences.
int64_t OpenAndCount(const std::string& first, std::vector<std::string>* notes) {
  CEventStore store(kTakeBackFiles);
  EXPECT_EQ(0, store.Open(first.c_str()));
  *notes = store.FileNotes();
  return store.CountEvents(0, -1, 7, 0, "", "");
}

bool KilledBySigkill(int status) {
  return WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
}

// The damaged file's other names: kept aside (with its -wal and -shm).
int KeptAside(const std::string& file) {
  const std::regex aside(std::regex_replace(fs::path(file).filename().string(), std::regex("\\."), "\\.") +
                         "\\.damaged-[0-9]{8}-[0-9]{6}(-[0-9]+)?");
  int n = 0;
  for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
    n += std::regex_match(e.path().filename().string(), aside);
  return n;
}

constexpr char kCalls[] = "pwrite64,rename,renameat,renameat2,unlink,unlinkat";

class EventTakeBackKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    ASSERT_NO_FATAL_FAILURE(MakeDamagedStore(Store(damaged_)));
    // The take-back no stop cut short, traced: its count and its calls.
    CopyStore(damaged_.File("store"), whole_.File("store"));
    const int status = RunChild(Store(whole_), kCalls, whole_.File("trace"), "", 0, whole_.File("out"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << teltest::ReadFile(whole_.File("out"));
    trace_ = MainThreadCalls(whole_.File("trace"));
    if (trace_.empty()) GTEST_SKIP() << "strace traced nothing here (ptrace refused?)";
    std::vector<std::string> notes;
    expected_ = OpenAndCount(Store(whole_), &notes);
    ASSERT_GT(expected_, 2 * 500) << NotesText(notes);
    ASSERT_LT(expected_, 2 * 500 + kRows) << "a cut file loses rows: " << NotesText(notes);
    const std::string file = fs::path(EventStoreFiles(Store(damaged_), kTakeBackFiles)[kTakeBackFiles - 1]).filename().string();
    marked_ = Find(trace_, file + ".takeback\"");
    moved_ = Find(trace_, ".damaged-", marked_ + 1);
    copying_ = CopyWrites(trace_, file, &into_);
    unmarked_ = Find(trace_, file + ".takeback\"", into_ + 1);
    ASSERT_TRUE(marked_ >= 0 && moved_ > marked_ && into_ > moved_ && unmarked_ > into_)
        << marked_ << " " << moved_ << " " << into_ << " " << unmarked_ << "\n"
        << teltest::ReadFile(whole_.File("trace"));
    ASSERT_GE(copying_.size(), 50u) << "the copy spans many writes";
  }
  static std::string Store(const TempFolder& dir) { return dir.File("store/events.db"); }

  TempFolder damaged_{"takeback-damaged"};
  TempFolder whole_{"takeback-whole"};
  std::vector<TraceCall> trace_;
  int64_t expected_ = 0;
  int marked_ = -1, moved_ = -1, into_ = -1, unmarked_ = -1;
  std::vector<int> copying_;
};

TEST_F(EventTakeBackKill, AKillAnywhereInATakeBackEndsAsTheTakeBackNoStopCutShort) {
  struct Point {
    const char* name;
    int call;         // index into the trace
    bool markerLeft;  // the kill leaves the marker
  };
  const Point points[] = {
      {"writing the marker", marked_, false},
      {"moving the damaged file aside", moved_, true},
      {"a tenth into the copy", copying_[copying_.size() / 10], true},
      {"half way through the copy", copying_[copying_.size() / 2], true},
      {"nine tenths into the copy", copying_[copying_.size() * 9 / 10], true},
      {"renaming the copy to the file's name", into_, true},
      {"removing the marker", unmarked_, true},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    const TraceCall& at = trace_[static_cast<size_t>(p.call)];
    const TempFolder run("takeback-kill");
    CopyStore(damaged_.File("store"), run.File("store"));
    const int killed = RunChild(Store(run), kCalls, "", at.name, at.nth, run.File("out"));
    ASSERT_TRUE(KilledBySigkill(killed)) << "killed at " << at.text << ": " << killed << "\n"
                                         << teltest::ReadFile(run.File("out"));
    const std::string runHurt = EventStoreFiles(Store(run), kTakeBackFiles)[kTakeBackFiles - 1];
    EXPECT_EQ(p.markerLeft, fs::exists(EventTakeBackMarkerPath(runHurt)));
    std::vector<std::string> after;
    EXPECT_EQ(expected_, OpenAndCount(Store(run), &after)) << NotesText(after);
    const std::string said = NotesText(after);
    EXPECT_NE(std::string::npos, said.find(runHurt + " is damaged (database disk image is malformed): it is kept aside "
                                                     "as " + runHurt + ".damaged-"))
        << said;
    EXPECT_FALSE(fs::exists(EventTakeBackMarkerPath(runHurt)));
    EXPECT_FALSE(fs::exists(EventTakeBackCopy(runHurt)));
    EXPECT_EQ(1, KeptAside(runHurt)) << "one file kept aside, never a second copy of it";
    std::vector<std::string> again;
    EXPECT_EQ(expected_, OpenAndCount(Store(run), &again));
    EXPECT_EQ(std::vector<std::string>(), again) << "a later open finds the files whole";
  }
}

TEST_F(EventTakeBackKill, ATakeBackCutShortAtEveryStartIsGivenUpWithTheNameThatKeepsItsRows) {
  const std::string first = Store(damaged_);
  const std::string hurt = EventStoreFiles(first, kTakeBackFiles)[kTakeBackFiles - 1];
  // Half way through the copy at each of three starts: the first take-back
  // as traced before, the ones begun again as a traced one shows them (they
  // open no damaged file first).
  const std::string file = fs::path(hurt).filename().string();
  const TraceCall* half = &trace_[static_cast<size_t>(copying_[copying_.size() / 2])];
  std::vector<TraceCall> resumed;
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    const int killed = RunChild(first, kCalls, "", half->name, half->nth, damaged_.File("out"));
    ASSERT_TRUE(KilledBySigkill(killed)) << killed << "\n" << teltest::ReadFile(damaged_.File("out"));
    ASSERT_TRUE(fs::exists(EventTakeBackMarkerPath(hurt)));
    ASSERT_TRUE(fs::exists(EventTakeBackCopy(hurt))) << "killed in the copy";
    if (start > 1) continue;
    const TempFolder traced("takeback-resumed");
    CopyStore(damaged_.File("store"), traced.File("store"));
    const int status = RunChild(Store(traced), kCalls, traced.File("trace"), "", 0, traced.File("out"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << teltest::ReadFile(traced.File("out"));
    resumed = MainThreadCalls(traced.File("trace"));
    int into = -1;
    const std::vector<int> writes = CopyWrites(resumed, file, &into);
    ASSERT_GE(writes.size(), 50u) << teltest::ReadFile(traced.File("trace"));
    half = &resumed[static_cast<size_t>(writes[writes.size() / 2])];
  }
  std::vector<std::string> notes;
  EXPECT_EQ(2 * 500, OpenAndCount(first, &notes)) << NotesText(notes);
  const std::string said = NotesText(notes);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(said, found, std::regex("its take-back was cut short by 3 stops, so none of its events "
                                                        "is in the answers: they are kept in (\\S+); a new empty "
                                                        "events-2.db takes its place")))
      << said;
  EXPECT_TRUE(fs::exists(found[1].str())) << "the rows stay in the file named";
  EXPECT_FALSE(fs::exists(EventTakeBackMarkerPath(hurt)));
  // New events go to the new file as to any other.
  {
    CEventStore store(kTakeBackFiles);
    ASSERT_EQ(0, store.Open(first.c_str()));
    EXPECT_EQ(std::vector<std::string>(), store.FileNotes());
    TelemetryEvent e;
    e.kind = 1;
    e.ts_unix = 1800000000;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0, store.Consume(e));
    EXPECT_EQ(2 * 500 + 300, store.CountEvents(0, -1, 7, 0, "", ""));
  }
}

}  // namespace
