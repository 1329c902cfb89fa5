// The crash hand-over end to end: a program that crashes as norvand would
// (a stack overflow on a thread without an alternate signal stack, which its
// own handler cannot report), systemd-coredump's entry in a journal folder,
// and qvappwer run with the environment systemd gives ExecStopPost=; and the
// control panel's start-up hand-over of a record its previous run left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>

#include "service/crash/crash_registration.h"
#include "service/crash/crash_upkeep.h"
#include "tests/werhelper/hand_over_fixture.h"

namespace {

namespace fs = std::filesystem;
using wertest::Fields;

class CrashHandOverTest : public wertest::HandOverFixture {
 protected:
  // The program playing norvand crashes where its own handler cannot run.
  pid_t CrashWithoutOwnReport() {
    pid_t pid = 0;
    const int st = RunVictim("norvand", "thread-overflow", &pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) << st;
    EXPECT_TRUE(ReportFolders().empty()) << "its own handler wrote a report";
    return pid;
  }
  uint32_t Mode(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

const std::regex kWritten(R"(\[crash\] norvand ended on SIGSEGV without its own report: report ([0-9a-f-]{36}) )"
                          R"(written from the system's record)");

TEST_F(CrashHandOverTest, StackOverflowOnAThreadWithoutSpareStackGetsItsReportFromTheCoredumpEntry) {
  const pid_t pid = CrashWithoutOwnReport();
  const std::string exe = (dir_ / "bin" / "norvand").string();
  // The record the crash set-up left while the process was healthy.
  CrashWerRegistration record;
  std::string why;
  ASSERT_EQ(ReadCrashRegistration(Record("norvand"), &record, &why), 0) << why;
  EXPECT_EQ(record.pid, static_cast<uint32_t>(pid));
  EXPECT_EQ(record.programPath, exe);
  EXPECT_EQ(record.reportsFolder, Reports());
  EXPECT_EQ(Mode(Record("norvand")), 0600u);
  EXPECT_EQ(Mode(run_.string()), 0700u);

  WriteJournal("coredump", {CoredumpEntry(pid, exe)});
  const std::string line = RunHelper("core-dump", "dumped", "SEGV");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, kWritten)) << line;
  EXPECT_EQ(line.find("without a stack"), std::string::npos) << line;
  const std::string id = m[1].str();
  ASSERT_EQ(ReportFolders(), std::vector<std::string>{id});
  const std::string folder = Reports() + "/" + id;
  EXPECT_EQ(Mode(folder), 0700u);
  const std::string descriptor = nvtest::Slurp(folder + "/crashrpt.xml");
  EXPECT_NE(descriptor.find("<ImageName>" + exe + "</ImageName>"), std::string::npos) << descriptor;
  EXPECT_NE(descriptor.find("<Prop name=\"Pid\" value=\"" + std::to_string(pid) + "\"/>"), std::string::npos);
  EXPECT_NE(descriptor.find("<Prop name=\"Signal\" value=\"SIGSEGV\"/>"), std::string::npos);
  EXPECT_NE(descriptor.find("<ExceptionCode>11</ExceptionCode>"), std::string::npos);
  EXPECT_NE(descriptor.find("<SystemTimeUTC>"), std::string::npos);
  EXPECT_NE(descriptor.find("<FileItem name=\"backtrace.txt\""), std::string::npos);
  const std::string trace = nvtest::Slurp(folder + "/backtrace.txt");
  EXPECT_NE(trace.find("SIGSEGV (11)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("#1  0x00005581d2a4b1d5 Recurse (norvand + 0x51d5)"), std::string::npos) << trace;
  EXPECT_FALSE(fs::exists(Record("norvand"))) << "the record of a process that is gone has served";

  // The upkeep keeps it queued and counts it among the report groups: of 21
  // groups the oldest goes, this newest one stays.
  EXPECT_EQ(VetReportFolders(Reports()), 0);
  EXPECT_TRUE(fs::exists(folder + "/crashrpt.xml"));
  for (int i = 0; i < 20; ++i) {
    char name[40];
    snprintf(name, sizeof name, "00000000-0000-4000-8000-%012d", i);
    fs::create_directory(Reports() + "/" + name);
    std::ofstream(Reports() + "/" + name + "/crashrpt.xml")
        << "<CrashRpt>\n  <SystemTimeUTC>2020-01-01T00:00:" << (10 + i) << "Z</SystemTimeUTC>\n</CrashRpt>\n";
  }
  EXPECT_EQ(ReapOldReportGroups(Reports()), 1);
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(Reports() + "/00000000-0000-4000-8000-000000000000"));
}

TEST_F(CrashHandOverTest, WithoutATrustedEntryTheReportIsWrittenAfterTheWaitWithoutAStack) {
  const pid_t pid = CrashWithoutOwnReport();
  const std::string exe = (dir_ / "bin" / "norvand").string();
  // Entries that are not systemd-coredump's record of this process.
  Fields otherPid = CoredumpEntry(pid + 100000, exe);
  Fields otherExe = CoredumpEntry(pid, "/usr/bin/other");
  Fields otherUnit = CoredumpEntry(pid, exe);
  otherUnit["_SYSTEMD_UNIT"] = "user@1000.service";
  Fields otherUid = CoredumpEntry(pid, exe);
  otherUid["_UID"] = "1000";
  WriteJournal("foreign", {otherPid, otherExe, otherUnit, otherUid});
  const std::string line = RunHelper("core-dump", "dumped", "SEGV");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, kWritten)) << line;
  EXPECT_NE(line.find("(without a stack: the system's core handler recorded none within 10 s)"), std::string::npos)
      << line;
  ASSERT_EQ(ReportFolders(), std::vector<std::string>{m[1].str()});
  const std::string trace = nvtest::Slurp(Reports() + "/" + m[1].str() + "/backtrace.txt");
  EXPECT_EQ(trace, "SIGSEGV (11), from the system's core handler\n"
                   "no stack trace: the system's core handler recorded none\n");
}

