// The compound file writer: sizes the FAT and DIFAT, lays out the directory,
// the mini FAT, the mini stream and the large streams in one pass, and writes
// the whole file into a buffer reserved at its final size.
#include "probes/packaging/compound_file.h"

#include <algorithm>
#include <cstring>

#include "service/buffer/string_buffer.h"
#include "service/log/log.h"

namespace {

constexpr uint32_t kFatEntriesPerSector = 128;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDifatEntriesPerSector = 127;
constexpr size_t kDirEntrySize = 128;
constexpr size_t kDirEntriesPerSector = kCfbSectorSize / kDirEntrySize;

// The installer database's class {000C1084-0000-0000-C000-000000000046}.
constexpr unsigned char kMsiDatabaseClsid[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint64_t SectorsFor(uint64_t bytes) { return (bytes + kCfbSectorSize - 1) / kCfbSectorSize; }

// One directory entry as written.
struct DirEntry {
  const std::u16string* name = nullptr;
  uint8_t type = 2;
  uint32_t left = kCfbNoStream;
  uint32_t right = kCfbNoStream;
  uint32_t child = kCfbNoStream;
  uint32_t start = kCfbEndOfChain;
  uint32_t size = 0;
};

void WriteDirEntry(unsigned char* p, const DirEntry& e) {
  size_t units = std::min<size_t>(e.name->size(), 31);
  for (size_t i = 0; i < units; ++i) Put16(p + 2 * i, static_cast<uint16_t>((*e.name)[i]));
  Put16(p + 64, static_cast<uint16_t>(2 * units + 2));
  p[66] = e.type;
  p[67] = 1;  // black
  Put32(p + 68, e.left);
  Put32(p + 72, e.right);
  Put32(p + 76, e.child);
  if (e.type == 5) memcpy(p + 80, kMsiDatabaseClsid, sizeof kMsiDatabaseClsid);
  Put32(p + 116, e.start);
  Put32(p + 120, e.size);
}

// An unused entry of the last directory sector: all zero but for the three
// links, which say "none" so that readers walking the sector skip it.
void WriteUnusedDirEntry(unsigned char* p) {
  Put32(p + 68, kCfbNoStream);
  Put32(p + 72, kCfbNoStream);
  Put32(p + 76, kCfbNoStream);
}

// Writes a contiguous chain of count sectors from first into the FAT.
void Chain(unsigned char* fat, uint32_t first, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t s = first + static_cast<uint32_t>(i);
    Put32(fat + 4 * static_cast<size_t>(s), i + 1 < count ? s + 1 : kCfbEndOfChain);
  }
}

}  // namespace

