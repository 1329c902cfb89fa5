// CDiskSpool: the spool as files in one folder, "spool_<first seq>.seg"
// segments of about 1 MiB holding records {header, data} and "trim.wm", the
// highest acknowledged number. A restart finds the unacknowledged records
// again with their numbers. Records are forced to disk by Sync, and are
// read for sending only once they are (the newest forced when nothing older
// is left to send); trim.wm before a segment it lets go is
// deleted, so that after a power cut the numbers never fall below what the
// central was sent. Not the numbering (the shipper's) or the
// shipping (the session's).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "probes/agent/spool/spool.h"

// The record header: magic "NVL1" (the bytes "1LVN"), seq, length, CRC-32,
// little-endian.
inline constexpr uint32_t kSpoolMagic = 0x4E564C31u;
inline constexpr int kSpoolHeaderBytes = 20;
inline constexpr uint32_t kSpoolRecordMax = 33554432u;  // 32 MiB
inline constexpr int64_t kSpoolSegmentBytes = 1048576;  // a new segment at or above this
inline constexpr int64_t kSpoolDefaultCap = 33554432;   // 32 MiB

// Counters of what the spool lost, for tests and the health beat.
struct spool_losses_t {
  uint64_t droppedOverCap = 0;  // records in segments dropped over the cap
  uint64_t skippedOnRead = 0;   // records unreadable or failing their CRC
  uint64_t tornTails = 0;       // segments whose scan ended before their end
};

class CDiskSpool : public ISpool {
 public:
  // Creates the folder, reads "trim.wm", rebuilds the index from the
  // segments (the current one cut back to its last good record) and
  // re-applies the trim mark. cap <= 0 means 32 MiB.
  CDiskSpool(const std::string& folder, int64_t cap);
  ~CDiskSpool() override;
  CDiskSpool(const CDiskSpool&) = delete;
  CDiskSpool& operator=(const CDiskSpool&) = delete;

  bool Append(uint64_t seq, const void* data, int length, std::string* why) override;
  int ReadBatch(uint64_t after, int max, std::vector<spool_record_t>* out) override;
  void AckUpTo(uint64_t seq) override;
  uint64_t LastSeq() override;
  int Count() override;
  void Sync() override;

  // Bytes of all known segments, headers included.
  int64_t BytesHeld();
  uint64_t TrimMark();
  spool_losses_t Losses();
  // "<folder>/spool_%020llu.seg".
  std::string SegmentPath(uint64_t first) const;

 private:
  struct IndexEntry {
    uint64_t segment;
    int64_t offset;
    uint32_t length;
  };
  struct Segment {
    int64_t size = 0;
    uint64_t records = 0;  // index entries pointing to it
  };
  void Recover();
  void Index(uint64_t seq, const IndexEntry& entry);
  void Forget(std::map<uint64_t, IndexEntry>::iterator it);
  int64_t ScanSegment(uint64_t first, int64_t* fileSize);
  void DeleteSegment(uint64_t first);
  void CloseCurrent();
  void CloseRead();
  void WriteTrimMark();
  void AckLocked(uint64_t seq);
  // The current segment's records on disk.
  void SyncCurrent();
  // trim.wm on disk (before a segment it lets go is deleted).
  void SyncTrimMark();

  std::string folder_;
  int64_t cap_;
  std::mutex mutex_;
  int64_t bytesHeld_ = 0;
  uint64_t lastSeq_ = 0;
  uint64_t trimMark_ = 0;
  uint64_t current_ = 0;  // first seq of the current segment; 0 = none
  int64_t currentSize_ = 0;
  int64_t currentSynced_ = 0;  // of the current segment, the bytes forced to disk
  int currentFd_ = -1;
  bool trimDirty_ = false;     // trim.wm written since it was last forced to disk
  // The segment ReadBatch read last, kept open for the next batch.
  uint64_t readSegment_ = 0;
  int readFd_ = -1;
  int trimFd_ = -1;  // "trim.wm", kept open: every DataAck writes it
  std::map<uint64_t, IndexEntry> index_;
  std::map<uint64_t, Segment> segments_;
  spool_losses_t losses_;
};

// The standard reflected CRC-32 (zlib's crc32) of the bytes.
uint32_t SpoolCrc32(const void* data, size_t length);
