// The crash-report set-up, the notice and the removal at process end.
#include "service/crash/crash_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include "platform/files/data_home_folder.h"
#include "platform/process/fatal_signal.h"
#include "platform/process/lock_file.h"
#include "service/crash/crash_guard.h"
#include "service/crash/crash_registration.h"
#include "service/crash/crash_report_writer.h"
#include "service/crash/crash_upkeep.h"
#include "service/config/config_peek.h"
#include "service/datahome/data_home.h"

namespace {

constexpr size_t kMaxReportsPath = 421;
constexpr size_t kMaxNotice = 1399;
constexpr const char* kMaintenanceLockName = "NorvaneCrashMaint-9c2f1e7a-4b60-4d9e-9a11-7d3c5b8e2f04.lock";

char g_reports[kMaxReportsPath + 1];
char g_notice[kMaxNotice + 1];
std::string g_registrationProgram;  // "" while no registration record is written
std::string g_runFolder;            // the run folder of the base folder, once set up

std::string StripTrailingSeparators(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

void StoreNotice(const std::string& text) {
  if (text.size() > kMaxNotice) return;
  memcpy(g_notice, text.c_str(), text.size() + 1);
}

// The program's own path, "" when it cannot be read.
std::string OwnProgramPath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

// Leaves the record for the helper that hands over crashes this process
// cannot report itself. Only the product's two programs register: their
// records have fixed names that the service unit and the panel look for.
void WriteRegistration() {
  const std::string program = OwnProgramPath();
  const std::string name = program.substr(program.find_last_of('/') + 1);
  if (name != "norvand" && name != "norvangui") return;
  CrashWerRegistration record;
  record.pid = static_cast<uint32_t>(getpid());
  record.startTime = ProcessStartTime(record.pid);
  record.programPath = program;
  record.reportsFolder = g_reports;
  record.reportFolder = CrashReportFolderPath();
  std::string reason;
  // The panel runs under no service manager: what its last run left behind
  // is handed over at its next start, so it is kept aside until then.
  const int written =
      record.startTime == 0 ? -1 : WriteCrashRegistration(g_runFolder, name, record, name == "norvangui", &reason);
  if (written < 0) {
    printf("crashrpt: no crash registration for the crash helper: %s - continuing\n",
           reason.empty() ? "the process start time cannot be read" : reason.c_str());
    fflush(stdout);
  }
  if (written == 0) g_registrationProgram = name;
}

void RemoveRegistration() {
  if (g_registrationProgram.empty()) return;
  const std::string path = CrashRegistrationPath(g_runFolder, g_registrationProgram);
  CrashWerRegistration record;
  // Another run of the same program may have replaced it since.
  if (ReadCrashRegistration(path, &record, nullptr) == 0 && record.pid == static_cast<uint32_t>(getpid())) {
    unlink(path.c_str());
  }
  g_registrationProgram.clear();
}

}  // namespace

std::string InstanceBaseFolder(bool create) {
  char mode[32];
  char folder[kDataHomeMax + 1];
  if (ConfigPeekValue("mode", mode, sizeof mode) == 1 && strcasecmp(mode, "probe") == 0)
    ProbeDataHome(folder, sizeof folder, create);
  else if (create)
    EnsureDataHome(folder);
  else if (!DataHomeGet(folder, sizeof folder)[0])
    snprintf(folder, sizeof folder, "Monitor");
  return folder;
}

std::string InstanceRunFolder() { return RunFolderOf(StripTrailingSeparators(InstanceBaseFolder(false))); }

const char* CrashReportModeText(int mode) {
  switch (mode) {
    case kCrashModeService: return "service mode";
    case kCrashModeDialog: return "dialog mode";
    case kCrashModeStoreOnly: return "store-only mode";
    default: return "unknown mode";
  }
}

int RestrictReportsFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    if (fchmod(fd, 0700) != 0) err = errno;
    close(fd);
  }
  if (err == 0) return 0;
  printf("crashrpt: could not tighten permissions on %s (error %d: %s) - continuing\n", folder.c_str(), err,
         strerror(err));
  fflush(stdout);
  return -1;
}

int InstallCrashReporting(int mode, const std::string& baseFolder) {
  const std::string base = StripTrailingSeparators(baseFolder);
  const std::string reports = base + "/crashreports";
  if (base.empty() || reports.size() > kMaxReportsPath) {
    printf("crashrpt install skipped: cannot build the reports path under %s\n", baseFolder.c_str());
    fflush(stdout);
    return -1;
  }
  memcpy(g_reports, reports.c_str(), reports.size() + 1);
  g_runFolder = RunFolderOf(base);

  // Only tried: a control panel tidying the folder right now keeps it.
  CLockFile maintenance;
  const bool held = maintenance.TryLock((base + "/" + kMaintenanceLockName).c_str()) == 1;
  if (held) MigrateLegacyReports(base);
  if (mkdir(reports.c_str(), 0700) != 0 && errno != EEXIST) {
    printf("crashrpt: could not create %s (%s) - continuing\n", reports.c_str(), strerror(errno));
    fflush(stdout);
  }
  RestrictReportsFolder(reports);
  mkdir((reports + "/wer").c_str(), 0700);
  if (held) {
    AdoptWerDumps(reports);
    VetReportFolders(reports);
    ReapOldReportGroups(reports);
    maintenance.Unlock();
  }

  std::string notice = std::string("[crashrpt] ") + CrashReportModeText(mode) + ": reports are stored in " +
                       reports + " -- store-only: this build never uploads crash reports";
  if (!held) notice += "; the folder upkeep was skipped (another process holds the maintenance lock)";
  StoreNotice(notice);
  printf("%s\n", g_notice);
  fflush(stdout);

  const char* reason = "no report name could be made (no random bytes)";
  if (PrepareCrashReportWriter(reports) == 0 && InstallFatalSignalHandler(WriteCrashReport, &reason) == 0) {
    SetCrashGuardActive(true);
    AltSignalStackEnter();
    SetCrashGuardThreadCount(1);
    WriteRegistration();
    return 0;
  }
  printf("crashrpt install failed: %s (reports dir %s)\n", reason, reports.c_str());
  fflush(stdout);
  const std::string marked = std::string(g_notice) + " -- NOT ACTIVE: crInstall failed: " + reason;
  if (marked.size() < kMaxNotice + 1) StoreNotice(marked);
  return -1;
}

void RemoveCrashReporting() {
  if (!CrashGuardActive()) return;
  SetCrashGuardActive(false);
  RemoveFatalSignalHandler();
  RemoveRegistration();
}

int GetCrashReportNotice(char* buf, size_t size) {
  const size_t len = strlen(g_notice);
  if (len == 0) return 0;
  if (!buf || len + 1 > size) return -1;
  memcpy(buf, g_notice, len + 1);
  return static_cast<int>(len);
}

const char* CrashReportsFolder() { return g_reports; }

const std::string& CrashRunFolder() { return g_runFolder; }
