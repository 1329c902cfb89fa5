// The process log writer. Every operation takes the one log lock, so lines
// from different threads never interleave; each line is flushed before the
// next begins.
#include "service/log/log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr int64_t kDefaultCap = 20971520;
constexpr size_t kTextMax = 1600;

struct LogState {
  std::mutex lock;
  FILE* file = nullptr;
  std::string path;
  int64_t cap = kDefaultCap;
  bool echo = false;
  bool redirected = false;
  int64_t retryAt = 0;
  bool warned = false;
  LogClockFn clock = nullptr;
  LogRenameFn rename = nullptr;
};

LogState& State() {
  static LogState* s = new LogState();  // never destroyed: threads may log during exit
  return *s;
}

int64_t Now(const LogState& s) { return s.clock ? s.clock() : static_cast<int64_t>(time(nullptr)); }

void Stamp(const LogState& s, char* out, size_t n) {
  time_t t = static_cast<time_t>(Now(s));
  struct tm lt;
  localtime_r(&t, &lt);
  strftime(out, n, "%Y-%m-%d %H:%M:%S", &lt);
}

const char* StreamPath(const char* path) { return strcmp(path, "NUL") == 0 ? "/dev/null" : path; }

void RebufferStdStreams() {
  static char outBuf[4096];
  setvbuf(stdout, outBuf, _IOLBF, sizeof outBuf);
  setvbuf(stderr, nullptr, _IONBF, 0);
}

// The size check after each line; the lock is held.
void RollOver(LogState& s) {
  if (!s.file || s.cap <= 0) return;
  long pos = ftell(s.file);
  if (fseek(s.file, 0, SEEK_END) != 0) return;
  long end = ftell(s.file);
  fseek(s.file, pos, SEEK_SET);
  if (end < s.cap) return;
  int64_t now = Now(s);
  if (now < s.retryAt) return;

  fclose(s.file);
  s.file = nullptr;
  if (s.redirected) {
    fflush(stdout);
    fflush(stderr);
    ReopenStdStream("NUL", stdout);
    ReopenStdStream("NUL", stderr);
  }
  std::string prev = s.path + ".1";
  remove(prev.c_str());
  int renamed = s.rename ? s.rename(s.path.c_str(), prev.c_str()) : ::rename(s.path.c_str(), prev.c_str());
  s.file = fopen(s.path.c_str(), "ae");  // close-on-exec, as LogOpen opens it
  if (s.redirected) {
    ReopenStdStream(s.path.c_str(), stdout);
    ReopenStdStream(s.path.c_str(), stderr);
    RebufferStdStreams();
  }
  if (!s.file) return;
  char stamp[32];
  Stamp(s, stamp, sizeof stamp);
  if (renamed == 0) {
    fprintf(s.file, "%s  [log] rolled over (previous generation at %s)\n", stamp, prev.c_str());
    s.warned = false;
    s.retryAt = 0;
  } else {
    s.retryAt = now + 60;
    if (!s.warned) {
      fprintf(s.file,
              "%s  [log] could not roll over to %s (another program may hold the log open): the log "
              "grows past its cap until the roll succeeds (tried again every minute)\n",
              stamp, prev.c_str());
      s.warned = true;
    }
  }
  fflush(s.file);
}

}  // namespace

int LogOpen(const char* path, int echo, int64_t capBytes) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.file) {
    fclose(s.file);
    s.file = nullptr;
  }
  s.path = path ? path : "";
  s.echo = echo != 0;
  s.cap = capBytes <= 0 ? kDefaultCap : capBytes;
  s.retryAt = 0;
  s.warned = false;
  if (s.path.empty()) return -1;
  s.file = fopen(s.path.c_str(), "ae");
  return s.file ? 0 : -1;
}

void LogClose() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.file) fclose(s.file);
  s.file = nullptr;
}

void LogPrintf(const char* format, ...) {
  char text[kTextMax];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) text[0] = 0;
  size_t len = strlen(text);
  const char* nl = (len > 0 && text[len - 1] == '\n') ? "" : "\n";

  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.file) {
    char stamp[32];
    Stamp(s, stamp, sizeof stamp);
    fprintf(s.file, "%s  %s%s", stamp, text, nl);
    fflush(s.file);
    if (s.echo && !s.redirected) {
      fprintf(stdout, "%s%s", text, nl);
      fflush(stdout);
    }
    RollOver(s);
  } else {
    fprintf(stdout, "%s%s", text, nl);
    fflush(stdout);
  }
}

void LogRedirectStdStreams() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.path.empty()) return;
  fflush(stdout);
  fflush(stderr);
  if (freopen(s.path.c_str(), "a", stdout) == nullptr) return;
  if (freopen(s.path.c_str(), "a", stderr) == nullptr) return;
  RebufferStdStreams();
  s.redirected = true;
}

void ReopenStdStream(const char* path, FILE* stream) {
  const bool nul = strcmp(path, "NUL") == 0;
  if (freopen(StreamPath(path), nul ? "w" : "a", stream) == nullptr && !nul) {
    if (freopen("/dev/null", "w", stream) == nullptr) {
      // nothing left to fall back to; the stream stays closed
    }
  }
}

void LogSetTestHooks(LogClockFn clock, LogRenameFn rename) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.clock = clock;
  s.rename = rename;
}
