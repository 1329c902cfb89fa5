// The service's reader against libmaxminddb on files of Debian's Perl
// writer: random public addresses (and their IPv4-mapped, 6to4 and NAT64
// forms) in IPv4 and IPv6 trees of each record size agree on code, English
// name, continent and "no entry".
#include <gtest/gtest.h>
#include <maxminddb.h>

#include <array>
#include <cctype>
#include <cstring>
#include <random>

#include "flows/country/mmdb_image.h"
#include "tests/flows/country/country_files.h"
#include "tests/service/test_dirs.h"

namespace {

using nvtest::CountryNetwork;

// What the service must answer, from libmaxminddb's reading of the record.
CountryResult Expected(MMDB_s* db, const std::string& text) {
  CountryResult r;
  int gai = 0, err = 0;
  MMDB_lookup_result_s found = MMDB_lookup_string(db, text.c_str(), &gai, &err);
  EXPECT_EQ(0, gai) << text;
  EXPECT_EQ(MMDB_SUCCESS, err) << text;
  if (!found.found_entry) return r;
  auto get = [&](const char* a, const char* b, const char* c) {
    MMDB_entry_data_s data;
    int status = c ? MMDB_get_value(&found.entry, &data, a, b, c, NULL) : MMDB_get_value(&found.entry, &data, a, b, NULL);
    if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::string();
    return std::string(data.utf8_string, data.data_size);
  };
  std::string code = get("country", "iso_code", nullptr);
  for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (code.size() != 2 || !std::isupper(static_cast<unsigned char>(code[0])) ||
      !std::isupper(static_cast<unsigned char>(code[1])) || code == "ZZ")
    return r;
  r.kind = 1;
  r.code = code;
  r.name = get("country", "names", "en");
  if (r.name.empty()) r.name = code;
  r.continent = get("continent", "code", nullptr);
  return r;
}

std::string V4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

std::string Hex(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

std::string V6(const uint8_t* a) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += (i ? ":" : "") + Hex((a[2 * i] << 8) | a[2 * i + 1]);
  return s;
}

bool Public(const std::string& text) {
  uint8_t bytes[16];
  size_t n;
  return MmdbLookupAddress(text, bytes, &n) == kAddressPublic;
}

struct Record {
  const char* code;
  const char* name;
  const char* continent;
};
const Record kRecords[] = {{"US", "United States", "NA"},
                           {"DE", "Germany", "EU"},
                           {"CI", "C\xC3\xB4te d\xE2\x80\x99Ivoire", "AF"},
                           {"AX", "\xC3\x85land", "EU"},
                           {"JP", "Japan", ""},
                           {"BR", "", "SA"},
                           {"de", "germany in lower case", "EU"},
                           {"zz", "Unknown", ""},
                           {"DEU", "Three letters", "EU"},
                           {"", "No code", "EU"},
                           {"", "", ""}};

CountryDatabaseImage ReadImage(const std::filesystem::path& p) {
  CountryDatabaseImage image;
  const std::string bytes = nvtest::Slurp(p);
  image.bytes.assign(bytes.begin(), bytes.end());
  std::string error;
  EXPECT_TRUE(MmdbReadMetadata(&image, &error)) << p << ": " << error;
  return image;
}

void ExpectSame(const CountryResult& want, const CountryResult& got, const std::string& what) {
  ASSERT_EQ(want.kind, got.kind) << what;
  ASSERT_EQ(want.code, got.code) << what;
  ASSERT_EQ(want.name, got.name) << what;
  ASSERT_EQ(want.continent, got.continent) << what;
}

TEST(CountryOracle, LookupsAgreeWithLibmaxminddbForEveryRecordSizeAndTree) {
  const auto dir = nvtest::TempDir("country-oracle");
  std::mt19937_64 rng(85);
  std::vector<CountryNetwork> v4nets, v6nets;
  std::vector<std::pair<uint32_t, int>> v4bases;
  std::vector<std::pair<std::array<uint8_t, 16>, int>> v6bases;
  while (v4nets.size() < 3000) {
    const int len = 8 + static_cast<int>(rng() % 17);
    const uint32_t base = static_cast<uint32_t>(rng()) & (len == 32 ? ~0u : ~((1u << (32 - len)) - 1));
    if (!Public(V4(base))) continue;
    const Record& r = kRecords[rng() % std::size(kRecords)];
    v4nets.push_back({V4(base) + "/" + std::to_string(len), r.code, r.name, r.continent});
    v4bases.push_back({base, len});
  }
  while (v6nets.size() < 3000) {
    std::array<uint8_t, 16> a{};
    const int len = 16 + static_cast<int>(rng() % 33);
    for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(rng());
    a[0] = static_cast<uint8_t>(0x20 | (a[0] & 0x1F));
    for (int bit = len; bit < 128; ++bit) a[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
    if (!Public(V6(a.data())) || (a[0] == 0x20 && a[1] == 0x02) || (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0))
      continue;
    const Record& r = kRecords[rng() % std::size(kRecords)];
    v6nets.push_back({V6(a.data()) + "/" + std::to_string(len), r.code, r.name, r.continent});
    v6bases.push_back({a, len});
  }
  std::vector<CountryNetwork> both = v4nets;
  both.insert(both.end(), v6nets.begin(), v6nets.end());

  // The addresses: half inside the written networks, half anywhere public.
  std::vector<uint32_t> v4;
  while (v4.size() < 50000) {
    uint32_t a = static_cast<uint32_t>(rng());
    if (v4.size() % 2 == 0) {
      const auto& [base, len] = v4bases[rng() % v4bases.size()];
      a = base | (a & ((1u << (32 - len)) - 1));
    }
    if (Public(V4(a))) v4.push_back(a);
  }
  std::vector<std::string> v6;
  while (v6.size() < 50000) {
    std::array<uint8_t, 16> a{};
    for (auto& b : a) b = static_cast<uint8_t>(rng());
    if (v6.size() % 2 == 0) {
      const auto& [base, len] = v6bases[rng() % v6bases.size()];
      for (int bit = 0; bit < len; ++bit) {
        const uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
        a[bit / 8] = static_cast<uint8_t>((a[bit / 8] & ~m) | (base[bit / 8] & m));
      }
    } else {
      a[0] = static_cast<uint8_t>(0x20 | (a[0] & 0x1F));
    }
    const std::string text = V6(a.data());
    if (Public(text) && !(a[0] == 0x20 && a[1] == 0x02)) v6.push_back(text);
  }

  size_t found = 0, asked = 0;
  for (int recordSize : {24, 28, 32}) {
    for (int ipVersion : {4, 6}) {
      const auto file = dir / ("v" + std::to_string(ipVersion) + "-" + std::to_string(recordSize) + ".mmdb");
      ASSERT_TRUE(nvtest::PerlWriteCountryFile(dir, file, ipVersion, recordSize, "DBIP-Country-Lite", "oracle",
                                               ipVersion == 4 ? v4nets : both));
      MMDB_s db;
      ASSERT_EQ(MMDB_SUCCESS, MMDB_open(file.c_str(), MMDB_MODE_MMAP, &db));
      const CountryDatabaseImage image = ReadImage(file);
      ASSERT_EQ(db.metadata.node_count, image.status.node_count);
      ASSERT_EQ(static_cast<uint32_t>(recordSize), image.status.record_size);
      for (uint32_t a : v4) {
        const std::string text = V4(a);
        const CountryResult want = Expected(&db, text);
        found += want.kind == 1;
        ++asked;
        ExpectSame(want, CountryLookupInImage(&image, text), file.string() + " " + text);
        const std::string hi = Hex(a >> 16), lo = Hex(a & 0xFFFF);
        for (const std::string& form : {"::ffff:" + text, "2002:" + hi + ":" + lo + "::1", "64:ff9b::" + text}) {
          ExpectSame(want, CountryLookupInImage(&image, form), file.string() + " " + form);
        }
      }
      for (const std::string& text : v6) {
        const CountryResult want = ipVersion == 6 ? Expected(&db, text) : CountryResult();
        found += want.kind == 1;
        ++asked;
        ExpectSame(want, CountryLookupInImage(&image, text), file.string() + " " + text);
      }
      MMDB_close(&db);
    }
  }
  // Both answers occur often enough to mean something.
  EXPECT_GT(found, asked / 5);
  EXPECT_LT(found, asked * 4 / 5);
  std::filesystem::remove_all(dir);
}

}  // namespace
