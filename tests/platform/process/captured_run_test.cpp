// Captured program runs against real programs: both streams on one pipe
// (or standard error kept apart as well), end of input at once, the cap with
// a talkative program, the time-out and the stop check, a background child
// ended with the run, exit codes and signal deaths, the extra environment
// and the descriptors a program sees.
#include "platform/process/captured_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

nv_captured_result_t RunProgram(std::vector<std::string> argv, int64_t timeoutMs = 20000, size_t cap = 65536) {
  nv_captured_run_t run;
  run.argv = std::move(argv);
  run.timeoutMs = timeoutMs;
  run.cap = cap;
  nv_captured_result_t result;
  EXPECT_TRUE(RunCapturedProgram(run, &result)) << run.argv[0];
  return result;
}

// Gone, or left as a zombie for a parent that does not reap orphans.
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

TEST(CapturedRun, EndsAsProgramsDoAndKeepsWhatTheyWrote) {
  struct Case {
    std::vector<std::string> argv;
    std::string output;
    int exitCode;
    int termSignal;
  } cases[] = {
      {{"/bin/echo", "42"}, "42\n", 0, 0},
      {{"/bin/sh", "-c", "echo to-error >&2"}, "to-error\n", 0, 0},
      {{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "out\nerr\n", 3, 0},
      {{"cat"}, "", 0, 0},  // standard input ends at once
      {{"/bin/sh", "-c", "kill -SEGV $$"}, "", -1, SIGSEGV},
      {{"/bin/sh", "-c", "exec >&-; exec 2>&-; sleep 0.2; exit 4"}, "", 4, 0},  // pipe closed before the end
  };
  for (const Case& c : cases) {
    const nv_captured_result_t r = RunProgram(c.argv);
    EXPECT_FALSE(r.killed) << c.argv.back();
    EXPECT_EQ(r.output, c.output) << c.argv.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.argv.back();
    EXPECT_EQ(r.termSignal, c.termSignal) << c.argv.back();
  }
}

// With errorCap, standard error has a pipe of its own: its bytes still
// join the output, and its first errorCap bytes are kept apart; both pipes
// closed early, or a program that writes much to both, still end the run.
TEST(CapturedRun, KeepsStandardErrorApartWhenAsked) {
  struct Case {
    std::vector<std::string> argv;
    std::string output;  // in this order, or only this size when both streams run full
    bool sizeOnly;
    std::string errors;
    int exitCode;
  } cases[] = {
      {{"/bin/sh", "-c", "echo out; sleep 0.1; echo err >&2; exit 3"}, "out\nerr\n", false, "err\n", 3},
      {{"/bin/sh", "-c", "echo only-out"}, "only-out\n", false, "", 0},
      {{"/bin/sh", "-c", "printf '%020d' 0 >&2"}, std::string(20, '0'), false, "0000000000", 0},
      {{"/bin/sh", "-c", "exec >&-; exec 2>&-; sleep 0.2; exit 4"}, "", false, "", 4},
      {{"/bin/sh", "-c", "yes e | head -c 300000 >&2; yes o | head -c 300000; exit 1"}, std::string(600000, '?'),
       true, "e\ne\ne\ne\ne\n", 1},
  };
  for (const Case& c : cases) {
    nv_captured_run_t run;
    run.argv = c.argv;
    run.timeoutMs = 20000;
    run.cap = 1 << 20;
    run.errorCap = 10;
    nv_captured_result_t r;
    ASSERT_TRUE(RunCapturedProgram(run, &r)) << c.argv.back();
    EXPECT_FALSE(r.killed) << c.argv.back();
    if (c.sizeOnly) {
      EXPECT_EQ(c.output.size(), r.output.size()) << c.argv.back();
    } else {
      EXPECT_EQ(c.output, r.output) << c.argv.back();
    }
    EXPECT_EQ(c.errors, r.errors) << c.argv.back();
    EXPECT_EQ(c.exitCode, r.exitCode) << c.argv.back();
  }
}

TEST(CapturedRun, KeepsTheCapOfATalkativeProgramWithoutBlockingIt) {
  const nv_captured_result_t r = RunProgram({"/bin/sh", "-c", "yes | head -c 1048576; echo done >&2"}, 60000, 262144);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.output.size(), 262144u);
  EXPECT_EQ(r.output.substr(0, 4), "y\ny\n");
}

