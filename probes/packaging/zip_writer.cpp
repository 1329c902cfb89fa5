// The stored zip archive: local headers with their data, the central
// directory and the end record, laid out as the zip format's version 2.0.
#include "probes/packaging/zip_writer.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr int64_t kMaxArchive = CStringBuffer::kMaxLength;

char* Put16(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  return p + 2;
}

char* Put32(char* p, uint32_t v) {
  p = Put16(p, v & 0xFFFF);
  return Put16(p, v >> 16);
}

char* PutName(char* p, const std::string& name) {
  memcpy(p, name.data(), name.size());
  return p + name.size();
}

ZipRecord_t RecordOf(const ZipEntry& e) {
  ZipRecord_t r;
  r.name = &e.name;
  r.crc = e.crc;
  r.size = e.size;
  r.offset = e.offset;
  r.mode = e.mode;
  r.time = e.time;
  r.date = e.date;
  return r;
}

}  // namespace

uint32_t ZipCrc32(const void* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  while (length > 0) {
    const uInt n = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
    crc = crc32(crc, p, n);
    p += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

void ZipDosDateTimeOf(const struct tm& when, uint16_t* time, uint16_t* date) {
  const int year = when.tm_year + 1900 - 1980;
  *time = static_cast<uint16_t>(when.tm_hour << 11 | when.tm_min << 5 | when.tm_sec / 2);
  *date = static_cast<uint16_t>((year < 0 ? 0 : year) << 9 | (when.tm_mon + 1) << 5 | when.tm_mday);
}

void ZipDosDateTime(uint16_t* time, uint16_t* date) {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) memset(&local, 0, sizeof local);
  ZipDosDateTimeOf(local, time, date);
}

void ZipPutU16(CStringBuffer* buffer, uint32_t value) {
  char b[2];
  Put16(b, value);
  buffer->Append(b, 2);
}

void ZipPutU32(CStringBuffer* buffer, uint32_t value) {
  char b[4];
  Put32(b, value);
  buffer->Append(b, 4);
}

int64_t ZipSizeBound(int64_t entries, int64_t dataBytes, int64_t nameBytes) {
  if (entries < 0 || dataBytes < 0 || nameBytes < 0) return -1;
  return 76 * entries + 2 * nameBytes + dataBytes + 22;
}

char* ZipLocalHeaderAt(char* p, const ZipRecord_t& r) {
  p = Put32(p, 0x04034B50);
  p = Put16(p, 20);  // version needed
  p = Put16(p, 0);   // flags
  p = Put16(p, 0);   // stored
  p = Put16(p, r.time);
  p = Put16(p, r.date);
  p = Put32(p, r.crc);
  p = Put32(p, r.size);
  p = Put32(p, r.size);
  p = Put16(p, static_cast<uint32_t>(r.name->size()));
  p = Put16(p, 0);  // extra
  return PutName(p, *r.name);
}

char* ZipDirectoryEntryAt(char* p, const ZipRecord_t& r) {
  p = Put32(p, 0x02014B50);
  p = Put16(p, kZipMadeBy);
  p = Put16(p, 20);
  p = Put16(p, 0);
  p = Put16(p, 0);
  p = Put16(p, r.time);
  p = Put16(p, r.date);
  p = Put32(p, r.crc);
  p = Put32(p, r.size);
  p = Put32(p, r.size);
  p = Put16(p, static_cast<uint32_t>(r.name->size()));
  p = Put16(p, 0);  // extra
  p = Put16(p, 0);  // comment
  p = Put16(p, 0);  // disk start
  p = Put16(p, 0);  // internal attributes
  p = Put32(p, r.mode << 16);
  p = Put32(p, r.offset);
  return PutName(p, *r.name);
}

char* ZipEndRecordAt(char* p, uint16_t entries, uint32_t directorySize, uint32_t directoryOffset) {
  p = Put32(p, 0x06054B50);
  p = Put16(p, 0);
  p = Put16(p, 0);
  p = Put16(p, entries);
  p = Put16(p, entries);
  p = Put32(p, directorySize);
  p = Put32(p, directoryOffset);
  return Put16(p, 0);
}

int ZipWriter::Reserve(int64_t dataBytes, int entries, int64_t nameBytes) {
  if (finished_ || entries < 0) return 1;
  const int64_t bound = ZipSizeBound(static_cast<int64_t>(entries_.size()) + entries, local_.Length() + dataBytes,
                                     nameBytes);
  if (bound < 0 || bound > kMaxArchive) return 1;
  const int64_t needed = local_.Length() + dataBytes + 30 * static_cast<int64_t>(entries) + nameBytes;
  local_.Reserve(static_cast<int32_t>(needed));
  return local_.Capacity() >= needed ? 0 : 1;
}

int ZipWriter::AddEntry(const std::string& name, const void* data, uint32_t length, uint32_t mode) {
  if (length > 0 && !data) return 1;
  const auto copy = [](void* context, char* out, uint32_t n) {
    if (n > 0) memcpy(out, context, n);
    return true;
  };
  return AddEntryFilled(name, length, mode, copy, const_cast<void*>(data));
}

int ZipWriter::AddEntryFilled(const std::string& name, uint32_t length, uint32_t mode, FillFn fill, void* context) {
  if (finished_ || failed_ || name.size() > 0xFFFF || !fill) return 1;
  const int64_t start = local_.Length();
  const int64_t headerBytes = 30 + static_cast<int64_t>(name.size());
  if (start + headerBytes + length > kMaxArchive) return 1;
  ZipEntry e;
  e.name = name;
  e.size = length;
  e.offset = static_cast<uint32_t>(start);
  e.mode = mode;
  ZipDosDateTime(&e.time, &e.date);
  char* header = local_.AppendSpace(static_cast<int32_t>(headerBytes + length));
  if (!header) {
    failed_ = true;
    return 1;
  }
  char* data = header + headerBytes;
  if (!fill(context, data, length)) {
    failed_ = true;  // its bytes stand in the local part: nothing more is added
    return 1;
  }
  e.crc = ZipCrc32(data, length);
  ZipLocalHeaderAt(header, RecordOf(e));
  entries_.push_back(std::move(e));
  return 0;
}

int ZipWriter::Finish(CStringBuffer* out) {
  if (!out || finished_) return 1;
  finished_ = true;
  const auto fail = [this, out] {
    out->Free();
    local_.Free();
    failed_ = true;
    return -1;
  };
  if (failed_ || local_.Failed()) return fail();
  uint16_t time = 0, date = 0;
  ZipDosDateTime(&time, &date);
  int64_t directorySize = 0;
  for (const ZipEntry& e : entries_) directorySize += 46 + static_cast<int64_t>(e.name.size());
  const int64_t localSize = local_.Length();
  if (localSize + directorySize + 22 > kMaxArchive || entries_.size() > 0xFFFF) return fail();
  // The directory and end record go after the local part, which then
  // becomes the output: the data is never copied a second time.
  char* p = local_.AppendSpace(static_cast<int32_t>(directorySize + 22));
  if (!p) return fail();
  for (const ZipEntry& e : entries_) {
    ZipRecord_t r = RecordOf(e);
    r.time = time;
    r.date = date;
    p = ZipDirectoryEntryAt(p, r);
  }
  ZipEndRecordAt(p, static_cast<uint16_t>(entries_.size()), static_cast<uint32_t>(directorySize),
                 static_cast<uint32_t>(localSize));
  out->Free();
  out->Swap(&local_);
  return 0;
}
