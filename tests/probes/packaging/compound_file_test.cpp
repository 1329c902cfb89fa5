// The compound file writer against olefile (strict) and gsf: stream sets
// around the mini-stream cutoff and sector boundaries, many streams, long and
// Unicode names, a file large enough for DIFAT sectors; the header fields,
// the FAT chains and the directory order.
#include "probes/packaging/compound_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <map>
#include <random>

#include "service/buffer/string_buffer.h"
#include "service/log/log.h"
#include "tests/probes/packaging/packaging_tools.h"
#include "tests/service/source_tree.h"

namespace {

using packtest::Le16;
using packtest::Le32;

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A stream with its bytes held by the test.
struct owned_t {
  std::u16string name;
  std::string data;
};

std::string Write(const std::vector<owned_t>& owned) {
  std::vector<CfbStream> streams;
  for (const owned_t& o : owned) streams.push_back({o.name, o.data.data(), o.data.size()});
  CStringBuffer out;
  EXPECT_EQ(CompoundFileWrite(streams, &out), 0);
  return std::string(out.Data() ? out.Data() : "", static_cast<size_t>(out.Length()));
}

const char* Sector(const std::string& file, uint32_t n) { return file.data() + 512 * (size_t{n} + 1); }

uint32_t Fat(const std::string& file, uint32_t sector) {
  return Le32(file, 512 * (size_t{sector / 128} + 1) + 4 * (sector % 128));
}

// The length of the FAT chain from start, or 0 when it leaves the file or
// loops.
uint32_t ChainLength(const std::string& file, uint32_t start) {
  uint32_t n = 0;
  const uint32_t sectors = static_cast<uint32_t>(file.size() / 512 - 1);
  for (uint32_t s = start; s != kCfbEndOfChain; s = Fat(file, s)) {
    if (s >= sectors || ++n > sectors) return 0;
  }
  return n;
}

struct dir_entry_t {
  std::u16string name;
  uint8_t type;
  uint32_t left, right, child, start, size;
};

std::vector<dir_entry_t> Directory(const std::string& file) {
  std::vector<dir_entry_t> out;
  const uint32_t sectors = static_cast<uint32_t>(file.size() / 512 - 1);
  uint32_t guard = 0;
  for (uint32_t s = Le32(file, 48); s != kCfbEndOfChain && s < sectors && guard++ < sectors; s = Fat(file, s)) {
    std::string sec(Sector(file, s), 512);
    for (int i = 0; i < 4; ++i) {
      size_t at = 128 * i;
      dir_entry_t e;
      uint16_t bytes = Le16(sec, at + 64);
      for (uint16_t u = 0; u + 2 < bytes && u < 64; u += 2) e.name.push_back(static_cast<char16_t>(Le16(sec, at + u)));
      e.type = static_cast<uint8_t>(sec[at + 66]);
      e.left = Le32(sec, at + 68);
      e.right = Le32(sec, at + 72);
      e.child = Le32(sec, at + 76);
      e.start = Le32(sec, at + 116);
      e.size = Le32(sec, at + 120);
      out.push_back(e);
    }
  }
  return out;
}

// olefile and gsf agree that the file holds exactly these streams with
// these sizes and bytes.
void ExpectReadersSee(const std::vector<owned_t>& streams, const std::string& file) {
  packtest::CScratch scratch;
  const std::string path = scratch.Write("t.cfb", file);
  const packtest::tool_run_t ole =
      packtest::RunTool("/usr/bin/python3 " + nvtest::SourceFile("tests/probes/packaging/cfb_check.py") + " " + path);
  ASSERT_EQ(ole.status, 0) << ole.output;
  std::map<std::string, std::string> seen;
  for (const std::string& line : packtest::Lines(ole.output)) {
    if (line.rfind("stream ", 0) != 0) continue;
    size_t a = line.find(' ', 7);
    seen[line.substr(7, a - 7)] = line.substr(a + 1);
  }
  EXPECT_NE(ole.output.find("issues 0"), std::string::npos) << ole.output;
  ASSERT_EQ(seen.size(), streams.size()) << ole.output;
  for (const owned_t& s : streams) {
    const std::string key = packtest::Utf16Hex(s.name);
    ASSERT_TRUE(seen.count(key)) << key << "\n" << ole.output;
    EXPECT_EQ(seen[key], std::to_string(s.data.size()) + " " + packtest::Sha256Hex(s.data));
  }

  const packtest::tool_run_t gsf = packtest::RunTool("gsf list " + path);
  ASSERT_EQ(gsf.status, 0) << gsf.output;
  size_t files = 0;
  for (const std::string& line : packtest::Lines(gsf.output))
    files += line.rfind("f ", 0) == 0 && line.find("*root*") == std::string::npos;
  EXPECT_EQ(files, streams.size()) << gsf.output;
  for (const owned_t& s : streams) {
    EXPECT_NE(gsf.output.find(" " + std::to_string(s.data.size()) + " "), std::string::npos) << gsf.output;
  }
}

struct cfb_case_t {
  const char* what;
  std::vector<size_t> sizes;
};

TEST(CompoundFileWrite, StreamSetsReadBackByteIdentical) {
  const cfb_case_t cases[] = {
      {"no streams", {}},
      {"one empty stream", {0}},
      {"just below the mini-stream cutoff", {4095}},
      {"at the mini-stream cutoff", {4096}},
      {"around mini sectors", {1, 63, 64, 65, 127, 128}},
      {"around sectors", {4097, 4607, 4608, 4609, 8192}},
      {"small, empty and large mixed", {10, 0, 5000, 4095, 0, 70000, 3}},
      {"enough mini sectors for two mini FAT sectors", {4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}},
  };
  for (const cfb_case_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<owned_t> streams;
    for (size_t i = 0; i < c.sizes.size(); ++i)
      streams.push_back({u"s" + std::u16string(1, static_cast<char16_t>(u'A' + i)), Bytes(c.sizes[i], i)});
    const std::string file = Write(streams);
    ASSERT_EQ(file.size() % 512, 0u);
    ExpectReadersSee(streams, file);
  }
}

TEST(CompoundFileWrite, CutoffDecidesMiniOrLargeStream) {
  {
    const std::vector<owned_t> streams = {{u"small", Bytes(4095, 1)}};
    const std::string file = Write(streams);
    const std::vector<dir_entry_t> dir = Directory(file);
    EXPECT_EQ(dir[1].start, 0u);
    EXPECT_EQ(dir[1].size, 4095u);
    EXPECT_EQ(dir[0].size, 64u * 64u);  // 64 mini sectors
    EXPECT_EQ(Le32(file, 64), 1u);      // 64 mini FAT entries: one sector
    EXPECT_EQ(ChainLength(file, dir[0].start), 8u);
    const std::string miniFat(Sector(file, Le32(file, 60)), 512);
    for (uint32_t i = 0; i < 63; ++i) EXPECT_EQ(Le32(miniFat, 4 * i), i + 1);
    EXPECT_EQ(Le32(miniFat, 4 * 63), kCfbEndOfChain);
    EXPECT_EQ(Le32(miniFat, 4 * 64), kCfbFreeSector);
  }
  {
    const std::vector<owned_t> streams = {{u"large", Bytes(4096, 2)}};
    const std::string file = Write(streams);
    const std::vector<dir_entry_t> dir = Directory(file);
    EXPECT_EQ(ChainLength(file, dir[1].start), 8u);
    EXPECT_EQ(dir[1].size, 4096u);
    EXPECT_EQ(Le32(file, 60), kCfbEndOfChain);
    EXPECT_EQ(Le32(file, 64), 0u);
    EXPECT_EQ(dir[0].start, kCfbEndOfChain);
    EXPECT_EQ(dir[0].size, 0u);
  }
}

TEST(CompoundFileWrite, TwoHundredStreamsFillFiftyOneDirectorySectors) {
  std::vector<owned_t> streams;
  for (int i = 0; i < 200; ++i) {
    std::u16string name = u"stream";
    for (char ch : std::to_string(i)) name.push_back(static_cast<char16_t>(ch));
    streams.push_back({name, Bytes(static_cast<size_t>(i * 37), static_cast<uint32_t>(i))});
  }
  const std::string file = Write(streams);
  EXPECT_EQ(ChainLength(file, Le32(file, 48)), 51u);
  const std::vector<dir_entry_t> dir = Directory(file);
  ASSERT_EQ(dir.size(), 204u);
  for (size_t i = 201; i < dir.size(); ++i) {
    EXPECT_EQ(dir[i].type, 0);
    EXPECT_EQ(dir[i].left, kCfbNoStream);
    EXPECT_EQ(dir[i].right, kCfbNoStream);
    EXPECT_EQ(dir[i].child, kCfbNoStream);
  }
  ExpectReadersSee(streams, file);
}

TEST(CompoundFileWrite, LongAndUnicodeNamesReadBack) {
  const std::vector<owned_t> streams = {
      {std::u16string(31, u'x'), Bytes(100, 1)},
      {u"\u0414\u0430\u043d\u043d\u044b\u0435", Bytes(5000, 2)},  // Cyrillic
      {u"\u6570\u636e\u6d41", Bytes(10, 3)},                      // CJK
      {u"\u00e9t\u00e9 \u00fcber", Bytes(4095, 4)},
      {u"\x05SummaryInformation", Bytes(300, 5)},
      {u"\x4840\x3f3f\x4577", Bytes(64, 6)},  // an encoded installer name
  };
  const std::string file = Write(streams);
  ExpectReadersSee(streams, file);
}

TEST(CompoundFileWrite, TwentyMegabytesNeedDifatSectors) {
  const std::vector<owned_t> streams = {{u"small", Bytes(700, 1)}, {u"big", Bytes(20u << 20, 2)}};
  const std::string file = Write(streams);
  const uint32_t f = Le32(file, 44), d = Le32(file, 72);
  EXPECT_GT(f, 109u);
  EXPECT_EQ(d, (f - 109 + 126) / 127);
  EXPECT_EQ(Le32(file, 68), f);
  for (uint32_t i = 0; i < 109; ++i) EXPECT_EQ(Le32(file, 76 + 4 * i), i);
  // The DIFAT sectors list the remaining FAT sectors and chain to each other.
  uint32_t next = 109;
  for (uint32_t k = 0; k < d; ++k) {
    const std::string sec(Sector(file, f + k), 512);
    for (uint32_t j = 0; j < 127; ++j, ++next) EXPECT_EQ(Le32(sec, 4 * j), next < f ? next : kCfbFreeSector);
    EXPECT_EQ(Le32(sec, 508), k + 1 < d ? f + k + 1 : kCfbEndOfChain);
    EXPECT_EQ(Fat(file, f + k), kCfbDifatSector);
  }
  for (uint32_t i = 0; i < f; ++i) ASSERT_EQ(Fat(file, i), kCfbFatSector);
  uint32_t fs = 0, ds = 0;
  const uint64_t data = (file.size() / 512 - 1) - f - d;
  ASSERT_EQ(CompoundFileSizing(data, &fs, &ds), 0);
  EXPECT_EQ(fs, f);
  EXPECT_EQ(ds, d);
  ExpectReadersSee(streams, file);
}

TEST(CompoundFileSizing, RefusesPastTheFileLimit) {
  uint32_t f = 0, d = 0;
  // The largest data-sector count whose file still ends at or before
  // 0x7FFFFE00, searched for; the limit itself is checked below it.
  uint64_t ok = 0, bad = 1u << 23;
  while (bad - ok > 1) {
    const uint64_t mid = (ok + bad) / 2;
    (CompoundFileSizing(mid, &f, &d) == 0 ? ok : bad) = mid;
  }
  ASSERT_GT(ok, 4000000u);
  ASSERT_EQ(CompoundFileSizing(ok, &f, &d), 0);
  EXPECT_LE((f + d + ok + 1) * 512, kCfbFileLimit);
  EXPECT_GT((f + d + ok + 2) * 512, kCfbFileLimit);
  EXPECT_NE(CompoundFileSizing(ok + 1, &f, &d), 0);
  EXPECT_NE(CompoundFileSizing(0xFFFFFFFBull, &f, &d), 0);
  EXPECT_NE(CompoundFileSizing(uint64_t{1} << 40, &f, &d), 0);
  // Small files: one FAT sector covers 128 sectors, itself included.
  ASSERT_EQ(CompoundFileSizing(127, &f, &d), 0);
  EXPECT_EQ(f, 1u);
  ASSERT_EQ(CompoundFileSizing(128, &f, &d), 0);
  EXPECT_EQ(f, 2u);
  EXPECT_EQ(d, 0u);
}

TEST(CompoundFileWrite, RefusesAFilePastTheLimitWithItsLine) {
  // The bytes are an untouched reservation: the writer refuses before it
  // reads them.
  const size_t big = 0x7FF00000u;
  void* map = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  packtest::CScratch scratch;
  const std::string log = scratch.Path("log");
  ASSERT_EQ(LogOpen(log.c_str(), 0, 0), 0);
  CStringBuffer out;
  out.Assign("old", 3);
  const std::vector<CfbStream> streams = {{u"small", "abc", 3}, {u"big", static_cast<const char*>(map), big}};
  EXPECT_NE(CompoundFileWrite(streams, &out), 0);
  LogClose();
  munmap(map, big);
  EXPECT_EQ(out.Length(), 0);
  const uint64_t data = 1 + 1 + 1 + big / 512;  // directory, mini FAT, mini stream, the large stream
  EXPECT_NE(packtest::ReadFileBytes(log).find(
                "[probes] probe MSI not written: its " + std::to_string(data) +
                " data sectors (512 bytes each) need a compound file past the version-3 limit this writer keeps to "
                "(the file must end before offset 0x7FFFFE00, below 2 GB)"),
            std::string::npos)
      << packtest::ReadFileBytes(log);
}

TEST(CfbCompareNames, ShorterFirstThenUnitsWithCaseFolded) {
  EXPECT_LT(CfbCompareNames(u"File", u"_Tables"), 0);
  EXPECT_GT(CfbCompareNames(u"_Tables", u"File"), 0);
  EXPECT_EQ(CfbCompareNames(u"abcD", u"ABCd"), 0);
  EXPECT_LT(CfbCompareNames(u"ABC", u"ABD"), 0);
  EXPECT_GT(CfbCompareNames(u"_", u"a"), 0);  // 'a' folds to 'A' (0x41), below '_' (0x5F)
}

TEST(CfbChildTree, MiddleIsTopAndHalvesHangBelow) {
  const std::vector<uint32_t> sorted = {5, 3, 7, 1, 2, 6, 4};
  std::vector<uint32_t> left(8, kCfbNoStream), right(8, kCfbNoStream);
  EXPECT_EQ(CfbChildTree(sorted, 0, 6, &left, &right), 1u);
  EXPECT_EQ(left[1], 3u);
  EXPECT_EQ(right[1], 6u);
  EXPECT_EQ(left[3], 5u);
  EXPECT_EQ(right[3], 7u);
  EXPECT_EQ(left[6], 2u);
  EXPECT_EQ(right[6], 4u);
  EXPECT_EQ(left[5], kCfbNoStream);
  EXPECT_EQ(CfbChildTree(sorted, 3, 2, &left, &right), kCfbNoStream);
}

TEST(CompoundFileWrite, RootChildTreeFollowsNameOrder) {
  const std::vector<owned_t> streams = {
      {u"_Tables", "a"}, {u"File", "b"}, {u"Media", "c"}, {u"file", "d"}, {u"AB", "e"}};
  const std::string file = Write(streams);
  const std::vector<dir_entry_t> dir = Directory(file);
  // In-order walk of the tree from the root's child.
  std::vector<std::u16string> order;
  std::function<void(uint32_t)> walk = [&](uint32_t id) {
    if (id == kCfbNoStream) return;
    walk(dir[id].left);
    order.push_back(dir[id].name);
    walk(dir[id].right);
  };
  walk(dir[0].child);
  const std::vector<std::u16string> want = {u"AB", u"File", u"file", u"Media", u"_Tables"};
  EXPECT_EQ(order, want);
  EXPECT_EQ(dir[0].name, u"Root Entry");
  EXPECT_EQ(dir[0].type, 5);
}

}  // namespace
