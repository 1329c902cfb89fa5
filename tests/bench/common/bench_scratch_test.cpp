// The benchmarks' scratch folders, files and end steps go however the
// program ends: exit (the end of main runs the same handlers), a failing
// exit, SIGTERM, SIGINT, abort and a crash; a folder removed early is not
// removed twice, one kept stays, and without a temporary folder the
// program ends rather than work in some other place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

size_t Entries(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Runs body in a child whose temporary folder is tmp; its wait status.
template <class Body>
int InChild(const fs::path& tmp, Body body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // A crash of the child leaves no core file behind either.
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // As a program started from a terminal has them (a test run in the
    // background inherits SIGINT ignored).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) signal(sig, SIG_DFL);
    setenv("TMPDIR", tmp.c_str(), 1);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(BenchScratch, FoldersFilesAndStepsGoHoweverTheProgramEnds) {
  const fs::path root = nvtest::TempDir("benchscratch");
  const struct {
    const char* how;
    void (*end)();
    bool stepsRun;
  } ends[] = {
      {"exit 0", [] { exit(0); }, true},
      {"exit 3", [] { exit(3); }, true},
      {"SIGTERM", [] { raise(SIGTERM); }, false},
      {"SIGINT", [] { raise(SIGINT); }, false},
      {"abort", [] { abort(); }, false},
      {"crash", [] { raise(SIGSEGV); }, false},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.how);
    const fs::path tmp = root / "tmp";
    const fs::path marks = root / "marks";
    fs::create_directories(tmp);
    fs::create_directories(marks);
    const std::string mark = (marks / "step").string();
    const int status = InChild(tmp, [&] {
      const std::string folder = BenchScratchFolder("ends");
      if (folder.empty() || folder.rfind(tmp.string() + "/nv-bench-ends-", 0) != 0) _exit(90);
      fs::create_directories(folder + "/a/b");
      std::ofstream(folder + "/a/b/data") << "x";
      if (BenchScratchFile("file").empty()) _exit(91);
      BenchAtEnd([mark] { std::ofstream(mark) << "ran"; });
      e.end();
    });
    EXPECT_EQ(0u, Entries(tmp)) << "status " << status;
    EXPECT_EQ(e.stepsRun, fs::exists(mark));
    if (!e.stepsRun) {
      // The signal still ends the program as it would have.
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status)) << status;
    }
    fs::remove_all(tmp);
    fs::remove_all(marks);
  }
  fs::remove_all(root);
}

TEST(BenchScratch, AFolderRemovedEarlyStaysGoneAndTheTemporaryFolderStays) {
  const fs::path root = nvtest::TempDir("benchscratch2");
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  const int status = InChild(tmp, [&] {
    const std::string first = BenchScratchFolder("early");
    BenchScratchRemove(first);
    if (fs::exists(first)) _exit(92);
    // A name made again later by someone else is not the scratch folder's.
    fs::create_directories(first);
    std::ofstream(first + "/kept") << "x";
    BenchScratchFolder("second");
    // A folder kept for a look afterwards stays.
    BenchScratchKeep(BenchScratchFolder("kept"));
    // No temporary folder: the program ends (status 1), and the folder
    // made before goes with it.
    setenv("TMPDIR", (tmp / "missing").c_str(), 1);
    BenchScratchFolder("none");
    _exit(93);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  ASSERT_EQ(2u, left.size());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(0u, left[0].rfind("nv-bench-early-", 0)) << left[0];
  EXPECT_TRUE(fs::exists(tmp / left[0] / "kept"));
  EXPECT_EQ(0u, left[1].rfind("nv-bench-kept-", 0)) << left[1];
  fs::remove_all(root);
}

}  // namespace
