// The probe's spool of sequence-numbered records as its users see it: the
// shipper appends each encoded envelope under its number, the session reads
// batches after the last number sent and trims what the central stored.
// CDiskSpool (disk_spool.h) is the implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One spooled record: its sequence number and its bytes (an encoded envelope).
struct spool_record_t {
  uint64_t seq = 0;
  std::string data;
};

class ISpool {
 public:
  virtual ~ISpool() = default;
  // true when the record is stored (written to the system; forced to disk
  // by the next Sync, and before it is read for sending).
  // false with *why (may be null) saying why it is not: missing data, a
  // negative length, or a segment that could not be written.
  virtual bool Append(uint64_t seq, const void* data, int length, std::string* why) = 0;
  // Appends to *out up to max records numbered above after, in ascending
  // order, and returns how many it added; only records on disk (the newest
  // are forced there when no older one is left to give). A record that cannot be read whole
  // or fails its check is skipped and forgotten (a hole the session
  // announces).
  virtual int ReadBatch(uint64_t after, int max, std::vector<spool_record_t>* out) = 0;
  // Forgets every record up to and including seq; deletes the segments that
  // hold none any more.
  virtual void AckUpTo(uint64_t seq) = 0;
  // The highest number appended or found, never below the trim mark.
  virtual uint64_t LastSeq() = 0;
  // Records held.
  virtual int Count() = 0;
  // Forces the records appended so far to disk (a second later at most, by
  // the agent's collection loop).
  virtual void Sync() {}
};
