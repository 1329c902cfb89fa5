// mmap(MAP_PRIVATE | MAP_ANONYMOUS) with madvise(MADV_HUGEPAGE) from 2 MiB up;
// calloc below.
#include "platform/process/large_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMappedFrom = size_t{2} << 20;

}  // namespace

void* LargeBlockAllocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kMappedFrom) return calloc(1, bytes);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // only a request: without transparent huge pages the block has small ones
  madvise(p, bytes, MADV_HUGEPAGE);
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

void LargeBlockZero(void* block, size_t bytes) {
  if (block != nullptr) memset(block, 0, bytes);
}
