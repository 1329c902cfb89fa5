// The crash registration record: its bytes, the refusals of bytes that are
// not one whole record of this layout, the process start time, and writing
// over a record that an earlier run left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/crash/crash_registration.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

CrashWerRegistration Sample() {
  CrashWerRegistration r;
  r.pid = 4242;
  r.startTime = 123456789;
  r.programPath = "/opt/nv/norvand";
  r.reportsFolder = "/var/lib/norvane/monitor/crashreports";
  r.reportFolder = "/var/lib/norvane/monitor/crashreports/0b9c6f2e-1d3a-4c5b-8e7f-9a0b1c2d3e4f";
  return r;
}

TEST(CrashRegistration, BytesHoldTheHeaderAndTheThreeTexts) {
  const std::string b = EncodeCrashRegistration(Sample());
  ASSERT_EQ(b.size(), 28u + 6u + 15u + 37u + 74u);
  EXPECT_EQ(b.substr(0, 4), "RWVQ");  // 'QVWR' little-endian
  EXPECT_EQ(b.substr(4, 12), std::string("\x01\0\0\0\x7a\x05\0\0\0\0\0\0", 12));
  CrashWerRegistration back;
  std::string why;
  ASSERT_EQ(DecodeCrashRegistration(b, &back, &why), 0) << why;
  EXPECT_EQ(back.pid, 4242u);
  EXPECT_EQ(back.startTime, 123456789u);
  EXPECT_EQ(back.programPath, "/opt/nv/norvand");
  EXPECT_EQ(back.reportFolder, Sample().reportFolder);
}

