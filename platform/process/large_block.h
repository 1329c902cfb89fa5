// Zeroed memory blocks for big in-memory tables: a private anonymous mapping
// that asks for huge pages, so a table of tens of megabytes costs few page
// faults and few address-translation misses. Small blocks come from the heap.
#pragma once

#include <cstddef>

// A zeroed block of at least bytes (bytes > 0), null when no memory was
// given. Free it with LargeBlockFree and the same size.
void* LargeBlockAllocate(size_t bytes);
void LargeBlockFree(void* block, size_t bytes);
// Makes the block's bytes zero again, the huge pages kept.
void LargeBlockZero(void* block, size_t bytes);
