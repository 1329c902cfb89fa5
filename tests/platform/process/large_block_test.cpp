// Large blocks: what a table keeps as its block grows from the heap into a
// mapping, and that a forked child does not get a mapped block.
#include "platform/process/large_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

uint8_t PatternAt(size_t i) { return static_cast<uint8_t>(i * 131 + 7) | 1; }

}  // namespace

TEST(LargeBlock, GrowingKeepsTheBytesAndAddsZerosFromTheHeapIntoAMapping) {
  size_t size = size_t{768} << 10;  // from the heap
  auto* block = static_cast<uint8_t*>(LargeBlockAllocate(size));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
  for (size_t i = 0; i < size; ++i) block[i] = PatternAt(i);
  const size_t written = size;
  // 1.5 MB, 3 MB (mapped, not a whole number of huge pages), 6 MB, 24 MB
  for (const size_t next : {size_t{3} << 19, size_t{3} << 20, size_t{6} << 20, size_t{24} << 20}) {
    block = static_cast<uint8_t*>(LargeBlockGrow(block, size, next));
    ASSERT_NE(block, nullptr) << next;
    for (size_t i = 0; i < written; ++i) ASSERT_EQ(block[i], PatternAt(i)) << next << " at " << i;
    for (size_t i = written; i < next; ++i) ASSERT_EQ(block[i], 0) << next << " at " << i;
    size = next;
  }
  LargeBlockZero(block, size);
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
  LargeBlockFree(block, size);
}

TEST(LargeBlock, AForkedChildDoesNotGetAMappedBlock) {
  size_t size = size_t{4} << 20;
  auto* block = static_cast<uint8_t*>(LargeBlockAllocate(size));
  ASSERT_NE(block, nullptr);
  block = static_cast<uint8_t*>(LargeBlockGrow(block, size, size * 2));
  ASSERT_NE(block, nullptr);
  size *= 2;
  memset(block, 1, size);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // msync answers ENOMEM for an address range that is not mapped
    const bool firstGone = msync(block, 4096, MS_ASYNC) == -1 && errno == ENOMEM;
    const bool grownGone = msync(block + size - 4096, 4096, MS_ASYNC) == -1 && errno == ENOMEM;
    _exit(firstGone && grownGone ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(block[size - 1], 1);
  LargeBlockFree(block, size);
}
