// Async-signal-safe crash report writing over buffers prepared at set-up.
#include "service/crash/crash_report_writer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "platform/process/fatal_signal.h"
#include "platform/host/random_uuid.h"
#include "service/crash/crash_descriptor.h"

namespace {

char g_folder[512];  // <reports>/<uuid>
char g_descriptor[560];
char g_backtrace[560];
char g_head[4096];  // the descriptor up to the crash time
size_t g_headLen = 0;

// A fixed-size text under construction; silently truncates.
struct nv_sigbuf_t {
  char data[2048];
  size_t len = 0;
  void Add(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void AddUnsigned(uint64_t v, int base, int minDigits) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v % static_cast<uint64_t>(base)];
      v /= static_cast<uint64_t>(base);
    } while (v && n < 24);
    while (n < minDigits && n < 24) tmp[n++] = '0';
    while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
  }
};

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// UTC "YYYY-MM-DDTHH:MM:SSZ" without the C library's time functions.
void AddUtcTime(nv_sigbuf_t& b, int64_t t) {
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  b.AddUnsigned(static_cast<uint64_t>(year), 10, 4);
  b.Add("-");
  b.AddUnsigned(static_cast<uint64_t>(month), 10, 2);
  b.Add("-");
  b.AddUnsigned(static_cast<uint64_t>(day), 10, 2);
  b.Add("T");
  b.AddUnsigned(static_cast<uint64_t>(secs / 3600), 10, 2);
  b.Add(":");
  b.AddUnsigned(static_cast<uint64_t>(secs / 60 % 60), 10, 2);
  b.Add(":");
  b.AddUnsigned(static_cast<uint64_t>(secs % 60), 10, 2);
  b.Add("Z");
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

bool CopyText(char* dst, size_t size, const std::string& src) {
  if (src.size() + 1 > size) return false;
  memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

}  // namespace

int PrepareCrashReportWriter(const std::string& reportsFolder) {
  g_folder[0] = '\0';
  char guid[64];
  if (RandomUuidText(guid, sizeof guid) != 0) return -1;
  const std::string folder = JoinReportPath(reportsFolder, guid);
  if (folder.empty() || !CopyText(g_folder, sizeof g_folder, folder) ||
      !CopyText(g_descriptor, sizeof g_descriptor, folder + "/crashrpt.xml") ||
      !CopyText(g_backtrace, sizeof g_backtrace, folder + "/backtrace.txt")) {
    g_folder[0] = '\0';
    return -1;
  }
  std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CrashRpt version=\"1402\">\n";
  head += "  <CrashGUID>" + XmlEscapeText(guid) + "</CrashGUID>\n";
  head += "  <AppName>Norvane Monitor</AppName>\n  <AppVersion>1.2</AppVersion>\n";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) head += "  <ImageName>" + XmlEscapeText(std::string(exe, static_cast<size_t>(n))) + "</ImageName>\n";
  struct utsname uts;
  if (uname(&uts) == 0) {
    head += "  <OperatingSystem>" + XmlEscapeText(std::string("Linux ") + uts.release + " " + uts.machine) +
            "</OperatingSystem>\n";
  }
  if (!CopyText(g_head, sizeof g_head, head)) return -1;
  g_headLen = head.size();
  return 0;
}

const char* CrashReportFolderPath() { return g_folder; }

void WriteCrashReport(int sig, const void* faultAddress) {
  if (g_folder[0] == '\0') return;
  if (mkdir(g_folder, 0700) != 0) return;
  nv_sigbuf_t b;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec > 0) {
    b.Add("  <SystemTimeUTC>");
    AddUtcTime(b, now.tv_sec);
    b.Add("</SystemTimeUTC>\n");
  }
  const uint64_t address = reinterpret_cast<uintptr_t>(faultAddress);
  if (address != 0) {
    b.Add("  <ExceptionAddress>0x");
    b.AddUnsigned(address, 16, 1);
    b.Add("</ExceptionAddress>\n");
  }
  b.Add("  <ExceptionType>0</ExceptionType>\n  <ExceptionCode>");
  b.AddUnsigned(static_cast<uint64_t>(sig), 10, 1);
  b.Add("</ExceptionCode>\n  <CustomProps>\n    <Prop name=\"Signal\" value=\"");
  b.Add(SignalName(sig));
  b.Add("\"/>\n    <Prop name=\"Pid\" value=\"");
  b.AddUnsigned(static_cast<uint64_t>(getpid()), 10, 1);
  b.Add("\"/>\n  </CustomProps>\n  <FileList>\n"
        "    <FileItem name=\"crashrpt.xml\" description=\"Crash description\"/>\n"
        "    <FileItem name=\"backtrace.txt\" description=\"Stack of the crashing thread\"/>\n"
        "  </FileList>\n</CrashRpt>\n");

  int fd = open(g_descriptor, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    WriteAll(fd, g_head, g_headLen);
    WriteAll(fd, b.data, b.len);
    fsync(fd);
    close(fd);
  }
  fd = open(g_backtrace, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    nv_sigbuf_t line;
    line.Add(SignalName(sig));
    line.Add(" (");
    line.AddUnsigned(static_cast<uint64_t>(sig), 10, 1);
    line.Add(")");
    if (address != 0) {
      line.Add(" at 0x");
      line.AddUnsigned(address, 16, 1);
    }
    line.Add("\n");
    WriteAll(fd, line.data, line.len);
    WriteBacktraceFd(fd);
    fsync(fd);
    close(fd);
  }
  nv_sigbuf_t note;
  note.Add("[crashrpt] ERROR: fatal ");
  note.Add(SignalName(sig));
  note.Add(": report stored in ");
  note.Add(g_folder);
  note.Add("\n");
  WriteAll(STDERR_FILENO, note.data, note.len);
}
