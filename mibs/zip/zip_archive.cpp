// ZIP archive reader over bytes in memory, with zlib's raw inflate for
// deflated entries. Every offset and length is checked against the
// archive's length before it is used.
#include "mibs/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr size_t kEndRecord = 22;
constexpr size_t kDirHeader = 46;
constexpr size_t kLocalHeader = 30;
constexpr size_t kMaxComment = 65535;
constexpr const char* kRest = "(the rest of the archive)";

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
bool Signature(const unsigned char* p, unsigned char a, unsigned char b) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

// The offset of the last end record within the last 65,557 bytes, or -1.
long long FindEndRecord(const unsigned char* p, size_t length) {
  size_t lowest = length - kEndRecord > kMaxComment ? length - kEndRecord - kMaxComment : 0;
  for (size_t at = length - kEndRecord + 1; at-- > lowest;)
    if (Signature(p + at, 5, 6)) return static_cast<long long>(at);
  return -1;
}

// Deflate expands at most 1032 to 1, so a stream of n bytes never makes more
// than this; a claim beyond it cannot be met and needs no buffer of its size.
size_t MostInflated(size_t compressed) { return compressed * 1032 + 1024; }

// Raw inflate of the whole stream into a buffer of the claimed size (or of
// the most the stream can make, when that is less). An empty reason means the
// entry is accepted (contents cut to what was made).
std::string Inflate(const unsigned char* data, size_t compressed, size_t claimed, std::string* contents) {
  size_t room = std::min(claimed, MostInflated(compressed));
  try {
    contents->assign(room, '\0');
  } catch (const std::bad_alloc&) {
    contents->clear();
    return "too large to unpack in memory (" + std::to_string(claimed) + " bytes)";
  }
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) {
    contents->clear();
    return "could not be unpacked (inflate could not start)";
  }
  // zlib counts in 32-bit units; both sizes come from 32-bit fields.
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(compressed);
  zs.next_out = reinterpret_cast<unsigned char*>(contents->data());
  zs.avail_out = static_cast<uInt>(room);
  int rc = inflate(&zs, Z_FINISH);
  size_t made = room - zs.avail_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    contents->clear();
    return "damaged ZIP entry: the compressed data does not unpack to the " + std::to_string(claimed) +
           " bytes it claims";
  }
  contents->resize(made);
  return {};
}

// Reads one entry's contents from its local header on; an empty reason
// means the entry is accepted.
std::string ReadEntry(const unsigned char* p, size_t length, uint16_t method, uint32_t compressed, uint32_t claimed,
                      uint32_t localOffset, size_t total, std::string* contents) {
  if (localOffset >= length || length - localOffset < kLocalHeader)
    return "damaged ZIP entry: its local header (offset " + std::to_string(localOffset) +
           ") is past the end of the archive (" + std::to_string(length) + " bytes)";
  const unsigned char* local = p + localOffset;
  if (!Signature(local, 3, 4)) return "damaged ZIP entry: no local header at offset " + std::to_string(localOffset);
  size_t header = kLocalHeader + Le16(local + 26) + Le16(local + 28);
  if (length - localOffset < header) return "damaged ZIP entry: its local header runs past the end of the archive";
  size_t dataAt = localOffset + header;
  size_t left = length - dataAt;
  if (left < compressed)
    return "damaged ZIP entry: it claims " + std::to_string(compressed) + " bytes of data, more than the " +
           std::to_string(left) + " left in the archive";
  size_t unpack = method == 0 ? compressed : claimed;
  if (unpack > kZipUnpackLimit || total + unpack > kZipUnpackLimit)
    return "too large to unpack: " + std::to_string(unpack) + " bytes, over the 64 MiB limit for one upload";
  if (method == 0) {
    try {
      contents->assign(reinterpret_cast<const char*>(p + dataAt), compressed);
    } catch (const std::bad_alloc&) {
      contents->clear();
      return "too large to unpack in memory (" + std::to_string(unpack) + " bytes)";
    }
    return {};
  }
  if (method == 8) {
    if (claimed == 0) return "damaged ZIP entry: compressed data with an uncompressed size of 0";
    return Inflate(p + dataAt, compressed, claimed, contents);
  }
  return "ZIP compression method " + std::to_string(method) + " is not supported (stored and deflated only)";
}

}  // namespace

void MibZipSkipCollect(ZipSkippedEntries* list, const std::string& name, const std::string& reason) {
  if (list) list->emplace_back(name, reason);
}

bool ZipReadArchive(const void* bytes, size_t length, std::vector<ZipArchiveFile>* files, ZipSkippedEntries* skipped) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (!p || length < kEndRecord) return false;
  long long end = FindEndRecord(p, length);
  if (end < 0) return false;
  const unsigned char* rec = p + end;
  uint16_t listed = Le16(rec + 10);
  size_t at = Le32(rec + 16);
  if (at >= length) return false;
  size_t total = 0;
  size_t read = 0;
  for (uint32_t i = 0; i < listed; ++i) {
    auto listedText = [&] { return std::to_string(i) + " of " + std::to_string(listed) + " entries listed)"; };
    if (at > length || length - at < kDirHeader || !Signature(p + at, 1, 2)) {
      MibZipSkipCollect(skipped, kRest, "the archive's central directory ends early (" + listedText());
      break;
    }
    const unsigned char* h = p + at;
    uint16_t method = Le16(h + 10);
    uint32_t compressed = Le32(h + 20), claimed = Le32(h + 24);
    size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
    uint32_t localOffset = Le32(h + 42);
    if (length - at - kDirHeader < nameLen) {
      MibZipSkipCollect(skipped, kRest, "the archive's central directory ends inside an entry's name (" + listedText());
      break;
    }
    std::string name(reinterpret_cast<const char*>(h + kDirHeader), nameLen);
    at += kDirHeader + nameLen + extraLen + commentLen;  // may run past the end: the next round stops
    if (!name.empty() && name.back() == '/') continue;
    if (compressed == 0 && claimed == 0) continue;
    if (read >= kZipFileLimit) {
      MibZipSkipCollect(skipped, kRest,
                        "more than " + std::to_string(kZipFileLimit) + " files in one upload; the files after the " +
                            std::to_string(kZipFileLimit) + "th were not read");
      break;
    }
    std::string contents;
    std::string reason = ReadEntry(p, length, method, compressed, claimed, localOffset, total, &contents);
    if (!reason.empty()) {
      MibZipSkipCollect(skipped, name, reason);
      continue;
    }
    total += contents.size();
    ++read;
    if (files) files->push_back({std::move(name), std::move(contents)});
  }
  return true;
}
