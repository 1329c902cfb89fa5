// Exit-code table and last-exit record. The record is written with plain
// system calls so that the forced stop can use it from any thread.
#include "platform/process/exit_codes.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

struct Row {
  uint32_t win32;
  uint32_t specific;
  int status;
};

// Statuses stay below 64 and away from 126..255 (shell and signal meanings).
constexpr Row kTable[] = {
    {0, 0, 0},
    {kExitFileNotFound, 0, 10},
    {kExitDatabaseNotConfirmed, 0, 11},
    {kExitDatabaseUnreachable, 0, 12},
    {kExitServiceSpecific, kExitCertificateUnusable, 13},
    {kExitServiceSpecific, kExitStopOverrun, 14},
    {kExitServiceSpecific, kExitWebServerFailed, 17},
};
constexpr int kOtherReadError = 15;   // any other Win32 code (a read error of norvand.cnf)
constexpr int kOtherSpecific = 16;    // an unknown service-specific code

std::mutex g_lock;
char g_folder[1024];

}  // namespace

int ExitStatusFor(uint32_t win32Code, uint32_t serviceSpecificCode) {
  for (const Row& r : kTable)
    if (r.win32 == win32Code && r.specific == serviceSpecificCode) return r.status;
  if (serviceSpecificCode != 0) return kOtherSpecific;
  return kOtherReadError;
}

void ExitRecordSetFolder(const char* folder) {
  std::lock_guard<std::mutex> g(g_lock);
  snprintf(g_folder, sizeof g_folder, "%s", folder ? folder : "");
}

int WriteLastExitRecord(uint32_t win32Code, uint32_t serviceSpecificCode) {
  char folder[sizeof g_folder];
  {
    std::lock_guard<std::mutex> g(g_lock);
    memcpy(folder, g_folder, sizeof folder);
  }
  if (!folder[0]) return -1;
  char path[1100], tmp[1110], line[128];
  snprintf(path, sizeof path, "%s/last-exit", folder);
  snprintf(tmp, sizeof tmp, "%s/last-exit.tmp", folder);
  int n = snprintf(line, sizeof line, "win32=%u service_specific=0x%08X status=%d\n", win32Code,
                   serviceSpecificCode, ExitStatusFor(win32Code, serviceSpecificCode));
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = write(fd, line, static_cast<size_t>(n)) == n && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp, path) != 0) {
    unlink(tmp);
    return -1;
  }
  return 0;
}

int ReadLastExitRecord(const char* folder, nv_last_exit_t* out) {
  char path[1100];
  snprintf(path, sizeof path, "%s/last-exit", folder);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  char line[129];
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, line, sizeof line - 1) : -1;
  close(fd);
  if (n <= 0) return -1;
  line[n] = '\0';
  unsigned win32 = 0, specific = 0;
  int status = -1, used = 0;
  if (sscanf(line, "win32=%10u service_specific=0x%8X status=%3d\n%n", &win32, &specific, &status, &used) != 3 ||
      used != n || line[n - 1] != '\n' || status != ExitStatusFor(win32, specific))
    return -1;
  out->win32 = win32;
  out->specific = specific;
  out->status = status;
  out->writtenAt = static_cast<int64_t>(st.st_mtim.tv_sec);
  return 0;
}

bool ExitPairFor(int status, uint32_t* win32Code, uint32_t* serviceSpecificCode) {
  for (const Row& r : kTable)
    if (r.status == status) {
      *win32Code = r.win32;
      *serviceSpecificCode = r.specific;
      return true;
    }
  return false;
}

void ExitProcessWithCodes(uint32_t win32Code, uint32_t serviceSpecificCode) {
  WriteLastExitRecord(win32Code, serviceSpecificCode);
  _exit(ExitStatusFor(win32Code, serviceSpecificCode));
}
