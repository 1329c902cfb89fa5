// The descriptor limit a start raises: up to what is wanted, never above the
// hard limit and never lower than it was; in a child process, so that the
// test's own limit stays.
#include "platform/host/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a child whose soft and hard limits are set first; the
// child's exit status is body's answer.
int InChild(rlim_t soft, rlim_t hard, int (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit l = {soft, hard};
    if (setrlimit(RLIMIT_NOFILE, &l) != 0) _exit(90);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(OpenFileLimit, ARaiseStopsAtTheHardLimitAndNeverLowers) {
  struct rlimit mine;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &mine));
  if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 8192) GTEST_SKIP() << "the hard limit is below 8192";
  EXPECT_EQ(0, InChild(1024, 8192, [] {
    const nv_open_file_limit_t l = RaiseOpenFileLimit(65536);
    return l.before == 1024 && l.now == 8192 && l.hard == 8192 ? 0 : 1;
  })) << "raised to the hard limit";
  EXPECT_EQ(0, InChild(1024, 8192, [] {
    const nv_open_file_limit_t l = RaiseOpenFileLimit(4096);
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    return l.now == 4096 && now.rlim_cur == 4096 ? 0 : 1;
  })) << "raised to what is wanted";
  EXPECT_EQ(0, InChild(6000, 8192, [] {
    const nv_open_file_limit_t l = RaiseOpenFileLimit(4096);
    return l.before == 6000 && l.now == 6000 ? 0 : 1;
  })) << "never lowered";
}

}  // namespace
