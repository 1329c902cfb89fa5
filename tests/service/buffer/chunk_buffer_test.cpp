// CChunkBuffer chunking, cap trimming and file output; the bounded copy.
#include "service/buffer/chunk_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(ChunkBuffer, ExactChunkThenSecondChunk) {
  std::string kb(1024, 'a');
  CChunkBuffer b;
  b.Append(kb.data(), 1024);
  EXPECT_EQ(1, b.Chunks().Count());
  b.Append("b", 1);
  EXPECT_EQ(2, b.Chunks().Count());
  EXPECT_EQ(1025u, b.TotalLength());
}

TEST(ChunkBuffer, CapKeepsNewestWholeChunks) {
  std::string bytes(1024, 'a');
  bytes += std::string(1024, 'b');
  CChunkBuffer b;
  b.SetCap(1500);
  b.Append(bytes.data(), 2048);
  EXPECT_EQ(1024u, b.TotalLength());
  std::vector<char> out(4096);
  EXPECT_EQ(1024u, b.Read(out.data(), 4096));
  EXPECT_EQ('b', out[0]);
}

TEST(ChunkBuffer, WriteToFileOfEmptyBufferCreatesEmptyFile) {
  auto p = std::filesystem::temp_directory_path() / ("nvchunk." + std::to_string(getpid()));
  CChunkBuffer b;
  EXPECT_EQ(0, b.WriteToFile(p.c_str()));
  EXPECT_EQ(0u, std::filesystem::file_size(p));
  b.Append("hello", 5);
  EXPECT_EQ(0, b.WriteToFile(p.c_str()));
  EXPECT_EQ(5u, std::filesystem::file_size(p));
  std::filesystem::remove(p);
  EXPECT_EQ(-1, b.WriteToFile(""));
}

TEST(BoundedCopy, AcceptsAtMost390Characters) {
  char field[391];
  std::string ok(390, 'x'), tooLong(391, 'y');
  EXPECT_EQ(1, copy_bounded_390(field, ok.c_str()));
  EXPECT_EQ(ok, field);
  EXPECT_EQ(0, copy_bounded_390(field, tooLong.c_str()));
  EXPECT_STREQ("", field);
  EXPECT_EQ(0, copy_bounded_390(field, nullptr));
}
