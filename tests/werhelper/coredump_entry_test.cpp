// Which journal entries are trusted as systemd-coredump's record of the
// registered process, and what the report takes from one.
#include <gtest/gtest.h>

#include <csignal>

#include "service/crash/crash_registration.h"
#include "werhelper/coredump_entry.h"

namespace {

CrashWerRegistration Record() {
  CrashWerRegistration r;
  r.pid = 4242;
  r.programPath = "/opt/nv/norvand";
  return r;
}

CoredumpFields Entry() {
  return {{"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1"},
          {"_SYSTEMD_UNIT", "systemd-coredump@3-4242-0.service"},
          {"_UID", "0"},
          {"COREDUMP_PID", "4242"},
          {"COREDUMP_EXE", "/opt/nv/norvand"},
          {"COREDUMP_SIGNAL", "11"},
          {"COREDUMP_TIMESTAMP", "1700000000123456"},
          {"__REALTIME_TIMESTAMP", "1700000009000000"},
          {"MESSAGE", "Process 4242 (norvand) of user 0 dumped core.\n\n#0 0x1 f\r\x1b[31m"}};
}

TEST(CoredumpEntry, OnlyTheCoreHandlersOwnEntryAboutTheRegisteredProcessMatches) {
  const struct {
    const char* field;
    const char* value;  // nullptr: the field is missing
    const char* why;    // nullptr: it matches
  } cases[] = {
      {"_UID", "999", nullptr},  // the systemd-coredump account
      {"COREDUMP_SIGNAL", nullptr, "it names another signal"},
      {"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b2", "it is not a core dump entry"},
      {"_SYSTEMD_UNIT", "norvand.service", "it was not written by systemd-coredump's own unit"},
      {"_SYSTEMD_UNIT", "systemd-coredump@.service", "it was not written by systemd-coredump's own unit"},
      {"_SYSTEMD_UNIT", nullptr, "it was not written by systemd-coredump's own unit"},
      {"_UID", "1000", "it was not written by root or systemd-coredump"},
      {"_UID", "0x0", "it was not written by root or systemd-coredump"},
      {"COREDUMP_PID", "42420", "it is about another process"},
      {"COREDUMP_PID", "+4242", "it is about another process"},
      {"COREDUMP_EXE", "/opt/nv/norvand (deleted)", "it is about another program"},
      {"COREDUMP_EXE", nullptr, "it is about another program"},
      {"COREDUMP_SIGNAL", "6", "it names another signal"},
  };
  std::string why;
  EXPECT_TRUE(CoredumpEntryMatches(Entry(), Record(), 999, SIGSEGV, &why)) << why;
  EXPECT_TRUE(CoredumpEntryMatches(Entry(), Record(), -1, 0, &why)) << why;
  for (const auto& c : cases) {
    CoredumpFields f = Entry();
    if (c.value)
      f[c.field] = c.value;
    else
      f.erase(c.field);
    why.clear();
    EXPECT_EQ(CoredumpEntryMatches(f, Record(), 999, SIGSEGV, &why), c.why == nullptr)
        << c.field << "=" << (c.value ? c.value : "(missing)");
    if (c.why) {
      EXPECT_EQ(why, c.why) << c.field;
    }
  }
}

TEST(CoredumpEntry, TheReportTakesTheStackAndTheCrashTime) {
  CoredumpFields f = Entry();
  EXPECT_EQ(CoredumpCrashTime(f), 1700000000);
  EXPECT_EQ(CoredumpSignal(f), SIGSEGV);
  EXPECT_EQ(CoredumpBacktraceText(&f, SIGSEGV),
            "SIGSEGV (11), from the system's core handler\n"
            "Process 4242 (norvand) of user 0 dumped core.\n\n#0 0x1 f  [31m\n");
  f.erase("COREDUMP_TIMESTAMP");
  EXPECT_EQ(CoredumpCrashTime(f), 1700000009);
  f["COREDUMP_SIGNAL"] = "15";
  EXPECT_EQ(CoredumpSignal(f), 0);
  f["MESSAGE"] = " \n";
  const std::string none = "SIGABRT (6), from the system's core handler\n"
                           "no stack trace: the system's core handler recorded none\n";
  EXPECT_EQ(CoredumpBacktraceText(&f, SIGABRT), none);
  EXPECT_EQ(CoredumpBacktraceText(nullptr, SIGABRT), none);
}

}  // namespace
