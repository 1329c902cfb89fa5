// The backend without a service manager: the service is a "norvand
// -console" child started from the caller's own folder in a session of its
// own, stopped through its console stop object, found again by other
// processes through the console-run record in the run folder, and running
// once its serving mark says that its start-up is done.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/host/service_manager.h"
#include "platform/process/console_stop_object.h"
#include "platform/process/exit_codes.h"

extern char** environ;

namespace {

std::string RecordPath(const std::string& runFolder) { return runFolder + "/console-run"; }

bool WriteRecord(const std::string& runFolder, const nv_console_run_t& run) {
  const std::string path = RecordPath(runFolder);
  const std::string tmp = path + ".tmp";
  char line[128];
  const int n = snprintf(line, sizeof line, "pid=%ld start=%llu stop=%d\n", run.pid, run.startTime,
                         run.stopSent ? 1 : 0);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, line, static_cast<size_t>(n)) == n;
  close(fd);
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// The recorded run while its process still lives with the recorded start
// time; false for no record, a stale one or a reused process id.
bool LiveRun(const std::string& runFolder, nv_console_run_t* run) {
  return ReadConsoleRunRecord(runFolder, run) && run->pid > 0 && run->startTime != 0 &&
         ProcessStartTime(run->pid) == run->startTime;
}

class CConsoleServiceManager : public IServiceManager {
 public:
  CConsoleServiceManager(const std::string& programFolder, const std::string& runFolder, const std::string& dataHome)
      : programFolder_(programFolder), runFolder_(runFolder), dataHome_(dataHome) {}

