// The country file reader on hand-made files: every refusal with its
// sentence, the size limit at 64 MiB, the decoder limits, the address
// classes and parsers, and look-ups of codes that are not countries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flows/country/country_texts.h"
#include "flows/country/mmdb_image.h"
#include "tests/flows/country/country_files.h"
#include "tests/service/test_dirs.h"

namespace {

using nvtest::MetaKeys;
using nvtest::MmdbBytes;
using nvtest::MmdbFile;
using nvtest::OneNodeTree;
using nvtest::StandardMeta;

std::string GoodData() { return nvtest::CountryRecord("de", "Germany", "EU"); }

MetaKeys Without(MetaKeys keys, const std::string& name) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it->first == name) {
      keys.erase(it);
      break;
    }
  }
  return keys;
}

MetaKeys With(MetaKeys keys, const std::string& name, const std::string& value) {
  for (auto& [k, v] : keys) {
    if (k == name) v = value;
  }
  return keys;
}

std::string Nested(int depth) {
  MmdbBytes b;
  for (int i = 0; i < depth - 1; ++i) b.Array(1);
  b.Array(0);
  return b.b;
}

bool ReadBytes(const std::string& bytes, CountryDatabaseImage* image, std::string* error) {
  image->bytes.assign(bytes.begin(), bytes.end());
  return MmdbReadMetadata(image, error);
}

