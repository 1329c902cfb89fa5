// CZipStream: a zip archive of stored entries (texts in memory and files
// read in pieces) written as a stream, for the probe packages a download
// hands out; and the CRC-32, DOS time and record helpers of the format.
// Only what the packages need: one disk, no extra fields, no comments, no
// zip64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The CRC-32 of zip (zlib's crc32).
uint32_t ZipCrc32(const void* data, size_t length);
// The DOS time and date of the current local time.
void ZipDosDateTime(uint16_t* time, uint16_t* date);
// The DOS time and date of a broken-down local time; a year before 1980
// gives 0 in the year field.
void ZipDosDateTimeOf(const struct tm& when, uint16_t* time, uint16_t* date);
// The size of a stored archive: 76 per entry, twice the name bytes, the
// data bytes and 22; -1 when a count is negative.
int64_t ZipSizeBound(int64_t entries, int64_t dataBytes, int64_t nameBytes);

// The Unix modes an entry carries in its external attributes, so that unzip
// restores an executable as one.
constexpr uint32_t kZipModeFile = 0100644;
constexpr uint32_t kZipModeProgram = 0100755;
// "Version made by": Unix (3) and zip 2.0, so the attributes are read as
// Unix modes.
constexpr uint16_t kZipMadeBy = 3 << 8 | 20;

// The fixed records, written at p (little-endian); each returns the byte
// after it. The name follows each header.
struct ZipRecord_t {
  const std::string* name = nullptr;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint32_t mode = kZipModeFile;
  uint16_t time = 0;
  uint16_t date = 0;
};
char* ZipLocalHeaderAt(char* p, const ZipRecord_t& r);
char* ZipDirectoryEntryAt(char* p, const ZipRecord_t& r);
char* ZipEndRecordAt(char* p, uint16_t entries, uint32_t directorySize, uint32_t directoryOffset);

// Reads up to count bytes of a file at offset: 0 with *got (0 at its end);
// 1 when the read fails or the file is no longer as it was when opened.
using ZipReadAtFn = int (*)(void* reader, int64_t offset, char* buffer, int64_t count, int64_t* got);

// A stored zip archive written as a stream: its entries are planned first
// (a file's CRC taken by a first read of it), so its size is known before
// its first byte; then it is written through a sink in pieces of at most
// kPiece bytes, each file read again and checked against its first read.
// It holds one piece of memory whatever the files' sizes. The texts and
// readers given must outlive it. Belongs to one thread.
class CZipStream {
 public:
  static constexpr int64_t kPiece = 1048576;
  CZipStream() = default;
  ~CZipStream();
  CZipStream(const CZipStream&) = delete;
  CZipStream& operator=(const CZipStream&) = delete;

  // 0 added; 1 refused (planned already, a name longer than 65535 bytes,
  // data missing, a size past the format's 4 GiB).
  int AddText(const std::string& name, const char* data, int64_t size, uint32_t mode = kZipModeFile);
  // what names the file in a refusal's sentence ("the MSI").
  int AddFile(const std::string& name, ZipReadAtFn read, void* reader, int64_t size, uint32_t mode,
              const std::string& what);
  // Takes each file's CRC and lays the archive out. 0; 1 with the sentence
  // ("the MSI ended after 12 of 40 bytes", "the archive would be too
  // large") in *reason.
  int Plan(std::string* reason);
  // Its bytes, once planned.
  int64_t Size() const { return size_; }
  // false: the sink gave up (the client is gone).
  using SinkFn = bool (*)(void* context, const char* data, size_t length);
  // 0 written whole; 1 a file could not be read again or is not what its
  // first read was (the sentence in *reason; what was written ends short);
  // -1 the sink gave up. The piece of memory is wiped after (the texts may
  // hold a secret).
  int Write(SinkFn sink, void* context, std::string* reason);

 private:
  struct Entry {
    std::string name;
    uint32_t mode = kZipModeFile;
    const char* data = nullptr;
    ZipReadAtFn read = nullptr;
    void* reader = nullptr;
    std::string what;
    int64_t size = 0;
    uint32_t crc = 0;
    uint32_t offset = 0;
  };
  // Reads the whole file of e in pieces into buffer, calling each(piece,
  // length) after every read: 0 read whole; 1 not (the sentence in
  // *reason); 2 each answered false.
  template <typename Each>
  int ReadFile(const Entry& e, char* buffer, std::string* reason, Each each) const;

  std::vector<Entry> entries_;
  bool planned_ = false;
  int64_t size_ = 0;
  uint32_t directoryOffset_ = 0;
  uint32_t directorySize_ = 0;
  uint16_t time_ = 0;
  uint16_t date_ = 0;
};
