// ZipWriter: a zip archive built in memory from whole entries, stored
// without compression, for the manual-install probe package; and the
// CRC-32, DOS time and record helpers the installer bundle shares. Only what
// the packages need: one disk, no extra fields, no comments, no zip64.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "service/buffer/string_buffer.h"

// The CRC-32 of zip (zlib's crc32).
uint32_t ZipCrc32(const void* data, size_t length);
// The DOS time and date of the current local time.
void ZipDosDateTime(uint16_t* time, uint16_t* date);
// The DOS time and date of a broken-down local time; a year before 1980
// gives 0 in the year field.
void ZipDosDateTimeOf(const struct tm& when, uint16_t* time, uint16_t* date);
void ZipPutU16(CStringBuffer* buffer, uint32_t value);
void ZipPutU32(CStringBuffer* buffer, uint32_t value);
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

// One entry as the directory lists it.
struct ZipEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint32_t mode = kZipModeFile;
  uint16_t time = 0;
  uint16_t date = 0;
};

// A writer belongs to one thread. The archive is complete only after
// Finish; no entry can be added afterwards.
class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Grows the local part for dataBytes more data and the headers of
  // entries whose names total nameBytes. 0; 1 when finished, too large or
  // the buffer could not grow (it then grows as entries are added).
  int Reserve(int64_t dataBytes, int entries, int64_t nameBytes);
  // 0 added; 1 refused (finished, failed, a name longer than 65535 bytes or
  // data that would pass the size limit); the buffer failing to grow makes
  // the writer failed.
  int AddEntry(const std::string& name, const void* data, uint32_t length, uint32_t mode = kZipModeFile);
  // As AddEntry, with the data written in place by fill (its length bytes
  // at the pointer given; false refuses the entry and makes the writer
  // failed): a large file is read once, straight into the archive.
  using FillFn = bool (*)(void* context, char* data, uint32_t length);
  int AddEntryFilled(const std::string& name, uint32_t length, uint32_t mode, FillFn fill, void* context);
  // 0 written; 1 refused (no output, or finished already); -1 failed (the
  // output emptied and freed).
  int Finish(CStringBuffer* out);
  bool Failed() const { return failed_; }
  const std::vector<ZipEntry>& Entries() const { return entries_; }

 private:
  CStringBuffer local_;
  std::vector<ZipEntry> entries_;
  bool finished_ = false;
  bool failed_ = false;
};
