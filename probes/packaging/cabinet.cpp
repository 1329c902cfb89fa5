// The stored cabinet writer: header, one folder, the file entries and the
// data blocks of the files' concatenated bytes.
#include "probes/packaging/cabinet.h"

#include <algorithm>

namespace {

void Append16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Append32(std::string* out, uint32_t v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}

constexpr size_t kHeaderSize = 36;
constexpr size_t kFolderSize = 8;
constexpr size_t kFileEntrySize = 16;  // before the name
constexpr size_t kBlockHeaderSize = 8;

}  // namespace

uint32_t CabChecksum(const void* bytes, size_t size, uint32_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t sum = seed;
  size_t whole = size / 4;
  for (size_t i = 0; i < whole; ++i, p += 4)
    sum ^= uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  switch (size % 4) {
    case 3:
      sum ^= uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      break;
    case 2:
      sum ^= uint32_t{p[0]} << 8 | p[1];
      break;
    case 1:
      sum ^= p[0];
      break;
  }
  return sum;
}

void MsiCabinetWrite(const std::vector<CabFile>& files, std::string* out) {
  out->clear();
  size_t entries = 0;
  uint64_t total = 0;
  for (const CabFile& f : files) {
    entries += kFileEntrySize + f.name.size() + 1;
    total += f.size;
  }
  const size_t blocks = std::max<size_t>(1, static_cast<size_t>((total + kCabBlockSize - 1) / kCabBlockSize));
  const size_t dataStart = kHeaderSize + kFolderSize + entries;
  const size_t cabinetSize = dataStart + blocks * kBlockHeaderSize + static_cast<size_t>(total);
  out->reserve(cabinetSize);

  out->append("MSCF", 4);
  Append32(out, 0);
  Append32(out, static_cast<uint32_t>(cabinetSize));
  Append32(out, 0);
  Append32(out, kHeaderSize + kFolderSize);  // coffFiles
  Append32(out, 0);
  out->push_back(3);  // versionMinor
  out->push_back(1);  // versionMajor
  Append16(out, 1);   // cFolders
  Append16(out, static_cast<uint32_t>(files.size()));
  Append16(out, 0);       // flags
  Append16(out, 0x1234);  // setID
  Append16(out, 0);       // iCabinet

  Append32(out, static_cast<uint32_t>(dataStart));
  Append16(out, static_cast<uint32_t>(blocks));
  Append16(out, 0);  // stored

  uint64_t offset = 0;
  for (const CabFile& f : files) {
    Append32(out, static_cast<uint32_t>(f.size));
    Append32(out, static_cast<uint32_t>(offset));
    Append16(out, 0);       // iFolder
    Append16(out, 0x226C);  // 1997-03-12
    Append16(out, 0);
    Append16(out, 0x0020);  // archive
    out->append(f.name);
    out->push_back('\0');
    offset += f.size;
  }

  // Data blocks over the files' bytes as one run, a block crossing from one
  // file into the next where it falls so.
  size_t fileIndex = 0, fileOffset = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kCabBlockSize, total - b * kCabBlockSize));
    const size_t header = out->size();
    out->append(kBlockHeaderSize, '\0');
    size_t left = length;
    while (left > 0) {
      const CabFile& f = files[fileIndex];
      size_t take = std::min(left, f.size - fileOffset);
      out->append(f.data + fileOffset, take);
      fileOffset += take;
      left -= take;
      if (fileOffset == f.size) {
        ++fileIndex;
        fileOffset = 0;
      }
    }
    uint32_t lo = length & 0xFF, hi = (length >> 8) & 0xFF;
    uint32_t sum = CabChecksum(out->data() + header + kBlockHeaderSize, length, 0) ^ (lo * 0x10001u + hi * 0x1000100u);
    char* h = out->data() + header;
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    h[4] = h[6] = static_cast<char>(length & 0xFF);
    h[5] = h[7] = static_cast<char>((length >> 8) & 0xFF);
  }
}
