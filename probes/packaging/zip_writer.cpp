// The stored zip archive: local headers with their data, the central
// directory and the end record, laid out as the zip format's version 2.0,
// written as a stream.
#include "probes/packaging/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

// The format's offsets and sizes are 32 bits.
constexpr int64_t kMaxEntry = 0xFFFFFFFFll;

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

CZipStream::~CZipStream() = default;

int CZipStream::AddText(const std::string& name, const char* data, int64_t size, uint32_t mode) {
  if (planned_ || name.size() > 0xFFFF || size < 0 || size > kMaxEntry || (size > 0 && !data)) return 1;
  Entry e;
  e.name = name;
  e.mode = mode;
  e.data = data;
  e.size = size;
  entries_.push_back(std::move(e));
  return 0;
}

int CZipStream::AddFile(const std::string& name, ZipReadAtFn read, void* reader, int64_t size, uint32_t mode,
                        const std::string& what) {
  if (planned_ || name.size() > 0xFFFF || size < 0 || size > kMaxEntry || !read) return 1;
  Entry e;
  e.name = name;
  e.mode = mode;
  e.read = read;
  e.reader = reader;
  e.what = what;
  e.size = size;
  entries_.push_back(std::move(e));
  return 0;
}

template <typename Each>
int CZipStream::ReadFile(const Entry& e, char* buffer, std::string* reason, Each each) const {
  char text[160];
  int64_t done = 0;
  while (done < e.size) {
    const int64_t want = e.size - done > kPiece ? kPiece : e.size - done;
    int64_t got = 0;
    if (e.read(e.reader, done, buffer, want, &got) != 0) {
      snprintf(text, sizeof text, "%s could not be read after %lld of %lld bytes", e.what.c_str(),
               static_cast<long long>(done), static_cast<long long>(e.size));
      *reason = text;
      return 1;
    }
    if (got <= 0 || got > want) {
      snprintf(text, sizeof text, "%s ended after %lld of %lld bytes", e.what.c_str(), static_cast<long long>(done),
               static_cast<long long>(e.size));
      *reason = got > want ? "the reader returned more than it was asked for" : text;
      return 1;
    }
    if (!each(buffer, got)) return 2;
    done += got;
  }
  char extra = 0;
  int64_t got = 0;
  if (e.read(e.reader, e.size, &extra, 1, &got) != 0 || got != 0) {
    *reason = e.what + " is longer than it was when it was opened";
    return 1;
  }
  return 0;
}

int CZipStream::Plan(std::string* reason) {
  reason->clear();
  if (planned_) return 0;
  if (entries_.size() > 0xFFFF) {
    *reason = "the archive would have too many entries";
    return 1;
  }
  std::vector<char> buffer;
  int64_t at = 0, directory = 0;
  for (Entry& e : entries_) {
    if (e.read) {
      if (buffer.empty()) buffer.resize(static_cast<size_t>(kPiece));
      uLong crc = crc32(0L, Z_NULL, 0);
      const int read = ReadFile(e, buffer.data(), reason, [&crc](const char* piece, int64_t n) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece), static_cast<uInt>(n));
        return true;
      });
      if (read != 0) return 1;
      e.crc = static_cast<uint32_t>(crc);
    } else {
      e.crc = ZipCrc32(e.data, static_cast<size_t>(e.size));
    }
    if (at > kMaxEntry) {
      *reason = "the archive would be too large";
      return 1;
    }
    e.offset = static_cast<uint32_t>(at);
    at += 30 + static_cast<int64_t>(e.name.size()) + e.size;
    directory += 46 + static_cast<int64_t>(e.name.size());
  }
  if (at + directory + 22 > kMaxEntry) {
    *reason = "the archive would be too large";
    return 1;
  }
  directoryOffset_ = static_cast<uint32_t>(at);
  directorySize_ = static_cast<uint32_t>(directory);
  size_ = at + directory + 22;
  ZipDosDateTime(&time_, &date_);
  planned_ = true;
  return 0;
}

int CZipStream::Write(SinkFn sink, void* context, std::string* reason) {
  reason->clear();
  if (!planned_ || !sink) {
    *reason = "the archive was not planned";
    return 1;
  }
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  size_t used = 0;
  bool gone = false;
  // Sends what the buffer holds; false once the sink gave up.
  const auto flush = [&] {
    if (used > 0 && !gone && !sink(context, buffer.data(), used)) gone = true;
    used = 0;
    return !gone;
  };
  // Copies bytes in, sending each piece as it fills.
  const auto put = [&](const char* bytes, size_t n) {
    while (n > 0 && !gone) {
      const size_t room = buffer.size() - used;
      const size_t take = n < room ? n : room;
      memcpy(buffer.data() + used, bytes, take);
      used += take;
      bytes += take;
      n -= take;
      if (used == buffer.size()) flush();
    }
    return !gone;
  };
  const auto record = [this](const Entry& e) {
    ZipRecord_t r;
    r.name = &e.name;
    r.crc = e.crc;
    r.size = static_cast<uint32_t>(e.size);
    r.offset = e.offset;
    r.mode = e.mode;
    r.time = time_;
    r.date = date_;
    return r;
  };
  size_t longest = 0;
  for (const Entry& e : entries_) longest = e.name.size() > longest ? e.name.size() : longest;
  std::vector<char> space(46 + longest);
  char* header = space.data();
  int rc = 0;
  for (const Entry& e : entries_) {
    const char* end = ZipLocalHeaderAt(header, record(e));
    if (!put(header, static_cast<size_t>(end - header))) break;
    if (!e.read) {
      if (!put(e.data, static_cast<size_t>(e.size))) break;
      continue;
    }
    // The file read again straight into the buffer, piece by piece.
    if (!flush()) break;
    uLong crc = crc32(0L, Z_NULL, 0);
    const int read = ReadFile(e, buffer.data(), reason, [&](const char* bytes, int64_t n) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
      if (!sink(context, bytes, static_cast<size_t>(n))) gone = true;
      return !gone;
    });
    if (gone) break;
    if (read != 0) {
      rc = 1;
      break;
    }
    if (static_cast<uint32_t>(crc) != e.crc) {
      *reason = e.what + " changed since it was first read";
      rc = 1;
      break;
    }
  }
  if (rc == 0 && !gone) {
    for (const Entry& e : entries_) {
      const char* end = ZipDirectoryEntryAt(header, record(e));
      if (!put(header, static_cast<size_t>(end - header))) break;
    }
    const char* end = ZipEndRecordAt(header, static_cast<uint16_t>(entries_.size()), directorySize_, directoryOffset_);
    if (!gone) put(header, static_cast<size_t>(end - header));
    flush();
  }
  memset(buffer.data(), 0, buffer.size());
  if (gone) return -1;
  return rc;
}
