// Which ends of the service's main process count as crashes, from the three
// texts systemd gives ExecStopPost=.
#include <gtest/gtest.h>

#include <csignal>

#include "werhelper/exit_facts.h"

namespace {

TEST(ServiceExit, OnlyADumpOrKillByACrashSignalIsACrash) {
  const struct {
    const char* result;
    const char* code;
    const char* status;
    int signal;  // 0: not a crash
  } cases[] = {
      {"core-dump", "dumped", "SEGV", SIGSEGV}, {"signal", "killed", "ABRT", SIGABRT},
      {"core-dump", "dumped", "BUS", SIGBUS},   {"core-dump", "dumped", "ILL", SIGILL},
      {"core-dump", "dumped", "FPE", SIGFPE},   {"core-dump", "dumped", "TRAP", SIGTRAP},
      {"core-dump", "dumped", "SYS", SIGSYS},   {"core-dump", "dumped", "SIGSEGV", SIGSEGV},
      {"core-dump", "dumped", "11", SIGSEGV},   {"success", "exited", "0", 0},
      {"exit-code", "exited", "11", 0},         {"timeout", "killed", "SEGV", 0},
      {"signal", "killed", "TERM", 0},          {"signal", "killed", "KILL", 0},
      {"core-dump", "dumped", "QUIT", 0},       {"core-dump", "exited", "SEGV", 0},
      {"core-dump", "dumped", "", 0},           {"", "", "", 0},
      {"core-dump", "dumped", "segv", 0},       {"core-dump", "dumped", "99999999999", 0},
  };
  for (const auto& c : cases) {
    const nv_service_exit_t e = JudgeServiceExit(c.result, c.code, c.status);
    EXPECT_EQ(e.crash, c.signal != 0) << c.result << " " << c.code << " " << c.status;
    EXPECT_EQ(e.signal, c.signal) << c.result << " " << c.code << " " << c.status;
  }
}

TEST(ServiceExit, TheSummaryShowsTheTextsPrintableAndCut) {
  const nv_service_exit_t e = JudgeServiceExit("signal\nforged line", "killed", std::string(40, 'x'));
  EXPECT_EQ(e.summary, "SERVICE_RESULT=signal?forged line, EXIT_CODE=killed, EXIT_STATUS=" + std::string(32, 'x'));
  EXPECT_EQ(CrashSignalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(CrashSignalName(SIGTERM), "signal 15");
}

}  // namespace
