// Swapping the program and asking for the restart.
#include "probes/agent/self_update.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/owned_fd.h"
#include "platform/process/child_process.h"
#include "service/log/log.h"
#include "service/process/process_helpers.h"

namespace {

constexpr const char* kServiceUnit = "NorvaneMonitorService.service";
constexpr int kRestartWaitMs = 10000;

bool ReadElfHeader(const char* path, unsigned char out[EI_NIDENT + 4]) {
  COwnedFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  return read(fd.Get(), out, EI_NIDENT + 4) == EI_NIDENT + 4;
}

// The log (echoed to the console in console mode).
void PrintLine(const char* text) { LogPrintf("%s", text); }

bool ServiceMode() {
  const char* notify = getenv("NOTIFY_SOCKET");
  return notify && *notify;
}

void AskForRestart() {
  const char* systemctl = getenv("NORVANE_SYSTEMCTL");
  CChildProcess child;
  int in = -1;
  const std::vector<std::string> argv = {systemctl && *systemctl ? systemctl : "systemctl", "restart", "--no-block",
                                         kServiceUnit};
  const int rc = child.Start(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, &in);
  if (rc != 0) {
    LogPrintf("[update] the restart could not be asked for: %s could not be started (%s)\n", argv[0].c_str(),
              strerror(rc));
    return;
  }
  if (in >= 0) close(in);
  if (!child.WaitExit(kRestartWaitMs))
    LogPrintf("[update] %s did not end within 10 s\n", argv[0].c_str());
  else if (child.ExitCode() != 0)
    LogPrintf("[update] %s ended with %d: the service may have to be started by hand\n", argv[0].c_str(),
              child.ExitCode());
}

}  // namespace

bool IsNativeExecutable(const std::string& path) {
  unsigned char staged[EI_NIDENT + 4], own[EI_NIDENT + 4];
  if (!ReadElfHeader(path.c_str(), staged) || !ReadElfHeader("/proc/self/exe", own)) return false;
  if (memcmp(staged, ELFMAG, SELFMAG) != 0) return false;
  // Class, data encoding, type (an executable or a position-independent one)
  // and machine as this program's.
  if (staged[EI_CLASS] != own[EI_CLASS] || staged[EI_DATA] != own[EI_DATA]) return false;
  if (memcmp(staged + EI_NIDENT + 2, own + EI_NIDENT + 2, 2) != 0) return false;
  uint16_t type = 0;
  memcpy(&type, staged + EI_NIDENT, 2);
  return type == ET_EXEC || type == ET_DYN;
}

void DeleteOldExecutable() {
  char own[kModulePathSize];
  if (ModulePath(own) != 0) return;
  const std::string old = std::string(own) + ".old";
  if (unlink(old.c_str()) == 0) LogPrintf("[update] %s left by the previous update was deleted\n", old.c_str());
}

int ApplyStagedUpdate(const std::string& stagedPath) {
  char own[kModulePathSize];
  if (ModulePath(own) != 0 || own[0] == 0) {
    PrintLine("[update] apply failed: this program's own path could not be read\n");
    return 1;
  }
  const std::string path = own;
  const std::string old = path + ".old";
  if (chmod(stagedPath.c_str(), 0755) != 0 || !IsNativeExecutable(stagedPath)) {
    PrintLine("[update] apply failed: the staged file is not a program for this machine\n");
    return 1;
  }
  unlink(old.c_str());
  char line[256];
  if (rename(path.c_str(), old.c_str()) != 0) {
    snprintf(line, sizeof line, "[update] apply failed: cannot rename running exe (err %lu)\n",
             static_cast<unsigned long>(errno));
    PrintLine(line);
    return 1;
  }
  if (rename(stagedPath.c_str(), path.c_str()) != 0) {
    snprintf(line, sizeof line, "[update] apply failed: cannot move staged file into place (err %lu); rolling back\n",
             static_cast<unsigned long>(errno));
    PrintLine(line);
    rename(old.c_str(), path.c_str());
    return 1;
  }
  if (ServiceMode()) {
    AskForRestart();
    PrintLine("[update] executable swapped; exiting for restart\n");
  } else {
    PrintLine("[update] executable swapped; start it again to run the new version\n");
  }
  return 0;
}