  int Start(nv_service_error_t* error) override {
    ReapChild();
    nv_console_run_t run;
    if (ConsoleStopObjectExists(runFolder_) || LiveRun(runFolder_, &run))
      return Fail(error, kServiceErrorAlreadyRunning, "");
    const std::string program = programFolder_ + "/norvand";
    struct stat st;
    if (stat(program.c_str(), &st) != 0) return Fail(error, static_cast<uint32_t>(errno), strerror(errno));
    // Started as root: only a program file nobody else can replace.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return Fail(error, EPERM, "norvand in " + programFolder_ + " is writable by other accounts, so it was not started");
    // The record goes in the run folder, which the run itself would make.
    const size_t slash = runFolder_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) mkdir(runFolder_.substr(0, slash).c_str(), 0755);
    if (mkdir(runFolder_.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail(error, static_cast<uint32_t>(errno), strerror(errno));

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: the run outlives the caller and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    char consoleWord[] = "-console";
    char* argv[] = {const_cast<char*>(program.c_str()), consoleWord, nullptr};
    // The last run's record has said what it had to: a record from a run
    // that ended in this same second must not explain the new one.
    if (!dataHome_.empty()) unlink((dataHome_ + "/last-exit").c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Fail(error, static_cast<uint32_t>(rc), strerror(rc));
    child_ = pid;
    childEnded_ = false;
    spawnedAt_ = static_cast<int64_t>(time(nullptr));
    run = nv_console_run_t();
    run.pid = pid;
    run.startTime = ProcessStartTime(pid);
    if (!WriteRecord(runFolder_, run))
      return Fail(error, static_cast<uint32_t>(errno ? errno : EIO), "the console-run record could not be written");
    return 0;
  }

  int Stop(nv_service_error_t* error) override {
    if (SignalConsoleStopObject(runFolder_) != 0) return Fail(error, kServiceErrorNotActive, "");
    nv_console_run_t run;
    if (LiveRun(runFolder_, &run)) {
      run.stopSent = true;
      WriteRecord(runFolder_, run);
    }
    return 0;
  }

  int Query(nv_service_state_t* state, nv_service_error_t*) override {
    ReapChild();
    *state = nv_service_state_t();
    nv_console_run_t run;
    const bool live = LiveRun(runFolder_, &run);
    if (live) state->pid = static_cast<uint32_t>(run.pid);
    // Running only once the run says its start-up is done (its serving
    // mark); before that its stop object already takes a stop.
    if (ConsoleStopObjectExists(runFolder_))
      state->state = live && run.stopSent             ? kServiceStopPending
                     : ConsoleRunServingPid(runFolder_) != 0 ? kServiceRunning
                                                            : kServiceStartPending;
    else if (live)
      state->state = run.stopSent ? kServiceStopPending : kServiceStartPending;
    else
      state->state = kServiceStopped;
    if (state->state == kServiceStopped) ExitPair(state);
    return 0;
  }

  int StartType() override { return -1; }

  // Without a service manager every start is on demand: that start type
  // is in place already, automatic start cannot be had.
  int SetStartType(int type, nv_service_error_t* error) override {
    if (type == kServiceDemandStart) return 0;
    return Fail(error, 1, "no service manager to start it at boot");
  }

  bool CanStartAtBoot() override { return false; }

  int Kill(nv_service_error_t* error) override {
    nv_console_run_t run;
    if (!LiveRun(runFolder_, &run)) return Fail(error, ESRCH, "no console run of the service is recorded");
    if (kill(static_cast<pid_t>(run.pid), SIGKILL) != 0) return Fail(error, static_cast<uint32_t>(errno), strerror(errno));
    return 0;
  }

 private:
  static int Fail(nv_service_error_t* error, uint32_t code, const std::string& text) {
    error->code = code;
    error->text = text;
    return 1;
  }

  // A child of this process is reaped as soon as it ended, so that it is
  // not taken for a live run; its status is kept.
  void ReapChild() {
    int st = 0;
    if (child_ > 0 && waitpid(child_, &st, WNOHANG) == child_) {
      child_ = -1;
      childEnded_ = true;
      childStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
      childSignal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
  }

  // The last-exit record written since the run was started (by this
  // process, or as the console-run record's time says), else the reaped
  // child's own status: 0 a stop, 1 "could not start".
  void ExitPair(nv_service_state_t* state) const {
    int64_t since = spawnedAt_;
    struct stat st;
    if (since == 0 && stat((runFolder_ + "/console-run").c_str(), &st) == 0)
      since = static_cast<int64_t>(st.st_mtim.tv_sec);
    nv_last_exit_t rec;
    if (since != 0 && !dataHome_.empty() && ReadLastExitRecord(dataHome_.c_str(), &rec) == 0 &&
        rec.writtenAt >= since) {
      state->win32ExitCode = rec.win32;
      state->serviceSpecificExitCode = rec.specific;
      return;
    }
    if (!childEnded_) return;
    if (childSignal_ != 0) {
      const char* name = sigabbrev_np(childSignal_);
      state->exitSignal = name ? std::string("SIG") + name : "signal " + std::to_string(childSignal_);
    }
    state->win32ExitCode = static_cast<uint32_t>(childStatus_);
  }

  std::string programFolder_, runFolder_, dataHome_;
  pid_t child_ = -1;
  bool childEnded_ = false;
  int childStatus_ = 0, childSignal_ = 0;
  int64_t spawnedAt_ = 0;
};

}  // namespace

bool ReadConsoleRunRecord(const std::string& runFolder, nv_console_run_t* run) {
  std::ifstream in(RecordPath(runFolder));
  std::string line;
  if (!std::getline(in, line)) return false;
  long pid = 0;
  unsigned long long start = 0;
  int stop = 0;
  if (sscanf(line.c_str(), "pid=%ld start=%llu stop=%d", &pid, &start, &stop) != 3 || pid <= 0) return false;
  run->pid = pid;
  run->startTime = start;
  run->stopSent = stop != 0;
  return true;
}

unsigned long long ProcessStartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: fields count from the
  // last ')'. After it: state (3), ..., start time (22).
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return 0;  // ended, only not yet reaped
  std::string f;
  for (int i = 4; i < 22 && fields >> f; ++i) {
  }
  unsigned long long start = 0;
  if (!(fields >> start)) return 0;
  return start;
}

std::unique_ptr<IServiceManager> MakeConsoleServiceManager(const std::string& programFolder,
                                                           const std::string& runFolder, const std::string& dataHome) {
  return std::make_unique<CConsoleServiceManager>(programFolder, runFolder, dataHome);
}