TEST(CountryReader, EachMetadataRefusalHasItsSentence) {
  const MetaKeys meta = StandardMeta(1, 24, 4);
  const std::string tree = OneNodeTree(), data = GoodData();
  const std::string marker = nvtest::MmdbMarker();
  struct Case {
    const char* what;
    std::string bytes;
    std::string sentence;
  };
  const Case cases[] = {
      {"empty", "", "the file is empty (0 bytes)"},
      {"no marker", tree + std::string(16, '\0') + data, "no MaxMind DB metadata marker in the last 128 KiB of the file"},
      {"marker too far back", MmdbFile(tree, data, meta) + std::string(131072, 'x'),
       "no MaxMind DB metadata marker in the last 128 KiB of the file"},
      {"not a map", tree + std::string(16, '\0') + marker + nvtest::S("x"), "the metadata is not a map"},
      {"key not a string", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Uint(1).Uint(2).b,
       "a metadata key is not a string"},
      {"key past the end", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Ctrl(2, 20).Raw("abc").b,
       "a metadata key runs past the end of the file"},
      {"no major", MmdbFile(tree, data, Without(meta, "binary_format_major_version")),
       "the metadata has no binary_format_major_version"},
      {"major 3", MmdbFile(tree, data, With(meta, "binary_format_major_version", nvtest::U(3, 2, 5))),
       "binary_format_major_version is 3, not 2"},
      {"no node_count", MmdbFile(tree, data, Without(meta, "node_count")), "the metadata has no node_count"},
      {"no record_size", MmdbFile(tree, data, Without(meta, "record_size")), "the metadata has no record_size"},
      {"no ip_version", MmdbFile(tree, data, Without(meta, "ip_version")), "the metadata has no ip_version"},
      {"no build_epoch", MmdbFile(tree, data, Without(meta, "build_epoch")), "the metadata has no build_epoch"},
      {"no database_type", MmdbFile(tree, data, Without(meta, "database_type")), "the metadata has no database_type"},
      {"two missing: the first in order", MmdbFile(tree, data, Without(Without(meta, "build_epoch"), "record_size")),
       "the metadata has no record_size"},
      {"record_size 20", MmdbFile(tree, data, With(meta, "record_size", nvtest::U(20, 2, 5))),
       "record_size 20 is not 24, 28 or 32"},
      {"ip_version 5", MmdbFile(tree, data, With(meta, "ip_version", nvtest::U(5, 2, 5))),
       "ip_version 5 is not 4 or 6"},
      {"node_count 0", MmdbFile(tree, data, With(meta, "node_count", nvtest::U(0))), "node_count is 0"},
      {"node_count too large", MmdbFile(tree, data, With(meta, "node_count", nvtest::U(4294967281ull, 8, 9))),
       "node_count is too large"},
      {"tree does not fit", MmdbFile(tree, data, With(meta, "node_count", nvtest::U(1000))),
       "the search tree (node_count 1000, record_size 24) and its 16-byte separator do not fit before the metadata"},
      {"largest node_count does not fit", MmdbFile(tree, data, With(meta, "node_count", nvtest::U(4294967280ull))),
       "the search tree (node_count 4294967280, record_size 24) and its 16-byte separator do not fit before the "
       "metadata"},
      {"separator not zero", MmdbFile(tree, data, meta, std::string(15, '\0') + "\x01"),
       "the 16 bytes after the search tree are not zero"},
      {"major version not an integer", MmdbFile(tree, data, With(meta, "binary_format_major_version", nvtest::S("2"))),
       "the metadata cannot be read: a value that should be an unsigned integer is not one"},
      {"integer of 9 bytes", MmdbFile(tree, data, With(meta, "build_epoch", nvtest::U(1, 9, 10))),
       "the metadata cannot be read: an unsigned integer does not fit in 64 bits"},
      {"uint16 of 3 bytes", MmdbFile(tree, data, With(meta, "record_size", nvtest::U(24, 3, 5))),
       "the metadata cannot be read: a uint16 is longer than 2 bytes"},
      {"type not a string", MmdbFile(tree, data, With(meta, "database_type", nvtest::U(1))),
       "the metadata cannot be read: a value that should be a string is not one"},
      {"pointer to a pointer",
       tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Str("database_type").Ptr(17).Ptr(0).b,
       "the metadata cannot be read: a pointer points to a pointer"},
      {"pointer past the section", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Ptr(2000).b)),
       "the metadata cannot be read: a pointer points past the end of its section"},
      {"pointer bytes missing", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Str("a").Raw("\x38").b,
       "the metadata cannot be read: a pointer runs past the end of its section"},
      {"nesting 513 deep", MmdbFile(tree, data, With(meta, "languages", Nested(513))),
       "the metadata cannot be read: the data is nested deeper than 512"},
      {"65,537 values", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Array(65536).Raw(std::string(65536, '\x40')).b)),
       "the metadata cannot be read: more than 65,536 values in one decode"},
      {"extended type 0", MmdbFile(tree, data, With(meta, "languages", std::string("\x00\x00", 2))),
       "the metadata cannot be read: an extended type number is not valid"},
      {"extended type 9", MmdbFile(tree, data, With(meta, "languages", std::string("\x00\x09", 2))),
       "the metadata cannot be read: an extended type number is not valid"},
      {"extended type byte missing", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Str("a").b + '\0',
       "the metadata cannot be read: an extended type runs past the end of its section"},
      {"size bytes missing", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Str("a").Raw("\x5e\x01").b,
       "the metadata cannot be read: a size runs past the end of its section"},
      {"value past the end", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Str("a").Raw("\x45x").b,
       "the metadata cannot be read: a value runs past the end of its section"},
      {"end marker", MmdbFile(tree, data, With(meta, "languages", std::string("\x00\x06", 2))),
       "the metadata cannot be read: a data cache container or an end marker in the data"},
      {"double of 4 bytes", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Ctrl(3, 4).Raw("abcd").b)),
       "the metadata cannot be read: a double is not 8 bytes"},
      {"float of 8 bytes", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Ctrl(15, 8).Raw("abcdefgh").b)),
       "the metadata cannot be read: a float is not 4 bytes"},
      {"boolean 2", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Ctrl(14, 2).b)),
       "the metadata cannot be read: a boolean is not 0 or 1"},
      {"uint128 of 17 bytes", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Uint(1, 17, 10).b)),
       "the metadata cannot be read: a uint128 is longer than 16 bytes"},
      {"int32 of 5 bytes", MmdbFile(tree, data, With(meta, "languages", MmdbBytes().Uint(1, 5, 8).b)),
       "the metadata cannot be read: an int32 is longer than 4 bytes"},
      {"no value at the end", tree + std::string(16, '\0') + marker + MmdbBytes().Map(1).Str("a").b,
       "the metadata cannot be read: a value starts past the end of its section"},
  };
  for (const Case& c : cases) {
    CountryDatabaseImage image;
    std::string error;
    EXPECT_FALSE(ReadBytes(c.bytes, &image, &error)) << c.what;
    EXPECT_EQ(c.sentence, error) << c.what;
  }
}

