// The bundle around the shipped signed installer: one buffer of exactly its
// final size, the installer read straight into it in 1 MiB chunks through a
// reader that refuses a file changed while it is packed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "probes/packaging/probe_package.h"
#include "probes/packaging/zip_writer.h"
#include "service/buffer/string_buffer.h"

namespace {

constexpr int64_t kMaxInstaller = 2130706432;  // 0x7F000000
constexpr int64_t kChunk = 1048576;

struct BundleEntry {
  std::string name;
  const char* data = nullptr;  // null for the installer, which is read
  int64_t size = 0;
};

}  // namespace

int BoundedFileOpen(ProbeFileReader_t* reader, int fd) {
  struct stat st {};
  if (!reader || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  reader->fd = fd;
  reader->done = 0;
  reader->size = st.st_size;
  reader->mtime = st.st_mtim;
  return 0;
}

int BoundedFileRead(void* context, char* buffer, int64_t count, int64_t* got) {
  auto* reader = static_cast<ProbeFileReader_t*>(context);
  *got = 0;
  const auto unchanged = [reader] {
    struct stat st {};
    return fstat(reader->fd, &st) == 0 && st.st_size == reader->size && st.st_mtim.tv_sec == reader->mtime.tv_sec &&
           st.st_mtim.tv_nsec == reader->mtime.tv_nsec;
  };
  if (!reader || reader->fd < 0 || count < 0 || !unchanged()) return 1;
  ssize_t n;
  do {
    n = read(reader->fd, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0 || !unchanged()) return 1;
  *got = n;
  reader->done += n;
  return 0;
}

int BuildProbeBundle(ProbeBundleReadFn read, void* reader, int64_t size, const std::string& config, const char* ca,
                     int caLength, const std::string& readme, CStringBuffer* out, std::string* reason) {
  reason->clear();
  if (!out) {
    *reason = "no output";
    return 1;
  }
  const auto fail = [out, reason](const std::string& why, int rc) {
    out->Free();
    *reason = why;
    return rc;
  };
  if (!read || size < 1 || size > kMaxInstaller || config.empty() || !ca || caLength <= 0) {
    return fail("bad arguments (an empty or oversized MSI, no ca.pem or no configuration)", 1);
  }
  const BundleEntry entries[] = {{"NorvaneProbe.msi", nullptr, size},
                                 {"norvand.cnf", config.data(), static_cast<int64_t>(config.size())},
                                 {"ca.pem", ca, caLength},
                                 {"README.txt", readme.data(), static_cast<int64_t>(readme.size())}};
  int64_t data = 0, names = 0;
  for (const BundleEntry& e : entries) {
    data += e.size;
    names += static_cast<int64_t>(e.name.size());
  }
  const int64_t total = ZipSizeBound(4, data, names);
  if (total < 1 || total > CStringBuffer::kMaxLength) return fail("the archive would be too large", 1);
  char* base = out->AssignZeros(static_cast<int32_t>(total));
  if (!base) return fail("out of memory", -1);
  uint16_t time = 0, date = 0;
  ZipDosDateTime(&time, &date);
  ZipRecord_t records[4];
  char* p = base;
  for (int i = 0; i < 4; ++i) {
    const BundleEntry& e = entries[i];
    char* header = p;
    ZipRecord_t& r = records[i];
    r.name = &e.name;
    r.size = static_cast<uint32_t>(e.size);
    r.offset = static_cast<uint32_t>(p - base);
    r.time = time;
    r.date = date;
    p = ZipLocalHeaderAt(p, r);
    char* body = p;
    if (e.data) {
      if (e.size > 0) memcpy(p, e.data, static_cast<size_t>(e.size));
      p += e.size;
    } else {
      int64_t done = 0;
      char buf[128];
      while (done < e.size) {
        const int64_t want = e.size - done > kChunk ? kChunk : e.size - done;
        int64_t got = 0;
        if (read(reader, p, want, &got) != 0) {
          snprintf(buf, sizeof buf, "the MSI could not be read after %lld of %lld bytes",
                   static_cast<long long>(done), static_cast<long long>(e.size));
          return fail(buf, 1);
        }
        if (got == 0) {
          snprintf(buf, sizeof buf, "the MSI ended after %lld of %lld bytes", static_cast<long long>(done),
                   static_cast<long long>(e.size));
          return fail(buf, 1);
        }
        if (got < 0 || got > want) return fail("the reader returned more than it was asked for", 1);
        done += got;
        p += got;
      }
      char extra = 0;
      int64_t got = 0;
      if (read(reader, &extra, 1, &got) != 0 || got != 0) {
        return fail("the MSI is longer than it was when it was opened", 1);
      }
    }
    r.crc = ZipCrc32(body, static_cast<size_t>(e.size));
    ZipLocalHeaderAt(header, r);
  }
  const int64_t directoryOffset = p - base;
  for (const ZipRecord_t& r : records) p = ZipDirectoryEntryAt(p, r);
  p = ZipEndRecordAt(p, 4, static_cast<uint32_t>(p - base - directoryOffset), static_cast<uint32_t>(directoryOffset));
  if (p - base != total) return fail("internal size mismatch", 1);
  return 0;
}
