// mmap(MAP_PRIVATE | MAP_ANONYMOUS) from 2 MiB up, its pages faulted in for
// writing by madvise(MADV_POPULATE_WRITE), grown by mremap; calloc below.
// Huge pages are asked for at once only while the kernel holds enough free
// 2 MiB blocks (/proc/buddyinfo): on a machine whose memory is fragmented it
// would compact memory to find each one, which costs a busy caller more than
// the address translations they save. Otherwise the block starts with small
// pages and is left to the kernel's background collapse (khugepaged).
#include "platform/process/large_block.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMappedFrom = size_t{2} << 20;
constexpr size_t kHuge = size_t{2} << 20;
constexpr size_t kPage = 4096;

size_t PageRounded(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// The free blocks of 2 MiB and more the kernel holds, counted in 2 MiB
// (orders 9 and 10 of the buddy allocator), over every zone but DMA; 0 when
// it cannot be read.
size_t FreeHugeBlocks() {
  FILE* f = fopen("/proc/buddyinfo", "re");
  if (!f) return 0;
  size_t blocks = 0;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char* zone = strstr(line, "zone");
    if (!zone) continue;
    char* p = zone + 4;
    while (*p == ' ') ++p;
    if (strncmp(p, "DMA ", 4) == 0) continue;
    while (*p && *p != ' ') ++p;  // the zone's name
    for (int order = 0; order <= 20; ++order) {
      char* end = nullptr;
      const unsigned long count = strtoul(p, &end, 10);
      if (end == p) break;
      p = end;
      if (order >= 9) blocks += static_cast<size_t>(count) << (order - 9);
    }
  }
  fclose(f);
  return blocks;
}

// Faults [from, from + bytes) in for writing at once, in huge pages when
// the kernel has them free; a kernel without MADV_POPULATE_WRITE (before
// 5.14) leaves the pages to their first writes. The range may then be
// collapsed into huge pages in the background.
void Populate(char* from, size_t bytes) {
  // twice the need free: other processes take from them too
  const bool huge = FreeHugeBlocks() >= 2 * ((bytes + kHuge - 1) / kHuge);
  madvise(from, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(from, bytes, MADV_POPULATE_WRITE);
#endif
  if (!huge) madvise(from, bytes, MADV_HUGEPAGE);
}

}  // namespace

void* LargeBlockAllocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kMappedFrom) return calloc(1, bytes);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  Populate(static_cast<char*>(p), PageRounded(bytes));
  return p;
}

void LargeBlockFree(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMappedFrom) {
    free(block);
    return;
  }
  munmap(block, bytes);
}

void* LargeBlockGrow(void* block, size_t oldBytes, size_t newBytes) {
  if (block == nullptr || oldBytes == 0) return LargeBlockAllocate(newBytes);
  if (oldBytes < kMappedFrom) {
    void* fresh = LargeBlockAllocate(newBytes);
    if (fresh == nullptr) return nullptr;
    memcpy(fresh, block, oldBytes);
    free(block);
    return fresh;
  }
  // The old pages move with the mapping; the new part comes zeroed.
  void* p = mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return nullptr;
  const size_t kept = PageRounded(oldBytes);
  const size_t total = PageRounded(newBytes);
  if (total > kept) Populate(static_cast<char*>(p) + kept, total - kept);
  return p;
}

void LargeBlockZero(void* block, size_t bytes) {
  if (block != nullptr) memset(block, 0, bytes);
}
