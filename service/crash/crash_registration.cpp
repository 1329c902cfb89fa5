// Encoding, decoding, writing and reading of the crash registration record.
#include "service/crash/crash_registration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/owned_fd.h"

namespace {

void PutU16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t GetLe(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

std::string Hex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// A full path without NUL bytes, within the layout's length.
bool UsablePath(const std::string& text) {
  return !text.empty() && text[0] == '/' && text.size() <= kCrashRegistrationMaxText &&
         text.find('\0') == std::string::npos;
}

std::string ErrnoText(int err) { return std::string(strerror(err)) + " (error " + std::to_string(err) + ")"; }

// Reads /proc/<pid>/stat (a few hundred bytes; 4 KiB is far more than it holds).
std::string ReadStat(uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return std::string();
  std::string text(4096, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

std::string EncodeCrashRegistration(const CrashWerRegistration& r) {
  for (const std::string* t : {&r.programPath, &r.reportsFolder, &r.reportFolder}) {
    if (t->size() > kCrashRegistrationMaxText) return std::string();
  }
  std::string out;
  PutU32(&out, r.magic);
  PutU32(&out, r.layout);
  PutU32(&out, r.kit);
  PutU32(&out, r.reserved);
  PutU32(&out, r.pid);
  PutU64(&out, r.startTime);
  for (const std::string* t : {&r.programPath, &r.reportsFolder, &r.reportFolder}) {
    PutU16(&out, static_cast<uint32_t>(t->size()));
    out += *t;
  }
  return out;
}

int DecodeCrashRegistration(const std::string& b, CrashWerRegistration* out, std::string* reason) {
  auto fail = [&](const std::string& why) {
    if (reason) *reason = why;
    return -1;
  };
  if (b.size() < kCrashRegistrationHeader + 6) {
    return fail("is " + std::to_string(b.size()) + " bytes long, shorter than a record");
  }
  if (b.size() > kCrashRegistrationMaxSize) return fail("is longer than a record can be");
  CrashWerRegistration r;
  r.magic = static_cast<uint32_t>(GetLe(b, 0, 4));
  r.layout = static_cast<uint32_t>(GetLe(b, 4, 4));
  r.kit = static_cast<uint32_t>(GetLe(b, 8, 4));
  r.reserved = static_cast<uint32_t>(GetLe(b, 12, 4));
  r.pid = static_cast<uint32_t>(GetLe(b, 16, 4));
  r.startTime = GetLe(b, 20, 8);
  if (r.magic != kCrashRegistrationMagic) return fail("has the magic " + Hex32(r.magic) + ", not 'QVWR'");
  if (r.layout != kCrashRegistrationLayout) {
    return fail("has layout " + std::to_string(r.layout) + ", not " + std::to_string(kCrashRegistrationLayout));
  }
  if (r.kit != kCrashRegistrationKit) {
    return fail("was written by crash kit " + std::to_string(r.kit) + ", not " +
                std::to_string(kCrashRegistrationKit));
  }
  if (r.reserved != 0) return fail("has a reserved word that is not 0");
  if (r.pid == 0 || r.pid > 0x3fffffff) return fail("names no usable process id");
  size_t at = kCrashRegistrationHeader;
  std::string* texts[] = {&r.programPath, &r.reportsFolder, &r.reportFolder};
  for (std::string* t : texts) {
    if (at + 2 > b.size()) return fail("ends inside its texts");
    const size_t len = static_cast<size_t>(GetLe(b, at, 2));
    at += 2;
    if (len > b.size() - at) return fail("ends inside its texts");
    t->assign(b, at, len);
    at += len;
    if (!UsablePath(*t)) return fail("holds a path that is empty, not a full path or has a NUL byte");
  }
  if (at != b.size()) return fail("has bytes after its last text");
  *out = std::move(r);
  return 0;
}

std::string CrashRegistrationPath(const std::string& runFolder, const std::string& program) {
  return runFolder + "/crash-registration." + program;
}

std::string LeftCrashRegistrationPath(const std::string& runFolder, const std::string& program) {
  return CrashRegistrationPath(runFolder, program) + ".left";
}

bool ParseStatStartTime(const std::string& text, uint64_t* out) {
  // "pid (comm) state ppid ...": the command ends at the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  size_t i = close + 1;
  // Fields after the command start at 3 (the state); the start time is 22.
  for (int field = 3; field <= 22; ++field) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
    if (i == start) return false;
    // A zombie still has its /proc entry and start time, but runs no more.
    if (field == 3 && i - start == 1 && (text[start] == 'Z' || text[start] == 'X')) return false;
    if (field == 22) {
      uint64_t v = 0;
      for (size_t k = start; k < i; ++k) {
        const char c = text[k];
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      *out = v;
      return true;
    }
  }
  return false;
}

uint64_t ProcessStartTime(uint32_t pid) {
  uint64_t t = 0;
  if (pid == 0 || !ParseStatStartTime(ReadStat(pid), &t)) return 0;
  return t;
}

bool RegisteredProcessRuns(const CrashWerRegistration& record) {
  const uint64_t now = ProcessStartTime(record.pid);
  return now != 0 && now == record.startTime;
}

int WriteCrashRegistration(const std::string& runFolder, const std::string& program,
                           const CrashWerRegistration& record, bool keepLeftBehind, std::string* reason) {
  const std::string bytes = EncodeCrashRegistration(record);
  if (bytes.empty()) {
    if (reason) *reason = "a path of the crash registration is too long";
    return -1;
  }
  // The parent (/run/norvane) is shared with the product's other programs.
  const size_t slash = runFolder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) mkdir(runFolder.substr(0, slash).c_str(), 0755);
  if (mkdir(runFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (reason) *reason = "the run folder " + runFolder + " could not be created: " + ErrnoText(errno);
    return -1;
  }
  const std::string path = CrashRegistrationPath(runFolder, program);
  CrashWerRegistration old;
  if (ReadCrashRegistration(path, &old, nullptr) == 0) {
    // Another run of the program (the service, while "norvand -remove" runs)
    // keeps its record: the helper must find it should that run crash.
    if (old.pid != record.pid && RegisteredProcessRuns(old)) return 1;
    if (keepLeftBehind && old.pid != record.pid) {
      rename(path.c_str(), LeftCrashRegistrationPath(runFolder, program).c_str());
    }
  }
  const std::string temp = path + ".new." + std::to_string(getpid());
  unlink(temp.c_str());
  COwnedFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    if (reason) *reason = "the crash registration " + temp + " could not be created: " + ErrnoText(errno);
    return -1;
  }
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && fsync(fd.Get()) != 0) err = errno;
  if (fd.Close() != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    if (reason) *reason = "the crash registration " + path + " could not be written: " + ErrnoText(err);
    return -1;
  }
  return 0;
}

int ReadCrashRegistration(const std::string& path, CrashWerRegistration* out, std::string* reason) {
  COwnedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    const int err = errno;
    if (err == ENOENT) return 1;
    if (reason) *reason = (err == ELOOP ? std::string("is a link") : "cannot be opened: " + ErrnoText(err));
    return -1;
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) {
    if (reason) *reason = "cannot be examined: " + ErrnoText(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    if (reason) *reason = "is not a regular file";
    return -1;
  }
  if (st.st_uid != 0) {
    if (reason) *reason = "is owned by uid " + std::to_string(st.st_uid) + ", not root";
    return -1;
  }
  if ((st.st_mode & 022) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (reason) *reason = std::string("is writable by others (mode ") + mode + ")";
    return -1;
  }
  if (st.st_size > static_cast<off_t>(kCrashRegistrationMaxSize)) {
    if (reason) *reason = "is longer than a record can be";
    return -1;
  }
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd.Get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (reason) *reason = "cannot be read: " + ErrnoText(errno);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return DecodeCrashRegistration(bytes, out, reason);
}
