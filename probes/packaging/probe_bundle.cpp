// The bundle around the shipped signed installer, planned as a stream: the
// installer read in pieces (once for its CRC, once as it is sent) through a
// reader that refuses a file changed while it is packed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "probes/packaging/probe_package.h"

namespace {

constexpr int64_t kMaxInstaller = 2130706432;  // 0x7F000000

}  // namespace

int BoundedFileOpen(ProbeFileReader_t* reader, int fd) {
  struct stat st {};
  if (!reader || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  reader->fd = fd;
  reader->size = st.st_size;
  reader->mtime = st.st_mtim;
  return 0;
}

int BoundedFileReadAt(void* context, int64_t offset, char* buffer, int64_t count, int64_t* got) {
  auto* reader = static_cast<ProbeFileReader_t*>(context);
  *got = 0;
  const auto unchanged = [reader] {
    struct stat st {};
    return fstat(reader->fd, &st) == 0 && st.st_size == reader->size && st.st_mtim.tv_sec == reader->mtime.tv_sec &&
           st.st_mtim.tv_nsec == reader->mtime.tv_nsec;
  };
  if (!reader || reader->fd < 0 || count < 0 || offset < 0 || !unchanged()) return 1;
  ssize_t n;
  do {
    n = pread(reader->fd, buffer, static_cast<size_t>(count), offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || !unchanged()) return 1;
  *got = n;
  return 0;
}

int PlanProbeBundle(ZipReadAtFn read, void* reader, int64_t size, const std::string& config, const char* ca,
                    int caLength, const std::string& readme, CZipStream* zip, std::string* reason) {
  reason->clear();
  if (!zip) {
    *reason = "no output";
    return 1;
  }
  if (!read || size < 1 || size > kMaxInstaller || config.empty() || !ca || caLength <= 0) {
    *reason = "bad arguments (an empty or oversized MSI, no ca.pem or no configuration)";
    return 1;
  }
  int rc = zip->AddFile("NorvaneProbe.msi", read, reader, size, kZipModeFile, "the MSI");
  if (rc == 0) rc = zip->AddText("norvand.cnf", config.data(), static_cast<int64_t>(config.size()));
  if (rc == 0) rc = zip->AddText("ca.pem", ca, caLength);
  if (rc == 0) rc = zip->AddText("README.txt", readme.data(), static_cast<int64_t>(readme.size()));
  if (rc != 0) {
    *reason = "an entry was refused";
    return 1;
  }
  return zip->Plan(reason);
}
