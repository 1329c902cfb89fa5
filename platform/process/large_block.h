// Zeroed memory blocks for big in-memory tables: a private anonymous mapping
// whose pages are faulted in at once, in one system call (in huge pages when
// the kernel has them free, else collapsed into huge pages by the kernel
// later), that grows in place and that a forked child does not get, so a
// table of tens of megabytes neither takes a fault per page as it fills nor
// holds its old and new blocks both while it grows. Small blocks come from
// the heap.
#pragma once

#include <cstddef>

// A zeroed block of at least bytes (bytes > 0), null when no memory was
// given. Free it with LargeBlockFree and the same size.
void* LargeBlockAllocate(size_t bytes);
void LargeBlockFree(void* block, size_t bytes);
// The block made newBytes long (newBytes > oldBytes): its first oldBytes as
// they were, the rest zero; it may have moved. Null when no memory was given
// (the old block is then unchanged and still owned by the caller).
void* LargeBlockGrow(void* block, size_t oldBytes, size_t newBytes);
// Makes the block's bytes zero again, its pages kept.
void LargeBlockZero(void* block, size_t bytes);
