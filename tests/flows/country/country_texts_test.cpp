// The country database's texts: key words, JSON fragments, the provider
// and date texts, the start-up lines, the ASCII folding and the totals of
// a list of talkers over a file of the Perl writer.
#include <gtest/gtest.h>

#include "flows/country/country_texts.h"
#include "flows/country/mmdb_image.h"
#include "tests/flows/country/country_files.h"
#include "tests/service/test_dirs.h"

namespace {

TEST(CountryTexts, KeyWordsOfEveryKind) {
  const std::pair<int, const char*> cases[] = {{2, "private"},  {3, "loopback"}, {4, "link-local"}, {5, "multicast"},
                                               {6, "reserved"}, {-1, "nodb"},    {0, "unknown"},    {7, "unknown"}};
  for (const auto& [kind, word] : cases) {
    CountryResult r;
    r.kind = kind;
    r.code = "DE";
    EXPECT_EQ(word, CountryKeyOf(r)) << kind;
  }
  CountryResult de;
  de.kind = 1;
  de.code = "DE";
  EXPECT_EQ("DE", CountryKeyOf(de));
}

TEST(CountryTexts, JsonFragmentsAreExact) {
  const std::vector<CountryRow> rows = {{"DE", 300, 2}, {"private", 100, 1}, {"a\"b\\c\x01", 5, 1}};
  EXPECT_EQ(",\"countries\":{\"topn\":25,\"cap\":5000,\"sample_bytes\":405,\"sample_addrs\":4,\"complete_bytes\":null,"
            "\"rows\":[{\"cc\":\"DE\",\"bytes\":300,\"addrs\":2},{\"cc\":\"private\",\"bytes\":100,\"addrs\":1},"
            "{\"cc\":\"a\\\"b\\\\c\\u0001\",\"bytes\":5,\"addrs\":1}],\"beyond_cap\":{\"bytes\":7,\"addrs\":3}}",
            CountryRowsJson(25, 405, 4, -1, rows, 7, 3));
  EXPECT_EQ(",\"countries\":{\"topn\":0,\"cap\":5000,\"sample_bytes\":0,\"sample_addrs\":0,\"complete_bytes\":0,"
            "\"rows\":[],\"beyond_cap\":{\"bytes\":0,\"addrs\":0}}",
            CountryRowsJson(0, 0, 0, 0, {}, 0, 0));
  CountryDatabaseStatus status;
  status.build_epoch = 1767225600;
  status.database_type = "DBIP-Country-Lite";
  const std::vector<std::pair<std::string, std::string>> names = {{"DE", "Germany"}, {"CI", "C\xC3\xB4te \"d\""}};
  const std::string addr = "8.8.8.8";
  EXPECT_EQ(",\"geo\":{\"state\":\"ok\",\"release\":\"2026-01-01\",\"credit\":\"dbip\",\"names\":{\"DE\":\"Germany\","
            "\"CI\":\"C\xC3\xB4te \\\"d\\\"\"},\"addr\":\"8.8.8.8\"}",
            CountryDbStateJsonFor(1, status, names, &addr));
  status.database_type = "GeoLite2-Country";
  EXPECT_EQ(",\"geo\":{\"state\":\"ok\",\"release\":\"2026-01-01\",\"credit\":\"other\",\"names\":{}}",
            CountryDbStateJsonFor(1, status, {}, nullptr));
  EXPECT_EQ(",\"geo\":{\"state\":\"unusable\",\"release\":\"\",\"credit\":\"none\",\"names\":{}}",
            CountryDbStateJsonFor(-1, CountryDatabaseStatus(), {}, nullptr));
  EXPECT_EQ(",\"geo\":{\"state\":\"absent\",\"release\":\"\",\"credit\":\"none\",\"names\":{}}",
            CountryDbStateJsonFor(0, CountryDatabaseStatus(), {}, nullptr));
  EXPECT_EQ("tab\\u0009nl\\u000a \xE2\x80\x99", CountryJsonEscape("tab\tnl\n \xE2\x80\x99"));
}

TEST(CountryTexts, ProviderAndBuildDate) {
  struct Case {
    const char* type;
    const char* description;
    bool dbip;
  } cases[] = {{"DBIP-Country-Lite", "", true},
               {"Country", "IP to Country Lite by DB-IP", true},
               {"GeoLite2-Country", "GeoLite2 Country database", false},
               {"GeoIP2-Country", "", false},
               {"IP2LOCATION-LITE-DB1", "", false},
               {"ipinfo country", "", false},
               {"Country", "MaxMind and dbip data", true},
               {"My-Country", "hand made", true}};
  for (const Case& c : cases) {
    CountryDatabaseStatus s;
    s.database_type = c.type;
    s.description = c.description;
    EXPECT_EQ(c.dbip, CountryDbIsDbIp(s)) << c.type;
  }
  const std::pair<int64_t, const char*> dates[] = {{0, "1970-01-01"},           {-1, "1969-12-31"},
                                                   {-86400, "1969-12-31"},      {-86401, "1969-12-30"},
                                                   {951782400, "2000-02-29"},   {1767225599, "2025-12-31"},
                                                   {4107542400, "2100-03-01"},  {-62135596800, "0001-01-01"},
                                                   {253402300799, "9999-12-31"}};
  for (const auto& [epoch, text] : dates) EXPECT_EQ(text, CountryDbBuildDate(epoch)) << epoch;
}

TEST(CountryTexts, StartLinesOfEachState) {
  CountryDatabaseStatus s;
  s.database_type = "DBIP-Country-Lite";
  s.build_epoch = 1764547200;
  s.node_count = 506150;
  s.ip_version = 6;
  EXPECT_EQ("[geoip] country database: DBIP-Country-Lite, built 2025-12-01, 506150 nodes, IPv6 (/opt/nv/"
            "dbip-country-lite.mmdb)",
            CountryDatabaseStartLine("/opt/nv/dbip-country-lite.mmdb", 1, s, ""));
  EXPECT_EQ("[geoip] WARNING: the country database dbip-country-lite.mmdb beside norvand could not be used "
            "(/opt/nv/dbip-country-lite.mmdb: record_size 20 is not 24, 28 or 32): the Flows page and the reports "
            "show no countries -- reinstall, or put a good copy there and restart the service",
            CountryDatabaseStartLine("/opt/nv/dbip-country-lite.mmdb", -1, CountryDatabaseStatus(),
                                     "record_size 20 is not 24, 28 or 32"));
  const std::string absent =
      "[geoip] WARNING: the country database dbip-country-lite.mmdb was not found beside norvand "
      "(/opt/nv/dbip-country-lite.mmdb): the Flows page and the reports show no countries -- reinstall, or put the "
      "file there and restart the service";
  EXPECT_EQ(absent, CountryDatabaseStartLine("/opt/nv/dbip-country-lite.mmdb", 0, CountryDatabaseStatus(), ""));
  EXPECT_EQ(absent + " (a file named dbip-country-lite-2026-11.mmdb is there: rename it to dbip-country-lite.mmdb)",
            CountryDatabaseStartLine("/opt/nv/dbip-country-lite.mmdb", 0, CountryDatabaseStatus(),
                                     "dbip-country-lite-2026-11.mmdb"));
}

TEST(CountryTexts, AsciiFolding) {
  const std::pair<std::string, std::string> cases[] = {
      {"C\xC3\xB4te d\xE2\x80\x99Ivoire", "Cote d'Ivoire"},
      {"\xC3\x85land", "Aland"},
      {"Cura\xC3\xA7" "ao", "Curacao"},
      {"R\xC3\xA9union", "Reunion"},
      {"T\xC3\xBCrkiye", "Turkiye"},
      {"\xC3\x86\xC3\xA6\xC3\x90\xC3\xB0\xC3\x9E\xC3\xBE\xC3\x9F\xC3\x97\xC3\xB7\xC3\x98\xC3\xB8",
       "AEaeDdTHthssx/Oo"},
      {"\xC4\x90\xC4\x91\xC4\xA6\xC4\xA7\xC4\xB1\xC4\xB8\xC4\xBF\xC5\x80\xC5\x81\xC5\x82\xC5\x89\xC5\x8A\xC5\x8B"
       "\xC5\xA6\xC5\xA7\xC5\xBF",
       "DdHhikLlLlnNnTts"},
      {"\xC4\xB2\xC4\xB3\xC5\x92\xC5\x93\xC5\xA0\xC5\xBE", "IJijOEoeSz"},
      {"\xC2\xA0\xE2\x80\x93\xE2\x80\x94\xE2\x80\x98\xE2\x80\x9C\xE2\x80\x9D", " --'\"\""},
      {"x\xC3", "x?"},
      {"\xC3", "?"},
      {"\x80" "a", "?a"},
      {"\xC3(", "?("},
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\xE2\x80", "??"},
      {"\xF0\x9F\x98\x80!", "?!"},
      {"\xE4\xB8\xAD", "?"},
      {"tab\there\x7f", "tab?here?"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, AsciiFoldUtf8(in)) << in;
}

TEST(CountryTexts, TotalsOfTalkersSumPerKeyLargestFirst) {
  const auto dir = nvtest::TempDir("country-totals");
  const auto file = dir / "t.mmdb";
  ASSERT_TRUE(nvtest::PerlWriteCountryFile(
      dir, file, 6, 28, "DBIP-Country-Lite", "totals",
      {{"8.8.8.0/24", "US", "United States", "NA"},
       {"1.1.1.0/24", "AU", "Australia", "OC"},
       {"5.0.0.0/8", "CI", "C\xC3\xB4te d\xE2\x80\x99Ivoire", "AF"},
       {"2a00:1450::/32", "de", "Germany", "EU"},
       {"9.9.9.0/24", "zz", "Nowhere", ""}}));
  CountryDatabaseImage image;
  const std::string bytes = nvtest::Slurp(file);
  image.bytes.assign(bytes.begin(), bytes.end());
  std::string error;
  ASSERT_TRUE(MmdbReadMetadata(&image, &error)) << error;
  const std::vector<std::string> addrs = {"8.8.8.8", "8.8.8.9", "10.0.0.1", "2a00:1450::5", "1.1.1.1",
                                          "9.9.9.9", "nonsense", "::1",     "5.1.2.3",      "8.8.4.4"};
  const std::vector<uint64_t> b = {100, 50, 150, 150, 10, 7, 3, 4, 150};  // the last address has none
  std::vector<CountryRow> rows;
  std::vector<std::pair<std::string, std::string>> names;
  CountryTotalsFromImage(&image, addrs, b, &rows, &names);
  const std::vector<std::tuple<std::string, uint64_t, uint64_t>> want = {
      {"CI", 150, 1}, {"DE", 150, 1}, {"US", 150, 2}, {"private", 150, 1},
      {"unknown", 10, 3}, {"AU", 10, 1}, {"loopback", 4, 1}};
  ASSERT_EQ(want.size(), rows.size());
  // Ties by key in byte order: upper-case codes before the class words.
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> got;
  for (const CountryRow& r : rows) got.emplace_back(r.key, r.bytes, r.addrs);
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> sorted = {
      {"CI", 150, 1}, {"DE", 150, 1}, {"US", 150, 2}, {"private", 150, 1},
      {"AU", 10, 1},  {"unknown", 10, 3}, {"loopback", 4, 1}};
  EXPECT_EQ(sorted, got);
  const std::vector<std::pair<std::string, std::string>> wantNames = {
      {"AU", "Australia"}, {"CI", "C\xC3\xB4te d\xE2\x80\x99Ivoire"}, {"DE", "Germany"}, {"US", "United States"}};
  EXPECT_EQ(wantNames, names);
  // Without a database every public address is "nodb"; absent outputs are
  // left alone.
  CountryTotalsFromImage(nullptr, addrs, b, &rows, nullptr);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ("nodb", rows[0].key);
  EXPECT_EQ(7u, rows[0].addrs);
  CountryTotalsFromImage(&image, {}, {}, &rows, &names);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(names.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
