// The disk spool: segment files of records, their index in memory, the trim
// mark, the forced writes that keep both on disk in the order the numbering
// relies on, and the recovery that rebuilds the index after a restart or a
// crash.
#include "probes/agent/spool/disk_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "service/log/log.h"

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads length bytes at offset whole: true, or false on a short read or an
// error.
bool ReadAt(int fd, void* out, size_t length, int64_t offset) {
  uint8_t* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, p + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// An open descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

uint32_t SpoolCrc32(const void* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(data);
  while (length > 0) {
    uInt n = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    crc = crc32(crc, p, n);
    p += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

CDiskSpool::CDiskSpool(const std::string& folder, int64_t cap)
    : folder_(folder), cap_(cap <= 0 ? kSpoolDefaultCap : cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  Recover();
}

CDiskSpool::~CDiskSpool() {
  CloseCurrent();
  CloseRead();
  if (trimFd_ >= 0) close(trimFd_);
}

void CDiskSpool::CloseRead() {
  if (readFd_ >= 0) close(readFd_);
  readFd_ = -1;
  readSegment_ = 0;
}

std::string CDiskSpool::SegmentPath(uint64_t first) const {
  char name[40];
  snprintf(name, sizeof name, "/spool_%020" PRIu64 ".seg", first);
  return folder_ + name;
}

void CDiskSpool::CloseCurrent() {
  if (currentFd_ >= 0) close(currentFd_);
  currentFd_ = -1;
}

// Accepts records from the start of the segment until the first one that is
// missing, short, of the wrong magic, above 32 MiB or failing its CRC; returns
// the end of the last accepted one.
int64_t CDiskSpool::ScanSegment(uint64_t first, int64_t* fileSize) {
  *fileSize = 0;
  Fd f(open(SegmentPath(first).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) return 0;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  *fileSize = st.st_size;
  int64_t offset = 0;
  std::string data;
  for (;;) {
    uint8_t header[kSpoolHeaderBytes];
    if (offset + kSpoolHeaderBytes > st.st_size || !ReadAt(f.fd, header, sizeof header, offset)) break;
    if (GetLe32(header) != kSpoolMagic) break;
    const uint64_t seq = GetLe64(header + 4);
    const uint32_t length = GetLe32(header + 12);
    const uint32_t crc = GetLe32(header + 16);
    if (length > kSpoolRecordMax || offset + kSpoolHeaderBytes + static_cast<int64_t>(length) > st.st_size) break;
    if (length > 0) {
      data.resize(length);
      if (!ReadAt(f.fd, data.data(), length, offset + kSpoolHeaderBytes)) break;
      if (SpoolCrc32(data.data(), length) != crc) break;
    } else if (crc != 0) {
      break;
    }
    Index(seq, IndexEntry{first, offset, length});
    if (seq > lastSeq_) lastSeq_ = seq;
    offset += kSpoolHeaderBytes + static_cast<int64_t>(length);
  }
  return offset;
}

void CDiskSpool::Recover() {
  mkdir(folder_.c_str(), 0700);
  {
    Fd f(open((folder_ + "/trim.wm").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    uint8_t mark[8];
    if (f.fd >= 0 && ReadAt(f.fd, mark, sizeof mark, 0)) trimMark_ = GetLe64(mark);
  }
  if (DIR* dir = opendir(folder_.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      unsigned long long first = 0;
      char tail = 0;
      // "spool_%llu.seg" exactly: digits, then ".seg" and nothing more.
      if (strncmp(e->d_name, "spool_", 6) != 0 || e->d_name[6] < '0' || e->d_name[6] > '9') continue;
      if (sscanf(e->d_name, "spool_%llu.se%c", &first, &tail) != 2 || tail != 'g') continue;
      const char* dot = strchr(e->d_name + 6, '.');
      if (!dot || strcmp(dot, ".seg") != 0 || first == 0) continue;
      segments_[first] = Segment{};
    }
    closedir(dir);
  }
  for (auto& [first, segment] : segments_) {
    int64_t fileSize = 0;
    segment.size = ScanSegment(first, &fileSize);
    if (segment.size < fileSize) ++losses_.tornTails;
    bytesHeld_ += segment.size;
  }
  if (!segments_.empty()) {
    auto last = std::prev(segments_.end());
    current_ = last->first;
    currentSize_ = last->second.size;
    currentSynced_ = currentSize_;
    // Appends go behind the last good record, never behind a torn tail.
    currentFd_ = open(SegmentPath(current_).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (currentFd_ < 0 || ftruncate(currentFd_, currentSize_) != 0) {
      // A segment that cannot be cut back takes no more records.
      CloseCurrent();
      current_ = 0;
      currentSize_ = 0;
    }
  }
  if (trimMark_ > lastSeq_) lastSeq_ = trimMark_;
  if (trimMark_ != 0) AckLocked(trimMark_);
}

bool CDiskSpool::Append(uint64_t seq, const void* data, int length, std::string* why) {
  if ((!data && length > 0) || length < 0) {
    if (why) *why = "no data";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_ == 0 || currentSize_ >= kSpoolSegmentBytes || currentFd_ < 0) {
    SyncCurrent();
    CloseCurrent();
    current_ = 0;
    const std::string path = SegmentPath(seq);
    currentFd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (currentFd_ < 0) {
      if (why) *why = std::string("cannot create a segment: ") + strerror(errno);
      return false;
    }
    current_ = seq;
    currentSize_ = 0;
    currentSynced_ = 0;
    segments_[seq] = Segment{};
    // The new file's name on disk with its records.
    if (int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  uint8_t header[kSpoolHeaderBytes];
  PutLe32(header, kSpoolMagic);
  PutLe64(header + 4, seq);
  PutLe32(header + 12, static_cast<uint32_t>(length));
  PutLe32(header + 16, length > 0 ? SpoolCrc32(data, static_cast<size_t>(length)) : 0);
  const size_t total = kSpoolHeaderBytes + static_cast<size_t>(length);
  size_t done = 0;
  int error = 0;
  while (done < total) {
    struct iovec parts[2];
    int count = 0;
    if (done < kSpoolHeaderBytes) {
      parts[count++] = {header + done, kSpoolHeaderBytes - done};
      if (length > 0) parts[count++] = {const_cast<void*>(data), static_cast<size_t>(length)};
    } else {
      parts[count++] = {static_cast<uint8_t*>(const_cast<void*>(data)) + (done - kSpoolHeaderBytes), total - done};
    }
    ssize_t n = pwritev(currentFd_, parts, count, static_cast<off_t>(currentSize_ + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error != 0) {
    if (why) *why = strerror(error);
    const uint64_t segment = current_;
    // Nothing torn stays behind the last good record: later records must
    // land at the offsets the index gives them.
    if (ftruncate(currentFd_, currentSize_) != 0) {
      CloseCurrent();
      current_ = 0;
    }
    if (currentSynced_ > currentSize_) currentSynced_ = currentSize_;
    if (currentSize_ == 0) {
      // A segment that never took a record is not kept.
      CloseCurrent();
      current_ = 0;
      auto it = segments_.find(segment);
      if (it != segments_.end() && it->second.size == 0 && it->second.records == 0) {
        unlink(SegmentPath(segment).c_str());
        segments_.erase(it);
      }
    }
    return false;
  }
  Index(seq, IndexEntry{current_, currentSize_, static_cast<uint32_t>(length)});
  currentSize_ += static_cast<int64_t>(total);
  segments_[current_].size = currentSize_;
  bytesHeld_ += static_cast<int64_t>(total);
  if (seq > lastSeq_) lastSeq_ = seq;
  while (bytesHeld_ > cap_ && segments_.size() > 1) {
    uint64_t oldest = segments_.begin()->first;
    if (oldest == current_) break;
    uint64_t before = index_.size();
    DeleteSegment(oldest);
    losses_.droppedOverCap += before - index_.size();
  }
  return true;
}

void CDiskSpool::Index(uint64_t seq, const IndexEntry& entry) {
  auto it = index_.find(seq);
  if (it != index_.end()) Forget(it);
  index_.emplace(seq, entry);
  ++segments_[entry.segment].records;
}

void CDiskSpool::Forget(std::map<uint64_t, IndexEntry>::iterator it) {
  auto s = segments_.find(it->second.segment);
  if (s != segments_.end() && s->second.records > 0) --s->second.records;
  index_.erase(it);
}

void CDiskSpool::DeleteSegment(uint64_t first) {
  auto it = segments_.find(first);
  if (it == segments_.end()) return;
  bytesHeld_ -= it->second.size;
  uint64_t left = it->second.records;
  segments_.erase(it);
  if (readSegment_ == first) CloseRead();
  unlink(SegmentPath(first).c_str());
  // Its records are the oldest ones as a rule: the walk stops once all are
  // found.
  for (auto e = index_.begin(); e != index_.end() && left > 0;) {
    if (e->second.segment == first) {
      e = index_.erase(e);
      --left;
    } else {
      ++e;
    }
  }
  if (first == current_) {
    CloseCurrent();
    current_ = 0;
    currentSize_ = 0;
    currentSynced_ = 0;
  }
}

int CDiskSpool::ReadBatch(uint64_t after, int max, std::vector<spool_record_t>* out) {
  if (!out || max <= 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  int added = 0;
  std::string record;
  for (auto it = index_.upper_bound(after); it != index_.end() && added < max;) {
    const IndexEntry& e = it->second;
    // What is sent may be acknowledged and trimmed: it is on disk first.
    // Records already there go out before the newest are forced, so that a
    // stream of fresh records costs one forced write for all that came
    // while the older ones were sent.
    if (e.segment == current_ && e.offset + kSpoolHeaderBytes + static_cast<int64_t>(e.length) > currentSynced_) {
      if (added > 0) break;
      SyncCurrent();
      if (e.offset + kSpoolHeaderBytes + static_cast<int64_t>(e.length) > currentSynced_) break;
    }
    if (readFd_ < 0 || readSegment_ != e.segment) {
      CloseRead();
      readFd_ = open(SegmentPath(e.segment).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      readSegment_ = e.segment;
    }
    const int fd = readFd_;
    record.resize(kSpoolHeaderBytes + static_cast<size_t>(e.length));
    bool good = fd >= 0 && ReadAt(fd, record.data(), record.size(), e.offset);
    if (good) {
      const uint8_t* h = reinterpret_cast<const uint8_t*>(record.data());
      good = GetLe32(h) == kSpoolMagic && GetLe64(h + 4) == it->first && GetLe32(h + 12) == e.length &&
             GetLe32(h + 16) == (e.length > 0 ? SpoolCrc32(h + kSpoolHeaderBytes, e.length) : 0u);
    }
    if (!good) {
      // It can never be read well: forgotten, it becomes a hole.
      ++losses_.skippedOnRead;
      auto bad = it++;
      Forget(bad);
      continue;
    }
    out->push_back(spool_record_t{it->first, record.substr(kSpoolHeaderBytes)});
    ++added;
    ++it;
  }
  return added;
}

void CDiskSpool::SyncCurrent() {
  if (currentFd_ < 0 || currentSynced_ >= currentSize_) return;
  if (fdatasync(currentFd_) == 0) currentSynced_ = currentSize_;
}

void CDiskSpool::SyncTrimMark() {
  if (!trimDirty_ || trimFd_ < 0) return;
  if (fdatasync(trimFd_) == 0) trimDirty_ = false;
}

void CDiskSpool::Sync() {
  std::lock_guard<std::mutex> lock(mutex_);
  SyncCurrent();
}

void CDiskSpool::WriteTrimMark() {
  uint8_t mark[8];
  PutLe64(mark, trimMark_);
  if (trimFd_ < 0) {
    trimFd_ = open((folder_ + "/trim.wm").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st;
    if (trimFd_ >= 0 && fstat(trimFd_, &st) == 0 && st.st_size > 8 && ftruncate(trimFd_, 8) != 0) {
      close(trimFd_);
      trimFd_ = -1;
    }
    if (trimFd_ < 0) return;
  }
  // One write of 8 bytes over the old ones: a killed process leaves either
  // the old mark or the new one, never an empty file.
  if (pwrite(trimFd_, mark, sizeof mark, 0) != static_cast<ssize_t>(sizeof mark)) {
    close(trimFd_);
    trimFd_ = -1;
    return;
  }
  trimDirty_ = true;
}

void CDiskSpool::AckLocked(uint64_t seq) {
  if (seq > trimMark_) {
    trimMark_ = seq;
    WriteTrimMark();
  }
  for (auto it = index_.begin(); it != index_.end() && it->first <= seq;) Forget(it++);
  for (auto it = segments_.begin(); it != segments_.end();) {
    uint64_t first = it->first;
    bool empty = it->second.records == 0;
    ++it;
    if (empty && first != current_) {
      SyncTrimMark();
      DeleteSegment(first);
    }
  }
  if (index_.empty() && current_ != 0) {
    SyncTrimMark();
    DeleteSegment(current_);
  }
}

void CDiskSpool::AckUpTo(uint64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  AckLocked(seq);
}

uint64_t CDiskSpool::LastSeq() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastSeq_;
}

int CDiskSpool::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(index_.size());
}

int64_t CDiskSpool::BytesHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesHeld_;
}

uint64_t CDiskSpool::TrimMark() {
  std::lock_guard<std::mutex> lock(mutex_);
  return trimMark_;
}

spool_losses_t CDiskSpool::Losses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return losses_;
}
