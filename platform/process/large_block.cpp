// mmap(MAP_PRIVATE | MAP_ANONYMOUS) from 2 MiB up, its pages faulted in for
// writing by madvise(MADV_POPULATE_WRITE), grown by mremap; calloc below.
// The pages start small and are left to the kernel's background collapse
// into huge pages (khugepaged): asked for at once, on a machine whose memory
// is fragmented the kernel compacts memory to find each one, which stalled a
// busy caller (a flow listener whose queue then overflowed) for longer than
// the address translations they save are worth.
#include "platform/process/large_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMappedFrom = size_t{2} << 20;
constexpr size_t kPage = 4096;

size_t PageRounded(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// Faults [from, from + bytes) in for writing at once, in small pages (a
// kernel without MADV_POPULATE_WRITE, before 5.14, leaves them to their
// first writes), then lets the kernel's background collapse (khugepaged)
// turn them into huge pages. The huge-page flag is cleared first, as the
// new part of a grown block inherits it from the old one.
void Populate(char* from, size_t bytes) {
  madvise(from, bytes, MADV_NOHUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(from, bytes, MADV_POPULATE_WRITE);
#endif
  madvise(from, bytes, MADV_HUGEPAGE);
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
