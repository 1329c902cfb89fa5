// The traffic answer's and the text report's country figures on fixture
// rows, over a country file of Debian's Perl writer loaded as the process's
// database (each test runs in a process of its own under CTest): keys of
// talkers and conversation ends, the rows with their packets, the class
// rows' fixed names, the bytes beyond the placed addresses and the
// attribution of each provider; and the same figures on the minute rows of
// a flow store that keeps 200 talkers a minute, over half an hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flows/country/country_database.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "reports/api/report_answer.h"
#include "reports/texts/text_report.h"
#include "telemetry/flow_record.h"
#include "tests/flows/country/country_files.h"
#include "tests/service/test_dirs.h"

namespace {

FlowFigureRow Talker(const std::string& addr, int64_t bytes, int64_t packets) {
  FlowFigureRow r = FlowFigureRowInit();
  r.src = addr;
  r.bytes = bytes;
  r.packets = packets;
  return r;
}

class TrafficCountriesFixture : public ::testing::Test {
 protected:
  void Load(const std::string& type) {
    dir_ = nvtest::TempDir("traffic-countries");
    const auto file = dir_ / "dbip-country-lite.mmdb";
    ASSERT_TRUE(nvtest::PerlWriteCountryFile(dir_, file, 6, 24, type, "report test",
                                             {{"8.8.8.0/24", "US", "United States", "NA"},
                                              {"5.0.0.0/8", "ci", "C\xC3\xB4te d\xE2\x80\x99Ivoire", "AF"},
                                              {"2a00:1450::/32", "DE", "Germany", "EU"}}));
    CountryDatabaseStatus status;
    std::string detail;
    CountryDatabaseForget();
    ASSERT_EQ(1, CountryDatabaseOpen(&status, file.c_str(), &detail)) << detail;
    release_ = CountryDbBuildDate(status.build_epoch);
  }
  // The file read is the process's: the tests after this one find none.
  void TearDown() override {
    CountryDatabaseForget();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static TrafficAnswer Answer() {
    TrafficAnswer t;
    t.from = 100;
    t.to = 200;
    t.talkers = {Talker("8.8.8.8", 5000, 50), Talker("10.0.0.1", 100, 1)};
    FlowFigureRow conversation = Talker("8.8.8.8", 4000, 40);
    conversation.dst = "2a00:1450::1";
    conversation.proto = 6;
    conversation.dst_port = 443;
    t.conversations = {conversation};
    FlowFigureRow dscp0 = FlowFigureRowInit();
    dscp0.bytes = 9000;
    dscp0.packets = 90;
    t.classes = {dscp0};
    return t;
  }
  static std::vector<FlowFigureRow> All() {
    return {Talker("8.8.8.8", 5000, 50), Talker("5.1.2.3", 3000, 30), Talker("2a00:1450::1", 2000, 20),
            Talker("10.0.0.1", 100, 1), Talker("9.9.9.9", 50, 5)};
  }

  std::filesystem::path dir_;
  std::string release_;
};

TEST_F(TrafficCountriesFixture, DbIpFileGivesCountryRowsInJsonCsvAndText) {
  Load("DBIP-Country-Lite");
  TrafficAnswer t = Answer();
  TrafficPlaceCountries(&t, true, All(), 11000, 6000, 7);
  EXPECT_EQ("{\"ok\":true,\"type\":\"traffic\",\"from\":100,\"to\":200,\"talkers\":[{\"addr\":\"8.8.8.8\",\"bytes\":5000,"
            "\"packets\":50,\"cc\":\"US\"},{\"addr\":\"10.0.0.1\",\"bytes\":100,\"packets\":1,\"cc\":\"private\"}],"
            "\"conversations\":[{\"src\":\"8.8.8.8\",\"dst\":\"2a00:1450::1\",\"proto\":6,\"dst_port\":443,\"dscp\":0,"
            "\"bytes\":4000,\"packets\":40,\"src_cc\":\"US\",\"dst_cc\":\"DE\"}],\"classes\":[{\"dscp\":0,\"bytes\":9000,"
            "\"packets\":90}],\"countries\":{\"topn\":7,\"cap\":5000,\"sample_bytes\":11000,\"sample_addrs\":6000,"
            "\"complete_bytes\":9000,\"rows\":[{\"cc\":\"US\",\"bytes\":5000,\"addrs\":1},{\"cc\":\"CI\",\"bytes\":3000,"
            "\"addrs\":1},{\"cc\":\"DE\",\"bytes\":2000,\"addrs\":1},{\"cc\":\"private\",\"bytes\":100,\"addrs\":1},"
            "{\"cc\":\"unknown\",\"bytes\":50,\"addrs\":1}],\"beyond_cap\":{\"bytes\":850,\"addrs\":5995}},"
            "\"geo\":{\"state\":\"ok\",\"release\":\"" + release_ + "\",\"credit\":\"dbip\",\"names\":{\"CI\":"
            "\"C\xC3\xB4te d\xE2\x80\x99Ivoire\",\"DE\":\"Germany\",\"US\":\"United States\"}},"
            "\"applications\":{\"state\":\"unavailable\"}}",
            TrafficJson(t, ""));
  EXPECT_EQ("section,a,b,proto,dst_port,dscp,bytes,packets\n"
            "talker,8.8.8.8,,,,,5000,50\n"
            "talker,10.0.0.1,,,,,100,1\n"
            "conversation,8.8.8.8,2a00:1450::1,6,443,0,4000,40\n"
            "class,,,,,0,9000,90\n"
            "note,Applications could not be read this time.,,,,,,\n"
            "country,US,United States,,,,5000,50\n"
            "country,CI,Cote d'Ivoire,,,,3000,30\n"
            "country,DE,Germany,,,,2000,20\n"
            "country,private,Private address,,,,100,1\n"
            "country,unknown,Not in the country database,,,,50,5\n"
            "country,beyond_cap,Beyond the 5000 busiest addresses,,,,850,\n"
            "note,Country data: IP Geolocation by DB-IP (https://db-ip.com) licensed under CC BY 4.0 "
            "(https://creativecommons.org/licenses/by/4.0/),,,,,,\n",
            TrafficCsv(t));
  std::string body;
  TrafficCountriesFromRows(TrafficCountryFiguresFromTalkers(All(), 11000, 6000, 9000), &body);
  for (const char* line : {"Top countries (busiest senders, sampled):\n", "  US United States ", "  CI Cote d'Ivoire ",
                           "  DE Germany ", "     Private address ", "     Not in the country database ",
                           "     Beyond the 5000 busiest addresses ",
                           "  Only the 5000 busiest addresses are placed; the rest are one row.\n",
                           "  IP geolocation by DB-IP (https://db-ip.com), licensed under CC BY 4.0,\n"
                           "  https://creativecommons.org/licenses/by/4.0/\n"}) {
    EXPECT_NE(std::string::npos, body.find(line)) << line << "\n" << body;
  }
}

TEST_F(TrafficCountriesFixture, OtherProviderAndAFailedQuery) {
  Load("GeoLite2-Country");
  TrafficAnswer t = Answer();
  TrafficPlaceCountries(&t, true, {Talker("8.8.8.8", 5000, 50)}, 5000, 1, 7);
  const std::string csv = TrafficCsv(t);
  EXPECT_NE(std::string::npos, csv.find("country,US,United States,,,,5000,50\n"
                                        "note,Country data: a database that does not name DB-IP (release " +
                                        release_ + "); its own license applies.,,,,,,\n"))
      << csv;
  EXPECT_EQ(std::string::npos, csv.find("beyond_cap"));
  std::string body;
  TrafficCountriesFromRows(TrafficCountryFiguresFromTalkers({Talker("8.8.8.8", 5000, 50)}, 5000, 1, 0), &body);
  EXPECT_NE(std::string::npos, body.find("  Country data: a database that does not name DB-IP (release " + release_ +
                                         "); its own license applies.\n"))
      << body;
  EXPECT_EQ(std::string::npos, body.find("Beyond"));
  // The all-sources query failed: no figures in JSON, one sentence in CSV;
  // the talkers keep their keys.
  TrafficPlaceCountries(&t, false, {}, 0, 0, 7);
  EXPECT_EQ(std::string::npos, TrafficJson(t, "").find("\"countries\""));
  EXPECT_NE(std::string::npos, TrafficJson(t, "").find("\"cc\":\"US\""));
  EXPECT_NE(std::string::npos, TrafficCsv(t).find("\nnote,Countries could not be read this time.,,,,,,\n"));
  // No class rows: the complete bytes are unknown.
  t.classes.clear();
  TrafficPlaceCountries(&t, true, {Talker("8.8.8.8", 5000, 50)}, 5000, 1, 7);
  EXPECT_NE(std::string::npos, TrafficJson(t, "").find("\"complete_bytes\":null,")) << TrafficJson(t, "");
}

// Thirty minutes of 250 sources each, stored with 200 talkers kept a minute:
// 6,000 distinct addresses in the minute rows, the 5,000 busiest placed, the
// other 1,000 one row beyond them.
TEST_F(TrafficCountriesFixture, MinuteRowsOfHalfAnHourPlaceTheBusiestAndCountTheRestBeyond) {
  Load("DBIP-Country-Lite");
  FlowStore store;
  ASSERT_EQ(0, store.Open((dir_ / "flows.db").string()));
  store.SetTopTalkersPerMinute(200);
  const int64_t t0 = 1797681600;  // a minute's start
  // source j of minute m: j < 40 in Germany, 40-49 private, 50 in the
  // United States, the others in Cote d'Ivoire; the smaller j, the busier
  auto country = [](int j) { return j < 40 ? "DE" : j < 50 ? "private" : j == 50 ? "US" : "CI"; };
  auto bytesOf = [](int m, int j) { return int64_t{100000} - (j * 30 + m); };
  std::vector<std::pair<int64_t, std::string>> kept;  // bytes, country of the rows the store keeps
  int64_t everyByte = 0;                               // of all records, the class rows' total
  for (int m = 0; m < 30; ++m) {
    for (int j = 0; j < 250; ++j) {
      FlowRecord r;
      r.exporter_ip = "127.0.0.1";
      r.src = j < 40    ? "2a00:1450::" + std::to_string(m + 1) + ":" + std::to_string(j + 1)
              : j < 50  ? "10." + std::to_string(m) + "." + std::to_string(j) + ".1"
              : j == 50 ? "8.8.8." + std::to_string(m + 1)
                        : "5." + std::to_string(m) + "." + std::to_string(j) + ".1";
      r.dst = "10.9.9.9";
      r.proto = 6;
      r.dst_port = 443;
      r.bytes = static_cast<uint64_t>(bytesOf(m, j));
      r.packets = 1;
      r.ts_unix = t0 + 60 * m + 10;
      ASSERT_EQ(0, store.AddRecord(r, 0));
      everyByte += bytesOf(m, j);
      if (j < 200) kept.emplace_back(bytesOf(m, j), country(j));
    }
    ASSERT_GE(store.Flush(t0 + 60 * (m + 1) + 1), 0);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::map<std::string, std::pair<int64_t, int64_t>> placed;  // bytes, addresses
  int64_t allBytes = 0, beyondBytes = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    allBytes += kept[i].first;
    if (i >= 5000) {
      beyondBytes += kept[i].first;
    } else {
      placed[kept[i].second].first += kept[i].first;
      ++placed[kept[i].second].second;
    }
  }
  ASSERT_EQ(6000u, kept.size());
  EXPECT_EQ(1200, placed["DE"].second);
  EXPECT_EQ(3470, placed["CI"].second);

  std::vector<FlowFigureRow> all;
  int64_t bytes = 0, addrs = 0;
  ASSERT_EQ(5000, CFlowFigures(&store).TopTalkersAllSources(0, 0, t0, t0 + 1800, "", 0, 5000, &all, &bytes, &addrs));
  EXPECT_EQ(6000, addrs);
  EXPECT_EQ(allBytes, bytes);
  TrafficAnswer t;
  t.from = t0;
  t.to = t0 + 1800;
  ASSERT_GE(CFlowFigures(&store).TopTalkers(t0, "", 25, &t.talkers, t0 + 1800, 0), 0);
  ASSERT_GE(CFlowFigures(&store).DscpTotals(t0, "", &t.classes, t0 + 1800, 0), 0);
  TrafficPlaceCountries(&t, true, all, bytes, addrs, store.TopTalkersPerMinute());
  store.Close();
  auto n = [](int64_t v) { return std::to_string(v); };
  const std::string json = TrafficJson(t, "");
  EXPECT_NE(std::string::npos,
            json.find("\"countries\":{\"topn\":200,\"cap\":5000,\"sample_bytes\":" + n(allBytes) +
                      ",\"sample_addrs\":6000,\"complete_bytes\":" + n(everyByte) +
                      ",\"rows\":[{\"cc\":\"CI\",\"bytes\":" + n(placed["CI"].first) +
                      ",\"addrs\":3470},{\"cc\":\"DE\",\"bytes\":" + n(placed["DE"].first) +
                      ",\"addrs\":1200},{\"cc\":\"private\",\"bytes\":" + n(placed["private"].first) +
                      ",\"addrs\":300},{\"cc\":\"US\",\"bytes\":" + n(placed["US"].first) +
                      ",\"addrs\":30}],\"beyond_cap\":{\"bytes\":" + n(beyondBytes) + ",\"addrs\":1000}}"))
      << json;
  const std::string csv = TrafficCsv(t);
  EXPECT_NE(std::string::npos,
            csv.find("\ncountry,CI,Cote d'Ivoire,,,," + n(placed["CI"].first) + ",3470\n"
                     "country,DE,Germany,,,," + n(placed["DE"].first) + ",1200\n"
                     "country,private,Private address,,,," + n(placed["private"].first) + ",300\n"
                     "country,US,United States,,,," + n(placed["US"].first) + ",30\n"
                     "country,beyond_cap,Beyond the 5000 busiest addresses,,,," + n(beyondBytes) + ",\n"
                     "note,Country data: IP Geolocation by DB-IP (https://db-ip.com)"))
      << csv;
  std::string body;
  TrafficCountriesFromRows(TrafficCountryFiguresFromTalkers(all, bytes, addrs, everyByte), &body);
  EXPECT_NE(std::string::npos, body.find("     Beyond the 5000 busiest addresses ")) << body;
  EXPECT_NE(std::string::npos, body.find("  Only the 5000 busiest addresses are placed; the rest are one row.\n"))
      << body;
}

TEST(TrafficCountries, WithoutADatabaseOnlyClassesArePlaced) {
  TrafficAnswer t;
  t.talkers = {Talker("8.8.8.8", 5000, 50), Talker("10.0.0.1", 100, 1)};
  TrafficPlaceCountries(&t, true, t.talkers, 5100, 2, 7);
  const std::string json = TrafficJson(t, "");
  EXPECT_NE(std::string::npos, json.find("\"cc\":\"nodb\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"cc\":\"private\"")) << json;
  EXPECT_NE(std::string::npos, json.find(",\"geo\":{\"state\":\"absent\",\"release\":\"\",\"credit\":\"none\","
                                         "\"names\":{}}"))
      << json;
  EXPECT_NE(std::string::npos,
            TrafficCsv(t).find("note,Countries: no country database is installed beside the Norvane service "
                               "program.,,,,,,\n"));
  EXPECT_EQ(std::string::npos, TrafficCsv(t).find("country,"));
}

}  // namespace
