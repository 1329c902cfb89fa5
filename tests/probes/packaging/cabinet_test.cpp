// The stored cabinet against cabextract (test mode checks every block's
// checksum) and gcab (lists and extracts): the header, folder and file
// fields, block cutting at 32,768 bytes, and the block checksum.
#include "probes/packaging/cabinet.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/probes/packaging/packaging_tools.h"

namespace {

using packtest::Le16;
using packtest::Le32;

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(MsiCabinetWrite, ThreeFilesGiveTheirEntriesBlocksAndSize) {
  const std::string a = Bytes(100, 1), b, c = Bytes(40000, 3);
  std::string cab;
  MsiCabinetWrite({{"F_Exe", a.data(), a.size()}, {"F_Conf", b.data(), 0}, {"F_Cert", c.data(), c.size()}}, &cab);
  const size_t entries = (16 + 6) + (16 + 7) + (16 + 7);
  const size_t want = 44 + entries + 8 + 32768 + 8 + 7332;
  ASSERT_EQ(cab.size(), want);
  EXPECT_EQ(cab.substr(0, 4), "MSCF");
  EXPECT_EQ(Le32(cab, 8), want);
  EXPECT_EQ(Le32(cab, 16), 44u);
  EXPECT_EQ(cab[24], 3);
  EXPECT_EQ(cab[25], 1);
  EXPECT_EQ(Le16(cab, 26), 1);  // folders
  EXPECT_EQ(Le16(cab, 28), 3);  // files
  EXPECT_EQ(Le16(cab, 32), 0x1234);
  EXPECT_EQ(Le32(cab, 36), 44u + entries);  // first data block
  EXPECT_EQ(Le16(cab, 40), 2);              // blocks
  EXPECT_EQ(Le16(cab, 42), 0);              // stored
  size_t at = 44;
  const uint32_t sizes[] = {100, 0, 40000}, offsets[] = {0, 100, 100};
  const char* names[] = {"F_Exe", "F_Conf", "F_Cert"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Le32(cab, at), sizes[i]);
    EXPECT_EQ(Le32(cab, at + 4), offsets[i]);
    EXPECT_EQ(Le16(cab, at + 10), 0x226C);
    EXPECT_EQ(Le16(cab, at + 14), 0x0020);
    EXPECT_STREQ(cab.c_str() + at + 16, names[i]);
    at += 16 + strlen(names[i]) + 1;
  }
  EXPECT_EQ(Le16(cab, at + 4), 32768);
  EXPECT_EQ(Le16(cab, at + 6), 32768);
  EXPECT_EQ(Le16(cab, at + 8 + 32768 + 4), 7332);

  packtest::CScratch scratch;
  const std::string path = scratch.Write("t.cab", cab);
  const packtest::tool_run_t t = packtest::RunTool("cabextract -t " + path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_NE(t.output.find("All done, no errors."), std::string::npos) << t.output;
  const packtest::tool_run_t l = packtest::RunTool("gcab -l " + path);
  ASSERT_EQ(l.status, 0) << l.output;
  const std::vector<std::string> lines = packtest::Lines(l.output);
  ASSERT_EQ(lines.size(), 3u) << l.output;
  for (int i = 0; i < 3; ++i) {
    const std::string want_start = std::string(names[i]) + " ";
    EXPECT_EQ(lines[i].rfind(want_start, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" " + std::to_string(sizes[i]) + " "), std::string::npos) << lines[i];
  }
  const packtest::tool_run_t x = packtest::RunTool("gcab -x -C " + scratch.Dir() + " " + path);
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(packtest::ReadFileBytes(scratch.Path("F_Exe")), a);
  EXPECT_EQ(packtest::ReadFileBytes(scratch.Path("F_Conf")), b);
  EXPECT_EQ(packtest::ReadFileBytes(scratch.Path("F_Cert")), c);
}

TEST(MsiCabinetWrite, BlocksCutAtTheirSizeAndPassChecksums) {
  struct block_case_t {
    std::vector<size_t> files;
    std::vector<uint16_t> blocks;
  };
  const block_case_t cases[] = {
      {{}, {0}},
      {{0}, {0}},
      {{1}, {1}},
      {{32768}, {32768}},
      {{32769}, {32768, 1}},
      {{32767, 2}, {32768, 1}},  // a block crossing into the next file
      {{3, 0, 5, 65536, 7}, {32768, 32768, 15}},
  };
  for (const block_case_t& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    std::vector<std::string> data;
    std::vector<CabFile> files;
    for (size_t i = 0; i < c.files.size(); ++i) data.push_back(Bytes(c.files[i], static_cast<uint32_t>(i)));
    for (size_t i = 0; i < c.files.size(); ++i)
      files.push_back({"f" + std::to_string(i), data[i].data(), data[i].size()});
    std::string cab;
    MsiCabinetWrite(files, &cab);
    ASSERT_EQ(Le16(cab, 40), c.blocks.size());
    size_t at = Le32(cab, 36);
    for (uint16_t len : c.blocks) {
      EXPECT_EQ(Le16(cab, at + 4), len);
      EXPECT_EQ(Le16(cab, at + 6), len);
      at += 8 + len;
    }
    EXPECT_EQ(at, cab.size());
    EXPECT_EQ(Le32(cab, 8), cab.size());
    if (files.empty()) continue;  // cabextract wants at least one file
    packtest::CScratch scratch;
    const std::string path = scratch.Write("t.cab", cab);
    const packtest::tool_run_t t = packtest::RunTool("cabextract -t " + path);
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_NE(t.output.find("All done, no errors."), std::string::npos) << t.output;
  }
}

TEST(CabChecksum, GroupsAndTailsAsTheFormatFoldsThem) {
  const unsigned char one[] = {0x41};
  EXPECT_EQ(CabChecksum(one, 1, 0) ^ 0x00010001u, 0x00010040u);
  const unsigned char four[] = {1, 2, 3, 4};
  EXPECT_EQ(CabChecksum(four, 4, 0), 0x04030201u);
  EXPECT_EQ(CabChecksum(four, 3, 0), 0x00010203u);
  EXPECT_EQ(CabChecksum(four, 2, 0), 0x00000102u);
  EXPECT_EQ(CabChecksum(four, 4, 0xFFFFFFFFu), 0xFBFCFDFEu);

  const std::string a = "A";
  std::string cab;
  MsiCabinetWrite({{"a", a.data(), 1}}, &cab);
  EXPECT_EQ(Le32(cab, Le32(cab, 36)), 0x00010040u);
}

}  // namespace