TEST_F(CrashHandOverTest, AReportTheProcessWroteItselfIsNotClaimed) {
  pid_t pid = 0;
  const int st = RunVictim("norvand", "segv", &pid);
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) << st;
  const std::vector<std::string> own = ReportFolders();
  ASSERT_EQ(own.size(), 1u);
  WriteJournal("coredump", {CoredumpEntry(pid, (dir_ / "bin" / "norvand").string())});
  const std::string line = RunHelper("core-dump", "dumped", "SEGV");
  EXPECT_NE(line.find("[crash] norvand ended on SIGSEGV with its own report " + own[0] + ": nothing handed over"),
            std::string::npos)
      << line;
  EXPECT_EQ(ReportFolders(), own);
}

TEST_F(CrashHandOverTest, AStopAnExitStatusOrATimeOutIsLeftAlone) {
  StartWaiting("norvand");
  const pid_t pid = KillWaiting();
  WriteJournal("coredump", {CoredumpEntry(pid, (dir_ / "bin" / "norvand").string())});
  const struct {
    const char* result;
    const char* code;
    const char* status;
  } cases[] = {{"success", "exited", "0"},     {"exit-code", "exited", "3"}, {"timeout", "killed", "TERM"},
               {"signal", "killed", "TERM"},   {"signal", "killed", "KILL"}, {"core-dump", "dumped", "QUIT"},
               {"core-dump", "dumped", "9999999999"},  // past an int: no signal, no exception
               {"", "", ""}};
  for (const auto& c : cases) {
    const std::string line = RunHelper(c.result, c.code, c.status);
    EXPECT_NE(line.find("[crash] norvand ended without a crash (SERVICE_RESULT=" + std::string(c.result) +
                        ", EXIT_CODE=" + c.code + ", EXIT_STATUS=" + c.status + "): nothing handed over"),
              std::string::npos)
        << line;
  }
  EXPECT_TRUE(ReportFolders().empty());
  EXPECT_TRUE(fs::exists(Record("norvand")));
}