TEST(CountryReader, AcceptsDeepButNotTooDeepMetadataAndTheLastMarker) {
  const MetaKeys meta = StandardMeta(1, 24, 4);
  CountryDatabaseImage image;
  std::string error;
  EXPECT_TRUE(ReadBytes(MmdbFile(OneNodeTree(), GoodData(), With(meta, "languages", Nested(512))), &image, &error))
      << error;
  // A marker inside the data section is passed over for the last one.
  const std::string data = GoodData() + nvtest::MmdbMarker() + "junk";
  EXPECT_TRUE(ReadBytes(MmdbFile(OneNodeTree(), data, meta), &image, &error)) << error;
  EXPECT_EQ(1u, image.status.node_count);
  EXPECT_EQ(24u, image.status.record_size);
  EXPECT_EQ(4u, image.status.ip_version);
  EXPECT_EQ(2u, image.status.format_major);
  EXPECT_EQ("DBIP-Country-Lite", image.status.database_type);
  EXPECT_EQ("hand-made test file", image.status.description);
  EXPECT_EQ(1767225600, image.status.build_epoch);
  EXPECT_EQ(6u + 16u, image.data_start);
  EXPECT_EQ(6u + 16u + data.size(), image.data_end);
  EXPECT_EQ(1, CountryLookupInImage(&image, "8.8.8.8").kind);
}

TEST(CountryReader, RecordsThatAreNotCountriesAndBrokenRecordsAreUnknown) {
  struct Case {
    std::string record;
    int kind;
    std::string code, name, continent;
  };
  const Case cases[] = {
      {nvtest::CountryRecord("de", "Germany", "EU"), 1, "DE", "Germany", "EU"},
      {nvtest::CountryRecord("zz", "Nowhere", "EU"), 0, "", "", ""},
      {nvtest::CountryRecord("DEU", "Germany", "EU"), 0, "", "", ""},
      {nvtest::CountryRecord("D1", "Germany", "EU"), 0, "", "", ""},
      {nvtest::CountryRecord("FR", "", ""), 1, "FR", "FR", ""},
      {MmdbBytes().Map(1).Str("country").Map(1).Str("iso_code").Str("it").b, 1, "IT", "IT", ""},
      {MmdbBytes().Map(0).b, 0, "", "", ""},
      {MmdbBytes().Str("not a map").b, 0, "", "", ""},
      {MmdbBytes().Map(1).Str("country").Map(1).Str("iso_code").Uint(5).b, 0, "", "", ""},
      {MmdbBytes().Map(1).Str("country").Ptr(0).b, 0, "", "", ""},
      {MmdbBytes().Map(2).Str("country").Map(1).Str("iso_code").Ctrl(2, 200).b, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    CountryDatabaseImage image;
    std::string error;
    ASSERT_TRUE(ReadBytes(MmdbFile(OneNodeTree(), c.record, StandardMeta(1, 24, 4)), &image, &error)) << error;
    const CountryResult r = CountryLookupInImage(&image, "8.8.8.8");
    EXPECT_EQ(c.kind, r.kind) << c.code;
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.continent, r.continent);
    // The right half of the tree holds no entry; an IPv6 address is not
    // asked of an IPv4 file.
    EXPECT_EQ(0, CountryLookupInImage(&image, "200.1.1.1").kind);
    EXPECT_EQ(0, CountryLookupInImage(&image, "2a00::1").kind);
  }
}

TEST(CountryReader, TreeRecordsOutsideTheirSectionsAreInvalid) {
  // Records into the 16 numbers above node_count, past the data section,
  // and a tree that never ends.
  struct Case {
    uint32_t left;
    int walk;
  } cases[] = {{2, -1}, {16, -1}, {17, 1}, {17 + 100000, -1}, {0, -1}, {1, 0}};
  for (const Case& c : cases) {
    const std::string tree = {static_cast<char>(c.left >> 16), static_cast<char>(c.left >> 8),
                              static_cast<char>(c.left), 0, 0, 1};
    const std::string data = GoodData();
    CountryDatabaseImage image;
    std::string error;
    // node_count 1: the record values are tried as given.
    ASSERT_TRUE(ReadBytes(MmdbFile(tree, data, StandardMeta(1, 24, 4)), &image, &error)) << error;
    const uint8_t address[4] = {0, 0, 0, 0};
    uint64_t offset = 0;
    EXPECT_EQ(c.walk, MmdbWalkTree(image, address, 32, 0, &offset)) << c.left;
  }
}

