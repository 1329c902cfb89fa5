// mmap(MAP_PRIVATE | MAP_ANONYMOUS) from 2 MiB up, its pages faulted in for
// writing by madvise(MADV_POPULATE_WRITE), grown by mremap; calloc below.
// A block's pages are huge (2 MiB) from the start when the kernel has that
// much memory free in blocks of 2 MiB and up (/proc/buddyinfo), so a table
// of tens of megabytes is a few dozen address translations and its random
// reads wait for memory only, not for page walks too. When it has not, the
// pages start small and are left to the kernel's background collapse
// (khugepaged): asked for then, the kernel would compact memory to find
// each one, which stalled a busy caller (a flow listener whose queue then
// overflowed) for longer than the translations they save are worth. A
// child made by fork does not get the block: it would share its pages
// until either wrote them, and each page the parent wrote then was copied.
#include "platform/process/large_block.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMappedFrom = size_t{2} << 20;
constexpr size_t kPage = 4096;

size_t PageRounded(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// The bytes the kernel has free in blocks of 2 MiB and up (order 9 and
// above of 4 KiB pages), in the zones user memory comes from; 0 when
// /proc/buddyinfo cannot be read. Its lines: "Node 0, zone   Normal" and
// the free blocks of each order from 0.
size_t HugeBlocksFree() {
  FILE* f = fopen("/proc/buddyinfo", "re");
  if (f == nullptr) return 0;
  size_t total = 0;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    const char* zone = strstr(line, "zone");
    if (zone == nullptr) continue;
    char name[32] = {};
    int used = 0;
    if (sscanf(zone, "zone %31s%n", name, &used) != 1 || strcmp(name, "DMA") == 0) continue;
    const char* at = zone + used;
    for (int order = 0;; ++order) {
      char* end = nullptr;
      const unsigned long long blocks = strtoull(at, &end, 10);
      if (end == at) break;
      at = end;
      if (order >= 9 && order < 40) total += static_cast<size_t>(blocks) << (order + 12);
    }
  }
  fclose(f);
  return total;
}

// Faults [from, from + bytes) in for writing at once (a kernel without
// MADV_POPULATE_WRITE, before 5.14, leaves them to their first writes): in
// huge pages when the kernel has twice that much free in 2 MiB blocks, so
// that none is compacted for, else in small pages that the kernel's
// background collapse (khugepaged) turns into huge ones later. The flag is
// set either way, as the new part of a grown block inherits it.
void Populate(char* from, size_t bytes) {
  const bool huge = HugeBlocksFree() >= 2 * bytes;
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
  // kept by mremap for the grown block
  madvise(p, PageRounded(bytes), MADV_DONTFORK);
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