TEST(CrashRegistration, BytesThatAreNotOneWholeRecordAreRefusedWithTheReason) {
  const std::string good = EncodeCrashRegistration(Sample());
  auto with = [&](size_t at, const std::string& bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  CrashWerRegistration relative = Sample();
  relative.programPath = "norvand";
  CrashWerRegistration withNul = Sample();
  withNul.reportsFolder = std::string("/var/lib\0x", 10);
  CrashWerRegistration noPid = Sample();
  noPid.pid = 0;
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {good.substr(0, 20), "is 20 bytes long, shorter than a record"},
      {std::string(kCrashRegistrationMaxSize + 1, 'x'), "is longer than a record can be"},
      {with(0, "QVWR"), "has the magic 0x52575651, not 'QVWR'"},
      {with(4, std::string("\x02", 1)), "has layout 2, not 1"},
      {with(8, std::string("\x79\x05", 2)), "was written by crash kit 1401, not 1402"},
      {with(12, std::string("\x01", 1)), "has a reserved word that is not 0"},
      {EncodeCrashRegistration(noPid), "names no usable process id"},
      {EncodeCrashRegistration(relative), "holds a path that is empty, not a full path or has a NUL byte"},
      {EncodeCrashRegistration(withNul), "holds a path that is empty, not a full path or has a NUL byte"},
      {good + "x", "has bytes after its last text"},
      {good.substr(0, good.size() - 1), "ends inside its texts"},
      {with(28, std::string("\xff\xff", 2)), "ends inside its texts"},
  };
  for (const auto& c : cases) {
    CrashWerRegistration r;
    std::string why;
    EXPECT_EQ(DecodeCrashRegistration(c.bytes, &r, &why), -1) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

TEST(CrashRegistration, StartTimeIsFieldTwentyTwoAfterTheCommandName) {
  uint64_t t = 0;
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20\n";
  ASSERT_TRUE(ParseStatStartTime("77 (nor) (v) and)" + tail, &t));
  EXPECT_EQ(t, 987654u);
  EXPECT_FALSE(ParseStatStartTime("77 (norvand) S 1 2 3", &t));
  EXPECT_FALSE(ParseStatStartTime("77 (nor) (v) and) Z" + tail.substr(2), &t)) << "a zombie runs no more";
  EXPECT_FALSE(ParseStatStartTime("no command", &t));
  EXPECT_FALSE(ParseStatStartTime("77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12x4", &t));
  EXPECT_NE(ProcessStartTime(static_cast<uint32_t>(getpid())), 0u);
  CrashWerRegistration self = Sample();
  self.pid = static_cast<uint32_t>(getpid());
  self.startTime = ProcessStartTime(self.pid);
  EXPECT_TRUE(RegisteredProcessRuns(self));
  self.startTime += 1;  // the same pid with another start: another process
  EXPECT_FALSE(RegisteredProcessRuns(self));
}

// A predecessor that was killed but not yet reaped (a zombie of its
// parent) holds its record no more: the new process writes its own.
TEST(CrashRegistration, AZombiePredecessorsRecordIsTakenOver) {
  const fs::path dir = nvtest::TempDir("crashzombie");
  const std::string run = (dir / "run").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t killed = fork();
  if (killed == 0) {
    close(ready[0]);
    CrashWerRegistration mine = Sample();
    mine.pid = static_cast<uint32_t>(getpid());
    mine.startTime = ProcessStartTime(mine.pid);
    std::string why;
    const char ok = WriteCrashRegistration(run, "norvangui", mine, true, &why) == 0 ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 1);
  CrashWerRegistration old;
  std::string why;
  ASSERT_EQ(ReadCrashRegistration(CrashRegistrationPath(run, "norvangui"), &old, &why), 0) << why;
  EXPECT_TRUE(RegisteredProcessRuns(old));
  kill(killed, SIGKILL);
  // Dead but not reaped: its /proc entry stays until waitpid.
  for (int i = 0; i < 500 && RegisteredProcessRuns(old); ++i) usleep(10000);
  EXPECT_FALSE(RegisteredProcessRuns(old));
  CrashWerRegistration now = Sample();
  now.pid = static_cast<uint32_t>(getpid());
  now.startTime = ProcessStartTime(now.pid);
  EXPECT_EQ(WriteCrashRegistration(run, "norvangui", now, true, &why), 0) << why;
  CrashWerRegistration r;
  ASSERT_EQ(ReadCrashRegistration(CrashRegistrationPath(run, "norvangui"), &r, &why), 0) << why;
  EXPECT_EQ(r.pid, now.pid);
  waitpid(killed, nullptr, 0);
  fs::remove_all(dir);
}

TEST(CrashRegistration, ARecordOfAGoneProcessIsKeptAsideOnlyWhenAsked) {
  const fs::path dir = nvtest::TempDir("crashreg");
  const std::string run = (dir / "run").string();
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  CrashWerRegistration old = Sample();
  old.pid = static_cast<uint32_t>(gone);
  std::string why;
  ASSERT_EQ(WriteCrashRegistration(run, "norvangui", old, true, &why), 0) << why;
  struct stat st{};
  ASSERT_EQ(stat(CrashRegistrationPath(run, "norvangui").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  CrashWerRegistration now = Sample();
  now.pid = static_cast<uint32_t>(getpid());
  now.startTime = ProcessStartTime(now.pid);
  ASSERT_EQ(WriteCrashRegistration(run, "norvangui", now, true, &why), 0) << why;
  CrashWerRegistration r;
  if (geteuid() == 0) {
    ASSERT_EQ(ReadCrashRegistration(LeftCrashRegistrationPath(run, "norvangui"), &r, &why), 0) << why;
    EXPECT_EQ(r.pid, old.pid);
    ASSERT_EQ(ReadCrashRegistration(CrashRegistrationPath(run, "norvangui"), &r, &why), 0) << why;
    EXPECT_EQ(r.pid, now.pid);
    // The running process's own record is replaced, never kept aside.
    fs::remove(LeftCrashRegistrationPath(run, "norvangui"));
    ASSERT_EQ(WriteCrashRegistration(run, "norvangui", now, true, &why), 0) << why;
    EXPECT_FALSE(fs::exists(LeftCrashRegistrationPath(run, "norvangui")));
    // Without the ask, a record is simply replaced.
    ASSERT_EQ(WriteCrashRegistration(run, "norvand", old, false, &why), 0) << why;
    ASSERT_EQ(WriteCrashRegistration(run, "norvand", now, false, &why), 0) << why;
    EXPECT_FALSE(fs::exists(LeftCrashRegistrationPath(run, "norvand")));
    // The record of another process that still runs (the service, while a
    // command word runs) stays: the later process goes without one.
    for (bool keep : {false, true}) {
      EXPECT_EQ(WriteCrashRegistration(run, "norvand", old, keep, &why), 1);
      ASSERT_EQ(ReadCrashRegistration(CrashRegistrationPath(run, "norvand"), &r, &why), 0) << why;
      EXPECT_EQ(r.pid, now.pid);
      EXPECT_FALSE(fs::exists(LeftCrashRegistrationPath(run, "norvand")));
    }
  } else {
    EXPECT_EQ(ReadCrashRegistration(CrashRegistrationPath(run, "norvangui"), &r, &why), -1);
    EXPECT_EQ(why, "is owned by uid " + std::to_string(geteuid()) + ", not root");
  }
  EXPECT_EQ(ReadCrashRegistration((dir / "none").string(), &r, &why), 1);
  fs::remove_all(dir);
}

}  // namespace