TEST_F(CrashHandOverTest, ARecordThatCannotBeTrustedWritesNothingAndSaysWhy) {
  // A process that is gone, and the folders a real record would name.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  fs::create_directories(Reports());
  fs::permissions(Reports(), fs::perms::owner_all);
  fs::create_directories(run_);
  CrashWerRegistration good;
  good.pid = static_cast<uint32_t>(gone);
  good.startTime = 1;
  good.programPath = (dir_ / "bin" / "norvand").string();
  good.reportsFolder = Reports();
  good.reportFolder = Reports() + "/0b9c6f2e-1d3a-4c5b-8e7f-9a0b1c2d3e4f";
  WriteJournal("coredump", {CoredumpEntry(gone, good.programPath)});
  const struct {
    const char* name;
    uint32_t CrashWerRegistration::*field;
    uint32_t value;
    unsigned mode;
    const char* why;
  } cases[] = {
      {"magic", &CrashWerRegistration::magic, 0x51565753, 0600, "has the magic 0x51565753, not 'QVWR'"},
      {"layout", &CrashWerRegistration::layout, 2, 0600, "has layout 2, not 1"},
      {"kit", &CrashWerRegistration::kit, 1401, 0600, "was written by crash kit 1401, not 1402"},
      {"writable", nullptr, 0, 0666, "is writable by others (mode 0666)"},
      {"group-writable", nullptr, 0, 0620, "is writable by others (mode 0620)"},
  };
  for (const auto& c : cases) {
    CrashWerRegistration r = good;
    if (c.field) r.*c.field = c.value;
    {
      std::ofstream(Record("norvand"), std::ios::binary | std::ios::trunc) << EncodeCrashRegistration(r);
    }
    chmod(Record("norvand").c_str(), c.mode);
    const std::string line = RunHelper("core-dump", "dumped", "SEGV");
    EXPECT_NE(line.find("[crash] norvand ended on SIGSEGV without its own report: no report written (the crash "
                        "registration " + Record("norvand") + " " + c.why + ")"),
              std::string::npos)
        << c.name << ": " << line;
  }
  // A link in its place is not followed, and a missing one is said so.
  fs::remove(Record("norvand"));
  {
    std::ofstream(dir_ / "elsewhere", std::ios::binary) << EncodeCrashRegistration(good);
  }
  fs::create_symlink(dir_ / "elsewhere", Record("norvand"));
  EXPECT_NE(RunHelper("core-dump", "dumped", "SEGV").find(Record("norvand") + " is a link)"), std::string::npos);
  fs::remove(Record("norvand"));
  EXPECT_NE(RunHelper("signal", "killed", "ABRT")
                .find("[crash] norvand ended on SIGABRT without its own report: no report written (there is no crash "
                      "registration " + Record("norvand") + ")"),
            std::string::npos);
  // A record sending the report outside the data home.
  CrashWerRegistration outside = good;
  outside.reportsFolder = (dir_ / "crashreports").string();
  outside.reportFolder = outside.reportsFolder + "/0b9c6f2e-1d3a-4c5b-8e7f-9a0b1c2d3e4f";
  fs::create_directories(outside.reportsFolder);
  {
    std::ofstream(Record("norvand"), std::ios::binary) << EncodeCrashRegistration(outside);
  }
  chmod(Record("norvand").c_str(), 0600);
  EXPECT_NE(RunHelper("core-dump", "dumped", "SEGV").find("names a reports folder outside the data home"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(outside.reportsFolder));
  EXPECT_TRUE(ReportFolders().empty());
  // A report folder that is not in the data home's reports folder, or whose
  // name is no report's, is refused with that field named.
  const struct {
    std::string reportFolder, said;
  } wrong[] = {
      {(dir_ / "crashreports" / "0b9c6f2e-1d3a-4c5b-8e7f-9a0b1c2d3e4f").string(),
       "names a report folder outside its reports folder, " +
           (dir_ / "crashreports" / "0b9c6f2e-1d3a-4c5b-8e7f-9a0b1c2d3e4f").string() + ")"},
      {good.reportsFolder + "/not-a-report", "names a report folder whose name is not a report's, not-a-report)"},
  };
  for (const auto& w : wrong) {
    CrashWerRegistration bad = good;
    bad.reportFolder = w.reportFolder;
    {
      std::ofstream(Record("norvand"), std::ios::binary) << EncodeCrashRegistration(bad);
    }
    chmod(Record("norvand").c_str(), 0600);
    const std::string line = RunHelper("core-dump", "dumped", "SEGV");
    EXPECT_NE(line.find(w.said), std::string::npos) << line;
    EXPECT_EQ(line.find("reports folder outside the data home"), std::string::npos) << line;
  }
  EXPECT_TRUE(ReportFolders().empty());
}

TEST_F(CrashHandOverTest, APanelRecordLeftBehindBecomesAReportAtTheNextStartOnlyWithACoredumpEntry) {
  const std::string exe = Program("norvangui");
  // A panel killed with its record in place, and the journal holding
  // systemd-coredump's entry for it.
  StartWaiting("norvangui");
  const pid_t crashed = KillWaiting();
  ASSERT_TRUE(fs::exists(Record("norvangui")));
  WriteJournal("coredump", {CoredumpEntry(crashed, exe)});
  std::string out;
  int st = RunVictim("norvangui", "panel-start", nullptr, &out);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\[crash\] norvangui ended on SIGSEGV without its own report: )"
                                                   R"(report ([0-9a-f-]{36}) written from the system's record)")))
      << out;
  EXPECT_EQ(ReportFolders(), std::vector<std::string>{m[1].str()});
  EXPECT_NE(nvtest::Slurp(Reports() + "/" + m[1].str() + "/backtrace.txt").find("Stack trace of thread"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Record("norvangui")));
  EXPECT_FALSE(fs::exists(Record("norvangui") + ".left"));

  // A panel killed without a crash: no entry for it, no report.
  StartWaiting("norvangui");
  const pid_t killed = KillWaiting();
  st = RunVictim("norvangui", "panel-start", nullptr, &out);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  EXPECT_NE(out.find("[crash] norvangui (pid " + std::to_string(killed) +
                     ") ended without removing its crash registration: no report written (the journal holds no core "
                     "dump entry for it, so a crash cannot be told from a kill)"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReportFolders().size(), 1u);
  EXPECT_FALSE(fs::exists(Record("norvangui")));
  EXPECT_FALSE(fs::exists(Record("norvangui") + ".left"));
}

}  // namespace