int CfbCompareNames(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

uint32_t CfbChildTree(const std::vector<uint32_t>& sorted, int64_t first, int64_t last,
                      std::vector<uint32_t>* left, std::vector<uint32_t>* right) {
  if (first > last) return kCfbNoStream;
  int64_t mid = (first + last) / 2;
  uint32_t top = sorted[static_cast<size_t>(mid)];
  (*left)[top] = CfbChildTree(sorted, first, mid - 1, left, right);
  (*right)[top] = CfbChildTree(sorted, mid + 1, last, left, right);
  return top;
}

int CompoundFileSizing(uint64_t dataSectors, uint32_t* fatSectors, uint32_t* difatSectors) {
  if (dataSectors > 0xFFFFFFFAull) return -1;
  uint64_t f = 1, d = 0;
  for (int round = 0; round < 64; ++round) {
    uint64_t total = f + d + dataSectors;
    uint64_t f2 = (total + kFatEntriesPerSector - 1) / kFatEntriesPerSector;
    uint64_t d2 = f2 < kHeaderDifatEntries + 1 ? 0 : (f2 + 17) / kDifatEntriesPerSector;
    if (f2 == f && d2 == d) {
      if ((total + 1) * kCfbSectorSize > kCfbFileLimit) return -1;
      *fatSectors = static_cast<uint32_t>(f);
      *difatSectors = static_cast<uint32_t>(d);
      return 0;
    }
    f = f2;
    d = d2;
  }
  return -1;
}

int CompoundFileWrite(const std::vector<CfbStream>& streams, CStringBuffer* out) {
  out->Free();
  static const std::u16string kRootName = u"Root Entry";
  const size_t count = streams.size();
  std::vector<DirEntry> dir(count + 1);
  dir[0].name = &kRootName;
  dir[0].type = 5;

  // Small streams: mini sectors in input order. Large streams get their
  // sectors once the areas before them are sized.
  uint64_t miniBytes = 0;
  uint64_t largeSectors = 0;
  for (size_t i = 0; i < count; ++i) {
    const CfbStream& s = streams[i];
    DirEntry& e = dir[i + 1];
    e.name = &s.name;
    e.size = static_cast<uint32_t>(s.size);
    if (s.size >= kCfbMiniStreamCutoff) {
      // A stream past 32 bits is refused by the sizing whatever else is there.
      largeSectors += s.size > 0xFFFFFFFFull ? (uint64_t{1} << 40) : SectorsFor(s.size);
    } else if (s.size > 0) {
      e.start = static_cast<uint32_t>(miniBytes / kCfbMiniSectorSize);
      miniBytes += (s.size + kCfbMiniSectorSize - 1) / kCfbMiniSectorSize * kCfbMiniSectorSize;
    }
  }
  const uint64_t miniSectors = miniBytes / kCfbMiniSectorSize;
  const uint64_t dirSectors = SectorsFor((count + 1) * kDirEntrySize);
  const uint64_t miniFatSectors = SectorsFor(4 * miniSectors);
  const uint64_t miniStreamSectors = SectorsFor(miniBytes);
  const uint64_t dataSectors = dirSectors + miniFatSectors + miniStreamSectors + largeSectors;
  uint32_t f = 0, d = 0;
  if (CompoundFileSizing(dataSectors, &f, &d) != 0) {
    LogPrintf(
        "[probes] probe MSI not written: its %llu data sectors (512 bytes each) need a compound file past "
        "the version-3 limit this writer keeps to (the file must end before offset 0x7FFFFE00, below 2 GB)",
        static_cast<unsigned long long>(dataSectors));
    return 1;
  }
  const uint64_t totalSectors = f + d + dataSectors;
  const uint32_t dirStart = f + d;
  const uint32_t miniFatStart = dirStart + static_cast<uint32_t>(dirSectors);
  const uint32_t miniStreamStart = miniFatStart + static_cast<uint32_t>(miniFatSectors);
  uint32_t next = miniStreamStart + static_cast<uint32_t>(miniStreamSectors);

  char* block = out->AssignZeros(static_cast<int32_t>((totalSectors + 1) * kCfbSectorSize));
  if (!block) {
    LogPrintf("[probes] probe MSI not written: out of memory for its %llu-byte compound file",
              static_cast<unsigned long long>((totalSectors + 1) * kCfbSectorSize));
    return 1;
  }
  unsigned char* file = reinterpret_cast<unsigned char*>(block);
  auto sector = [file](uint64_t n) { return file + kCfbSectorSize * (n + 1); };

  // Header.
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  memcpy(file, kSignature, sizeof kSignature);
  Put16(file + 24, 0x003E);
  Put16(file + 26, 3);
  Put16(file + 28, 0xFFFE);
  Put16(file + 30, 9);
  Put16(file + 32, 6);
  Put32(file + 44, f);
  Put32(file + 48, dirStart);
  Put32(file + 56, kCfbMiniStreamCutoff);
  Put32(file + 60, miniFatSectors ? miniFatStart : kCfbEndOfChain);
  Put32(file + 64, static_cast<uint32_t>(miniFatSectors));
  Put32(file + 68, d ? f : kCfbEndOfChain);
  Put32(file + 72, d);
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) Put32(file + 76 + 4 * i, i < f ? i : kCfbFreeSector);

  // FAT: free past the last sector, then the areas' chains.
  unsigned char* fat = sector(0);
  memset(fat, 0xFF, static_cast<size_t>(f) * kCfbSectorSize);
  for (uint32_t i = 0; i < f; ++i) Put32(fat + 4 * i, kCfbFatSector);
  for (uint32_t i = 0; i < d; ++i) Put32(fat + 4 * (f + i), kCfbDifatSector);
  Chain(fat, dirStart, dirSectors);
  Chain(fat, miniFatStart, miniFatSectors);
  Chain(fat, miniStreamStart, miniStreamSectors);
  for (size_t i = 0; i < count; ++i) {
    if (streams[i].size < kCfbMiniStreamCutoff) continue;
    uint64_t n = SectorsFor(streams[i].size);
    dir[i + 1].start = next;
    Chain(fat, next, n);
    memcpy(sector(next), streams[i].data, streams[i].size);
    next += static_cast<uint32_t>(n);
  }

  // DIFAT sectors: the FAT sector numbers past the header's 109.
  for (uint32_t k = 0; k < d; ++k) {
    unsigned char* p = sector(f + k);
    for (uint32_t j = 0; j < kDifatEntriesPerSector; ++j) {
      uint64_t fs = kHeaderDifatEntries + uint64_t{kDifatEntriesPerSector} * k + j;
      Put32(p + 4 * j, fs < f ? static_cast<uint32_t>(fs) : kCfbFreeSector);
    }
    Put32(p + 4 * kDifatEntriesPerSector, k + 1 < d ? f + k + 1 : kCfbEndOfChain);
  }

  // Mini FAT and mini stream.
  if (miniFatSectors) memset(sector(miniFatStart), 0xFF, static_cast<size_t>(miniFatSectors) * kCfbSectorSize);
  unsigned char* miniFat = sector(miniFatStart);
  unsigned char* mini = sector(miniStreamStart);
  for (size_t i = 0; i < count; ++i) {
    const CfbStream& s = streams[i];
    if (s.size == 0 || s.size >= kCfbMiniStreamCutoff) continue;
    uint32_t first = dir[i + 1].start;
    uint32_t n = static_cast<uint32_t>((s.size + kCfbMiniSectorSize - 1) / kCfbMiniSectorSize);
    for (uint32_t j = 0; j < n; ++j) Put32(miniFat + 4 * (first + j), j + 1 < n ? first + j + 1 : kCfbEndOfChain);
    memcpy(mini + kCfbMiniSectorSize * first, s.data, s.size);
  }
  if (miniBytes) {
    dir[0].start = miniStreamStart;
    dir[0].size = static_cast<uint32_t>(miniBytes);
  }

  // Directory: the root's children as a tree over the sorted names.
  std::vector<uint32_t> sorted(count);
  for (size_t i = 0; i < count; ++i) sorted[i] = static_cast<uint32_t>(i + 1);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&dir](uint32_t a, uint32_t b) { return CfbCompareNames(*dir[a].name, *dir[b].name) < 0; });
  std::vector<uint32_t> left(count + 1, kCfbNoStream), right(count + 1, kCfbNoStream);
  dir[0].child = CfbChildTree(sorted, 0, static_cast<int64_t>(count) - 1, &left, &right);
  for (size_t i = 1; i <= count; ++i) {
    dir[i].left = left[i];
    dir[i].right = right[i];
  }
  unsigned char* dirArea = sector(dirStart);
  for (size_t i = 0; i <= count; ++i) WriteDirEntry(dirArea + kDirEntrySize * i, dir[i]);
  for (size_t i = count + 1; i < dirSectors * kDirEntriesPerSector; ++i)
    WriteUnusedDirEntry(dirArea + kDirEntrySize * i);
  return 0;
}
