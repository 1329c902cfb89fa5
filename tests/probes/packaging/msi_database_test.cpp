// The installer database pieces: stream name encoding, cell and table
// serialisation, string interning and the SummaryInformation property set
// (read back by olefile's property-set reader).
#include "probes/packaging/msi_database.h"

#include <gtest/gtest.h>

#include "probes/packaging/compound_file.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/packaging/packaging_tools.h"

namespace {

using packtest::Le16;
using packtest::Le32;

char16_t Pair(int a, int b) { return static_cast<char16_t>(0x3800 + a + 64 * b); }
char16_t Single(int a) { return static_cast<char16_t>(0x4800 + a); }

TEST(MsiStreamName, PacksPairsAndRestartsAfterOtherCharacters) {
  struct name_case_t {
    const char* text;
    bool table;
    std::u16string want;
  };
  const name_case_t cases[] = {
      // _ S | t r | i n | g P | o o | l
      {"_StringPool", true, {0x4840, Pair(63, 28), Pair(55, 53), Pair(44, 49), Pair(42, 25), Pair(50, 50), Single(47)}},
      // p r | o b | e . | c a | b
      {"probe.cab", false, {Pair(51, 53), Pair(50, 37), Pair(40, 62), Pair(38, 36), Single(37)}},
      {"a#bc~d", false, {Single(36), u'#', Pair(37, 38), u'~', Single(39)}},
      {"#probe", false, {u'#', Pair(51, 53), Pair(50, 37), Single(40)}},
      {"09", true, {0x4840, Pair(0, 9)}},
      {"", true, {0x4840}},
      {"", false, {}},
  };
  for (const name_case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MsiStreamName(c.text, c.table), c.want);
  }
  EXPECT_EQ(MsiPlainStreamName("\x05Sum"), (std::u16string{0x05, u'S', u'u', u'm'}));
}

TEST(MsiTableStreamWrite, CellsColumnByColumnWithTheirBiases) {
  MsiStringPool pool;
  MsiTable t;
  t.name = "T";
  t.columns = {{"S", MsiColumnTypeString(72, true, true)}, {"A", MsiColumnTypeI2(true, false)},
               {"B", MsiColumnTypeI4(true)}};
  t.rows.push_back({MsiCell::String(&pool, "x"), MsiCell::I2(0), MsiCell::NullI4()});
  t.rows.push_back({MsiCell::String(&pool, ""), MsiCell::I2(-1), MsiCell::I4(0)});
  t.rows.push_back({MsiCell::String(&pool, "y"), MsiCell::I2(161), MsiCell::I4(20971520)});
  std::string s;
  MsiTableStreamWrite(t, &s);
  ASSERT_EQ(s.size(), 3u * 2 + 3u * 2 + 3u * 4);
  EXPECT_EQ(Le16(s, 0), 1);  // "x"
  EXPECT_EQ(Le16(s, 2), 0);  // null string
  EXPECT_EQ(Le16(s, 4), 2);  // "y"
  EXPECT_EQ(Le16(s, 6), 0x8000);
  EXPECT_EQ(Le16(s, 8), 0x7FFF);
  EXPECT_EQ(Le16(s, 10), 0x8000 + 161);
  EXPECT_EQ(Le32(s, 12), 0u);  // absent integer
  EXPECT_EQ(Le32(s, 16), 0x80000000u);
  EXPECT_EQ(Le32(s, 20), 0x80000000u + 20971520u);
}

TEST(MsiColumnType, ValuesOfTheInstallerColumns) {
  EXPECT_EQ(MsiColumnTypeString(72, false, true), 0x2D48);
  EXPECT_EQ(MsiColumnTypeString(72, true, false), 0x1D48);
  EXPECT_EQ(MsiColumnTypeString(255, false, false), 0x0DFF);
  EXPECT_EQ(MsiColumnTypeString(0, false, false), 0x0D00);
  EXPECT_EQ(MsiColumnTypeString(38, true, false), 0x1D26);
  EXPECT_EQ(MsiColumnTypeI2(false, false), 0x0502);
  EXPECT_EQ(MsiColumnTypeI2(true, false), 0x1502);
  EXPECT_EQ(MsiColumnTypeI2(false, true), 0x2502);
  EXPECT_EQ(MsiColumnTypeI4(false), 0x0104);
  EXPECT_EQ(MsiColumnTypeI4(true), 0x1104);
}

TEST(MsiStringPool, InternsOnceAndNeverAddsTheEmptyText) {
  MsiStringPool pool;
  EXPECT_EQ(MsiStringPoolAdd(&pool, ""), 0);
  EXPECT_EQ(MsiStringPoolAdd(&pool, "Property"), 1);
  EXPECT_EQ(MsiStringPoolAdd(&pool, "property"), 2);  // byte for byte
  EXPECT_EQ(MsiStringPoolAdd(&pool, "Property"), 1);
  EXPECT_EQ(MsiStringPoolAdd(&pool, ""), 0);
  const MsiCell empty = MsiCell::String(&pool, "");
  EXPECT_TRUE(empty.null);
  EXPECT_EQ(empty.string_id, 0);
  ASSERT_EQ(pool.strings.size(), 2u);
  std::string data, counts;
  MsiStringPoolWrite(pool, &data, &counts);
  EXPECT_EQ(data, "Propertyproperty");
  ASSERT_EQ(counts.size(), 4u + 2 * 4);
  EXPECT_EQ(Le32(counts, 0), 0u);
  EXPECT_EQ(Le16(counts, 4), 8);
  EXPECT_EQ(Le16(counts, 6), 1);
  EXPECT_EQ(Le16(counts, 8), 8);
  EXPECT_EQ(Le16(counts, 10), 1);
}

TEST(MsiSummaryInfo, NinePropertiesReadBackByOlefile) {
  const std::string guid = "{01234567-89AB-4CDE-8F01-23456789ABCD}";
  const std::string s = MsiSummaryInfo(guid, "Norvane Probe 1.0.0", "Intel;1033");
  EXPECT_EQ(Le16(s, 0), 0xFFFE);
  EXPECT_EQ(Le32(s, 4), 0x00020006u);
  EXPECT_EQ(Le32(s, 24), 1u);
  EXPECT_EQ(Le32(s, 44), 48u);
  EXPECT_EQ(Le32(s, 48), s.size() - 48);  // the section's size
  EXPECT_EQ(Le32(s, 52), 9u);
  EXPECT_EQ(Le32(s, 56), 1u);   // first property: code page
  EXPECT_EQ(Le32(s, 60), 80u);  // its value right after the index
  EXPECT_EQ(Le32(s, 48 + 80), 2u);
  EXPECT_EQ(Le16(s, 48 + 84), 1252);
  EXPECT_EQ(s.size() % 4, 0u);

  CStringBuffer out;
  ASSERT_EQ(CompoundFileWrite({{MsiPlainStreamName("\x05SummaryInformation"), s.data(), s.size()}}, &out), 0);
  packtest::CScratch scratch;
  const std::string path = scratch.Write("s.cfb", std::string(out.Data(), static_cast<size_t>(out.Length())));
  const packtest::tool_run_t r = packtest::RunTool(
      "/usr/bin/python3 -c \"import olefile,sys; m=olefile.OleFileIO(sys.argv[1]).get_metadata(); "
      "print(m.codepage, m.title, m.subject, m.author, m.template, m.revision_number, m.num_pages, m.num_words, "
      "m.security, sep='|')\" " +
      path);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1252|b'Installation Database'|b'Norvane Probe 1.0.0'|b'Norvane'|b'Intel;1033'|b'" + guid +
                          "'|200|2|2\n");
}

}  // namespace