TEST(CountryReader, AddressClassesAndParsers) {
  struct Case {
    const char* text;
    int cls;
  } cases[] = {
      {"", 0},
      {"8.8.8.8", 1},
      {"10.1.2.3", 2},
      {"100.64.0.1", 2},
      {"100.127.255.255", 2},
      {"100.128.0.1", 1},
      {"172.16.0.1", 2},
      {"172.32.0.1", 1},
      {"192.168.1.1", 2},
      {"127.0.0.1", 3},
      {"169.254.1.1", 4},
      {"0.1.2.3", 6},
      {"192.0.2.1", 6},
      {"198.18.0.1", 6},
      {"198.19.255.255", 6},
      {"198.20.0.1", 1},
      {"198.51.100.7", 6},
      {"203.0.113.9", 6},
      {"224.0.0.1", 5},
      {"239.255.255.255", 5},
      {"240.0.0.1", 6},
      {"255.255.255.255", 6},
      {"01.2.3.4", 0},
      {"1.2.3.4.5", 0},
      {"1.2.3", 0},
      {"256.1.1.1", 0},
      {"1.2.3.4 ", 0},
      {"1..2.3", 0},
      {"1234.1.1.1", 0},
      {"0.0.0.0", 6},
      {"::", 6},
      {":::", 6},
      {"::1", 3},
      {"::ffff:10.0.0.1", 2},
      {"::ffff:8.8.8.8", 1},
      {"::ffff:0808:0808", 1},
      {"::ffff:127.0.0.1", 3},
      {"2002:0a00:0001::1", 2},
      {"2002:808:808::", 1},
      {"64:ff9b::192.168.1.1", 2},
      {"64:ff9b::8.8.8.8", 1},
      {"2001:db8::1", 6},
      {"2001:db9::1", 1},
      {"fe80::1", 4},
      {"fe80::1%3", 0},
      {"fc00::1", 2},
      {"fdff::1", 2},
      {"fec0::1", 6},
      {"ff02::1", 5},
      {"3fff::1", 1},
      {"4000::1", 6},
      {"1::", 6},
      {"1:::", 6},
      {"1:::2", 0},
      {"1::2::3", 0},
      {"::::", 0},
      {"2a00:1450:4001:81c::200e", 1},
      {"2A00:1450:4001:81C:0:0:0:200E", 1},
      {"2a00:1450:4001:81c:0:0:0", 0},
      {"2a00:1450:4001:81c:0:0:0:1:2", 0},
      {"2a00:1450:4001:81c:0:0:8.8.8.8", 1},
      {"2a00:1450:4001:81c:0:0:0:8.8.8.8", 0},
      {"2a00:12345::1", 0},
      {"2a00:g::1", 0},
      {"2a00::1.2.3.4", 1},
      {"2a00:1.2.3.4::", 0},
      {":2a00::1", 0},
      {"2a00::1:", 0},
      {"1:2:3:4:5:6:7::", 6},
      {"2a00:1:2:3:4:5:6::", 1},
  };
  for (const auto& c : cases) {
    uint8_t bytes[16];
    size_t n = 99;
    EXPECT_EQ(c.cls, MmdbLookupAddress(c.text, bytes, &n)) << c.text;
    if (c.cls != 1) {
      EXPECT_EQ(0u, n) << c.text;
    }
  }
  uint8_t b[16];
  size_t n = 0;
  ASSERT_EQ(1, MmdbLookupAddress("::ffff:8.8.4.4", b, &n));
  EXPECT_EQ((std::vector<uint8_t>{8, 8, 4, 4}), std::vector<uint8_t>(b, b + n));
  EXPECT_EQ(6, MmdbLookupAddress("2002:c000:0204::", b, &n));  // 6to4 of 192.0.2.4
  ASSERT_EQ(1, MmdbLookupAddress("2002:0102:0304::", b, &n));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(b, b + n));
  ASSERT_EQ(1, MmdbLookupAddress("2a00::ff01", b, &n));
  EXPECT_EQ(16u, n);
  EXPECT_EQ(0x2a, b[0]);
  EXPECT_EQ(0xff, b[14]);
  EXPECT_EQ(0x01, b[15]);
}

