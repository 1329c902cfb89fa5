// Bounded formatting, the program path and the host figures.
#include "service/process/process_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/host/host_figures.h"
#include "service/buffer/chunk_buffer.h"
#include "tests/service/test_dirs.h"

namespace {

TEST(FormatText, FitsCutsAndEmptyBuffers) {
  char b[4];
  EXPECT_EQ(FormatText(b, sizeof b, "%s", "0123456789"), -1);
  EXPECT_STREQ(b, "012");
  EXPECT_EQ(FormatText(b, sizeof b, "%d", 123), 3);
  EXPECT_STREQ(b, "123");
  EXPECT_EQ(FormatText(b, 0, "%s", ""), 0);
  EXPECT_EQ(FormatText(b, 0, "%s", "x"), -1);
}

TEST(ModulePath, GivesThisProgramsFullPath) {
  char path[kModulePathSize];
  ASSERT_EQ(ModulePath(path), 0);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(strstr(path, "test_service"), nullptr) << path;
}

TEST(HostCpuMemory, FirstCallLoadIsZeroLaterWithinRange) {
  double load = -1;
  uint64_t used = 0, physical = 0;
  EXPECT_EQ(HostCpuMemory(&load, &used, &physical), 0);
  EXPECT_EQ(load, 0.0);
  EXPECT_GT(physical, 0u);
  EXPECT_GT(used, 0u);
  EXPECT_LE(used, physical);
  EXPECT_EQ(HostCpuMemory(&load, nullptr, nullptr), 0);
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0);
}

TEST(HostFigures, ParsesProcFormats) {
  const auto dir = nvtest::TempDir("host");
  {
    std::ofstream(dir / "stat") << "cpu  100 5 50 800 45 0 0 0 0 0\ncpu0 1 2 3 4\n";
    std::ofstream(dir / "meminfo") << "MemTotal:       2048 kB\nMemFree:         100 kB\nMemAvailable:    512 kB\n";
    std::ofstream(dir / "bad") << "intr 1 2 3\n";
  }
  nv_cpu_times_t t;
  ASSERT_EQ(ReadCpuTimes(&t, (dir / "stat").c_str()), 0);
  EXPECT_EQ(t.idle, 845u);
  EXPECT_EQ(t.total, 1000u);
  EXPECT_EQ(ReadCpuTimes(&t, (dir / "bad").c_str()), -1);
  uint64_t total = 0, avail = 0;
  ASSERT_EQ(ReadMemoryFigures(&total, &avail, (dir / "meminfo").c_str()), 0);
  EXPECT_EQ(total, 2048u * 1024);
  EXPECT_EQ(avail, 512u * 1024);
  EXPECT_EQ(ReadMemoryFigures(&total, &avail, (dir / "bad").c_str()), -1);
  std::filesystem::remove_all(dir);
}

// A node that owns a chunk list, as the console's uploaded-file entries do.
struct FileNode : NvListNode<FileNode> {
  CChunkBuffer chunks;
};

TEST(ChunkNodeListClear, ReleasesNodesWithTheirChunks) {
  NvNodeList<FileNode> list;
  EXPECT_EQ(ChunkNodeListClear(list), 0);
  for (int i = 0; i < 3; ++i) {
    auto* n = new FileNode();
    n->chunks.Append(std::string(3000, 'x').data(), 3000);
    list.PushBack(n);
  }
  ASSERT_NE(list.At(1), nullptr);
  EXPECT_EQ(ChunkNodeListClear(list), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
}

}  // namespace
