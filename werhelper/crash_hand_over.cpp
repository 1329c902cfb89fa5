// The hand-over steps: record, in-process report, journal entry, report.
#include "werhelper/crash_hand_over.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eventlog/journal_lookup.h"
#include "platform/files/owned_fd.h"
#include "platform/host/random_uuid.h"
#include "service/crash/crash_setup.h"
#include "service/crash/crash_descriptor.h"
#include "service/crash/crash_registration.h"
#include "service/crash/crash_upkeep.h"
#include "service/datahome/data_home.h"
#include "werhelper/coredump_entry.h"
#include "werhelper/exit_facts.h"

namespace {

constexpr size_t kDescriptorReadLimit = 65536;

std::string ErrnoText(int err) { return std::string(strerror(err)) + " (error " + std::to_string(err) + ")"; }

// The uid of the account systemd-coredump runs as, -1 when there is none.
int64_t CoredumpUid() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[1024];
  if (getpwnam_r("systemd-coredump", &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return -1;
  return static_cast<int64_t>(pw.pw_uid);
}

// 8-4-4-4-12 hex digits with dashes, as the report writer names folders.
bool IsReportName(const std::string& name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The reports folder of the data home, or of the probe data home: the only
// folders a record may send a report to.
bool ReportsFolderOfDataHome(const std::string& reports) {
  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  if (home[0] != '\0' && JoinReportPath(home, "crashreports") == reports) return true;
  ProbeDataHome(home, sizeof home, false);
  return home[0] != '\0' && JoinReportPath(home, "crashreports") == reports;
}

// True when the folder holds a crashrpt.xml that the writer finished.
bool CompleteDescriptorIn(const std::string& folder) {
  const std::string path = JoinReportPath(folder, "crashrpt.xml");
  if (path.empty()) return false;
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  std::string text(kDescriptorReadLimit, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  static const std::string kEnd = "</CrashRpt>";
  return text.size() >= kEnd.size() && text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

int WriteAllFd(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes "<reports>/<uuid>" with crashrpt.xml and backtrace.txt; 0 with the
// id, or -1 with a reason (nothing half-written is left).
int WriteReportFolder(const CrashWerRegistration& record, const CoredumpFields* entry, int sig,
                      std::string* id, std::string* reason) {
  COwnedFd reports(open(record.reportsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!reports.Valid()) {
    *reason = "the reports folder " + record.reportsFolder + " cannot be opened: " + ErrnoText(errno);
    return -1;
  }
  struct stat st;
  if (fstat(reports.Get(), &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022) != 0) {
    *reason = "the reports folder " + record.reportsFolder + " is not private to the service account";
    return -1;
  }
  char uuid[40];
  if (RandomUuidText(uuid, sizeof uuid) != 0) {
    *reason = "no report name could be made (no random bytes)";
    return -1;
  }
  const std::string folder = JoinReportPath(record.reportsFolder, uuid);
  if (folder.empty() || mkdirat(reports.Get(), uuid, 0700) != 0) {
    const int err = folder.empty() ? ENAMETOOLONG : errno;
    *reason = "the report folder " + folder + " could not be created: " + ErrnoText(err);
    return -1;
  }
  auto undo = [&](const std::string& why) {
    RemoveReportTree(folder, 0);
    *reason = why;
    return -1;
  };
  COwnedFd report(openat(reports.Get(), uuid, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!report.Valid() || fchmod(report.Get(), 0700) != 0) {
    return undo("the report folder " + folder + " could not be made private: " + ErrnoText(errno));
  }
  COwnedFd trace(openat(report.Get(), "backtrace.txt", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  int err = trace.Valid() ? WriteAllFd(trace.Get(), CoredumpBacktraceText(entry, sig)) : errno;
  if (err == 0 && fsync(trace.Get()) != 0) err = errno;
  if (err != 0) return undo("backtrace.txt could not be written in " + folder + ": " + ErrnoText(err));

  CrashDescriptorOrigin origin;
  origin.source = "SystemCoreHandler";
  origin.signalName = CrashSignalName(sig);
  origin.signalNumber = sig;
  origin.fileName = "backtrace.txt";
  origin.fileDescription = "Stack of the crashing thread, as the system's core handler recorded it";
  int64_t crashTime = entry ? CoredumpCrashTime(*entry) : 0;
  if (crashTime <= 0) crashTime = static_cast<int64_t>(time(nullptr));
  if (WriteCrashDescriptor(folder, uuid, record.programPath, "", std::to_string(record.pid), nullptr, crashTime,
                           &origin) != 0) {
    return undo("crashrpt.xml could not be written in " + folder);
  }
  fsync(report.Get());
  fsync(reports.Get());
  *id = uuid;
  return 0;
}

std::string Head(const std::string& program, int sig) {
  return "[crash] " + program + " ended on " + CrashSignalName(sig) + " without its own report: ";
}

}  // namespace

nv_hand_over_result_t HandOverEndedProcess(const nv_hand_over_job_t& job) {
  nv_hand_over_result_t out;
  const std::string onWhat = job.signal != 0 ? CrashSignalName(job.signal) : std::string("a signal");
  const std::string notWritten =
      "[crash] " + job.program + " ended on " + onWhat + " without its own report: no report written (";
  CrashWerRegistration record;
  std::string why;
  const int read = ReadCrashRegistration(job.recordPath, &record, &why);
  if (read == 1) {
    out.line = notWritten + "there is no crash registration " + job.recordPath + ")";
    return out;
  }
  if (read != 0) {
    out.line = notWritten + "the crash registration " + job.recordPath + " " + why + ")";
    return out;
  }
  if (RegisteredProcessRuns(record)) {
    out.line =
        notWritten + "the process " + std::to_string(record.pid) + " that the crash registration names still runs)";
    return out;
  }
  // The process is gone: whatever comes of it, its record has served.
  unlink(job.recordPath.c_str());
  // Each refusal names the field at fault: the reports folder, the report
  // folder's place, or the report folder's name.
  const std::string prepared = record.reportFolder.substr(record.reportFolder.find_last_of('/') + 1);
  if (!ReportsFolderOfDataHome(record.reportsFolder)) {
    out.line = notWritten + "the crash registration names a reports folder outside the data home, " +
               PrintableText(record.reportsFolder, 200) + ")";
    return out;
  }
  if (JoinReportPath(record.reportsFolder, prepared) != record.reportFolder) {
    out.line = notWritten + "the crash registration names a report folder outside its reports folder, " +
               PrintableText(record.reportFolder, 200) + ")";
    return out;
  }
  if (!IsReportName(prepared)) {
    out.line = notWritten + "the crash registration names a report folder whose name is not a report's, " +
               PrintableText(prepared, 80) + ")";
    return out;
  }
  if (CompleteDescriptorIn(record.reportFolder)) {
    out.line = "[crash] " + job.program + " ended on " + onWhat + " with its own report " + prepared +
               ": nothing handed over";
    return out;
  }

  CoredumpFields entry;
  bool found = false;
  std::string journalWhy;
  const int64_t coredumpUid = CoredumpUid();
  const int looked = FindJournalEntry(
      {std::string("MESSAGE_ID=") + kCoredumpMessageId, "COREDUMP_PID=" + std::to_string(record.pid)},
      {"MESSAGE_ID", "_SYSTEMD_UNIT", "_UID", "COREDUMP_PID", "COREDUMP_EXE", "COREDUMP_SIGNAL", "COREDUMP_TIMESTAMP",
       "MESSAGE"},
      kCoredumpMaxField, job.waitMs,
      [&](const JournalFields& fields) {
        if (!CoredumpEntryMatches(fields, record, coredumpUid, job.signal, nullptr)) return false;
        entry = fields;
        found = true;
        return true;
      },
      &journalWhy);
  int sig = job.signal != 0 ? job.signal : (found ? CoredumpSignal(entry) : 0);
  if (job.requireEntry && (!found || sig == 0)) {
    const std::string because =
        looked < 0 ? journalWhy : "the journal holds no core dump entry for it, so a crash cannot be told from a kill";
    out.line = "[crash] " + job.program + " (pid " + std::to_string(record.pid) +
               ") ended without removing its crash registration: no report written (" + because + ")";
    return out;
  }
  std::string id;
  if (WriteReportFolder(record, found ? &entry : nullptr, sig, &id, &why) != 0) {
    out.line = Head(job.program, sig) + "no report written (" + why + ")";
    return out;
  }
  out.claimed = true;
  out.reportId = id;
  out.reportFolder = JoinReportPath(record.reportsFolder, id);
  out.line = Head(job.program, sig) + "report " + id + " written from the system's record";
  if (!found) {
    out.line += looked < 0 ? " (without a stack: " + journalWhy + ")"
                           : " (without a stack: the system's core handler recorded none within " +
                                 std::to_string(job.waitMs / 1000) + " s)";
  }
  return out;
}

nv_hand_over_result_t HandOverServiceExit(const std::string& program, const std::string& serviceResult,
                                          const std::string& exitCode, const std::string& exitStatus) {
  const nv_service_exit_t exit = JudgeServiceExit(serviceResult, exitCode, exitStatus);
  if (!exit.crash) {
    nv_hand_over_result_t out;
    out.line = "[crash] " + program + " ended without a crash (" + exit.summary + "): nothing handed over";
    return out;
  }
  nv_hand_over_job_t job;
  job.program = program;
  job.recordPath = CrashRegistrationPath(InstanceRunFolder(), program);
  job.signal = exit.signal;
  return HandOverEndedProcess(job);
}

nv_hand_over_result_t HandOverLeftBehindRecord(const std::string& program) {
  nv_hand_over_job_t job;
  job.program = program;
  // The run folder this process registered in, as the left record's run did.
  job.recordPath = LeftCrashRegistrationPath(CrashRunFolder().empty() ? InstanceRunFolder() : CrashRunFolder(), program);
  job.waitMs = 0;  // the crash lies in the past: its entry is there or never comes
  job.requireEntry = true;
  struct stat st;
  if (lstat(job.recordPath.c_str(), &st) != 0) return nv_hand_over_result_t();
  nv_hand_over_result_t out = HandOverEndedProcess(job);
  unlink(job.recordPath.c_str());
  return out;
}