TEST(CountryReader, WholeFileReadLimitsAndRefusals) {
  const auto dir = nvtest::TempDir("country-read");
  const std::string meta = nvtest::MmdbMarker() + nvtest::MetaMap(StandardMeta(1, 24, 4));
  const std::string head = OneNodeTree() + std::string(16, '\0') + GoodData();
  auto sized = [&](uint64_t size) { return head + std::string(size - head.size() - meta.size(), '\0') + meta; };
  struct Case {
    const char* what;
    std::string bytes;
    int state;
    std::string detail;
  } cases[] = {
      {"exactly 64 MiB", sized(67108864), 1, ""},
      {"one byte more", sized(67108865), -1, "the file is larger than 64 MB (67108865 bytes)"},
      {"empty", "", -1, "the file is empty (0 bytes)"},
      {"record_size 20", MmdbFile(OneNodeTree(), GoodData(), With(StandardMeta(1, 24, 4), "record_size", nvtest::U(20, 2, 5))),
       -1, "record_size 20 is not 24, 28 or 32"},
  };
  for (const Case& c : cases) {
    const auto p = dir / "f.mmdb";
    nvtest::WriteBytes(p, c.bytes);
    CountryDatabaseImage image;
    std::string detail;
    EXPECT_EQ(c.state, CountryDatabaseReadFile(p.c_str(), &image, &detail)) << c.what;
    EXPECT_EQ(c.detail, detail) << c.what;
    if (c.state == 1) {
      EXPECT_EQ(67108864u, image.status.file_size);
    }
  }
  CountryDatabaseImage image;
  std::string detail;
  EXPECT_EQ(0, CountryDatabaseReadFile((dir / "none.mmdb").c_str(), &image, &detail));
  EXPECT_EQ(0, CountryDatabaseReadFile((dir / "f.mmdb" / "below").c_str(), &image, &detail));
  EXPECT_EQ(0, CountryDatabaseReadFile("", &image, &detail));
  std::filesystem::create_directories(dir / "folder.mmdb");
  EXPECT_EQ(-1, CountryDatabaseReadFile((dir / "folder.mmdb").c_str(), &image, &detail));
  EXPECT_EQ("it is a folder, not a file", detail);
  // A link to a good file is followed.
  nvtest::WriteBytes(dir / "good.mmdb", MmdbFile(OneNodeTree(), GoodData(), StandardMeta(1, 24, 4)));
  std::filesystem::create_symlink(dir / "good.mmdb", dir / "link.mmdb");
  EXPECT_EQ(1, CountryDatabaseReadFile((dir / "link.mmdb").c_str(), &image, &detail)) << detail;
  std::filesystem::remove_all(dir);
}

TEST(CountryReader, DatedFileBesideIsTheNewestOfTheExactNames) {
  const auto dir = nvtest::TempDir("country-dated");
  for (const char* name : {"dbip-country-lite-2026-09.mmdb", "dbip-country-lite-2026-11.mmdb",
                           "dbip-country-lite-2026-1.mmdb", "dbip-country-lite-2027-01.mmdb.gz",
                           "dbip-country-lite-20x7-01.mmdb", "dbip-country-lite-2026_12.mmdb"})
    nvtest::WriteBytes(dir / name, "x");
  std::filesystem::create_directories(dir / "dbip-country-lite-2027-12.mmdb");
  EXPECT_EQ("dbip-country-lite-2026-11.mmdb", FindDatedCountryFile((dir / "dbip-country-lite.mmdb").string()));
  EXPECT_EQ("", FindDatedCountryFile((dir / "nowhere" / "dbip-country-lite.mmdb").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
