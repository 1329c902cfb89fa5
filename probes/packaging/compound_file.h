// The compound file writer: a version-3 structured-storage file (512-byte
// sectors, one root storage, streams only, no sub-storages) built in memory
// from a flat list of named streams, every chain contiguous. It is the
// container of the installer database; it does not read compound files and
// knows nothing of what the streams hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CStringBuffer;

// One stream of the root storage: its name as UTF-16 code units (at most 31)
// and its bytes (not owned; they outlive the write).
struct CfbStream {
  std::u16string name;
  const char* data = nullptr;
  size_t size = 0;
};

constexpr uint32_t kCfbNoStream = 0xFFFFFFFFu;
constexpr uint32_t kCfbEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kCfbFatSector = 0xFFFFFFFDu;
constexpr uint32_t kCfbDifatSector = 0xFFFFFFFCu;
constexpr uint32_t kCfbFreeSector = 0xFFFFFFFFu;
constexpr size_t kCfbSectorSize = 512;
constexpr size_t kCfbMiniSectorSize = 64;
constexpr size_t kCfbMiniStreamCutoff = 4096;
// The whole file, header included, ends before this offset.
constexpr uint64_t kCfbFileLimit = 0x7FFFFE00u;

// Writes the compound file of streams into out (emptied first). 0 when
// written; 1 when the file would pass kCfbFileLimit (logged, out empty) or
// memory ran out.
int CompoundFileWrite(const std::vector<CfbStream>& streams, CStringBuffer* out);

// The FAT and DIFAT sector counts of a file with dataSectors sectors of
// directory, mini FAT, mini stream and large streams. 0 with both set; -1
// when no settled sizes exist or the file would pass kCfbFileLimit.
int CompoundFileSizing(uint64_t dataSectors, uint32_t* fatSectors, uint32_t* difatSectors);

// The root's child tree over sorted[first..last] (inclusive): the middle
// element is the top, the elements before and after it its left and right
// subtrees. left and right are indexed by stream id and receive the sibling
// links. Returns the top's id, kCfbNoStream for an empty range.
uint32_t CfbChildTree(const std::vector<uint32_t>& sorted, int64_t first, int64_t last,
                      std::vector<uint32_t>* left, std::vector<uint32_t>* right);

// The directory order of two names: the shorter first, names of equal length
// by code units with a to z folded to A to Z. <0, 0 or >0.
int CfbCompareNames(const std::u16string& a, const std::u16string& b);