TEST(CapturedRun, EndsABackgroundChildWhenTheProgramEnds) {
  const nv_captured_result_t r = RunProgram({"/bin/sh", "-c", "sleep 60 & echo $!"});
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.exitCode, 0);
  const pid_t child = static_cast<pid_t>(std::stol(r.output));
  ASSERT_GT(child, 1);
  // SIGKILL has been sent before the run returned; the end is near at once.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ProcessGone(child);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << child;
}

TEST(CapturedRun, KillsAProgramAtItsTimeOutOrAtAStop) {
  const nv_captured_result_t timedOut = RunProgram({"sleep", "60"}, 300);
  EXPECT_TRUE(timedOut.killed);
  EXPECT_EQ(timedOut.exitCode, -1);

  std::atomic<bool> stop{false};
  nv_captured_run_t run;
  run.argv = {"/bin/sh", "-c", "echo started; sleep 60"};
  run.timeoutMs = 60000;
  nv_captured_result_t stopped;
  // The stop counts once the program has said it started (read on the run's
  // own thread): a loaded machine can take longer than the 300 ms to start
  // the shell.
  run.stopRequested = [&stop, &stopped] { return stop.load() && stopped.output == "started\n"; };
  std::thread stopper([&stop] {
    usleep(300000);
    stop = true;
  });
  EXPECT_TRUE(RunCapturedProgram(run, &stopped));
  stopper.join();
  EXPECT_TRUE(stopped.killed);
  EXPECT_EQ(stopped.output, "started\n");
}

TEST(CapturedRun, GivesTheProgramTheExtraEnvironmentAndNoOtherDescriptor) {
  // A descriptor this process leaves open across exec on purpose, at a
  // number the program's own handles do not take (ls's on the folder it
  // lists is the lowest free one).
  const int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  const int leaked = fcntl(opened, F_DUPFD, 100);
  close(opened);
  ASSERT_GE(leaked, 100);
  nv_captured_run_t run;
  run.argv = {"/bin/sh", "-c", "echo \"$NV_CAPTURE_TEST\"; exec ls -l /proc/self/fd"};
  run.extraEnv = {"NV_CAPTURE_TEST=from-the-run", "PATH=/usr/bin:/bin"};
  nv_captured_result_t r;
  ASSERT_TRUE(RunCapturedProgram(run, &r));
  close(leaked);
  std::istringstream lines(r.output);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "from-the-run");
  std::vector<int> seen;
  while (std::getline(lines, line)) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t nameStart = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(nameStart, arrow - nameStart));
    // ls's own handle on the folder it lists is the only other one.
    if (fd >= 3) {
      EXPECT_EQ(line.substr(arrow + 4, 6), "/proc/") << line;
    }
    seen.push_back(fd);
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0), seen.end()) << r.output;
  EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end()) << r.output;
  EXPECT_EQ(std::find(seen.begin(), seen.end(), leaked), seen.end()) << r.output;
}

TEST(CapturedRun, StartsNothingForAMissingProgram) {
  nv_captured_run_t run;
  run.argv = {"/nonexistent/program"};
  nv_captured_result_t r;
  EXPECT_FALSE(RunCapturedProgram(run, &r));
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.startErrno, ENOENT);
  run.argv = {"nv-no-such-program-on-path"};
  EXPECT_FALSE(RunCapturedProgram(run, &r));
  EXPECT_EQ(r.startErrno, ENOENT);
}
