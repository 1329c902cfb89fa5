// Minidump header and exception record reading; incoming dump names.
#include "service/crash/crash_minidump.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kExceptionStreamSize = 168;
constexpr uint32_t kMaxDirectoryEntries = 256;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Reads exactly n bytes at off; false when the file is shorter.
bool ReadAt(int fd, uint64_t off, void* buf, size_t n) {
  ssize_t got = pread(fd, buf, n, static_cast<off_t>(off));
  return got == static_cast<ssize_t>(n);
}

class CFd {
 public:
  explicit CFd(int fd) : fd_(fd) {}
  ~CFd() {
    if (fd_ >= 0) close(fd_);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int ReadMinidumpSummary(const std::string& path, MinidumpSummary* out) {
  *out = MinidumpSummary{};
  CFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 32) return -1;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint8_t header[32];
  if (!ReadAt(fd.Get(), 0, header, sizeof header)) return -1;
  if (memcmp(header, "MDMP", 4) != 0 || (Le32(header + 4) & 0xFFFF) != 0xA793) return -1;
  const uint32_t streams = Le32(header + 8);
  const uint32_t dirOffset = Le32(header + 12);
  out->dumpTime = Le32(header + 20);
  for (uint32_t i = 0; i < streams && i < kMaxDirectoryEntries; ++i) {
    const uint64_t at = static_cast<uint64_t>(dirOffset) + 12ull * i;
    if (at + 12 > size) break;
    uint8_t entry[12];
    if (!ReadAt(fd.Get(), at, entry, sizeof entry)) break;
    if (Le32(entry) != kExceptionStream) continue;
    const uint32_t streamSize = Le32(entry + 4);
    const uint64_t streamAt = Le32(entry + 8);
    uint8_t rec[kExceptionStreamSize];
    if (streamSize >= kExceptionStreamSize && streamAt + kExceptionStreamSize <= size &&
        ReadAt(fd.Get(), streamAt, rec, sizeof rec)) {
      out->threadId = Le32(rec);
      out->exceptionCode = Le32(rec + 8);
      out->exceptionAddress = Le64(rec + 24);
      out->valid = true;
    }
    break;
  }
  return 0;
}

void ParseWerDumpName(const std::string& fileName, std::string* image, std::string* pid) {
  image->clear();
  pid->clear();
  const size_t ext = fileName.rfind('.');
  if (ext == std::string::npos) {
    *image = fileName;
    return;
  }
  const std::string stem = fileName.substr(0, ext);
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos) {
    *image = stem;
    return;
  }
  const std::string idPart = stem.substr(dot + 1);
  const bool digits = !idPart.empty() && idPart.size() <= 10 &&
                      idPart.find_first_not_of("0123456789") == std::string::npos;
  *image = stem.substr(0, dot);
  if (digits) *pid = idPart;
}
