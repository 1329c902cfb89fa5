// The traffic report of a running norvand fed by softflowd: console runs of
// a copy of norvand in a loopback-only namespace, a monitored exporter on
// 127.0.0.1 exporting a capture of 200 sources as NetFlow v9 (the most
// talkers the store keeps a minute), and a country file written by Debian's
// Perl writer beside the program. The report's JSON, CSV and text (the PDF
// export read back by pdftotext) answer the talkers, conversations, classes
// and applications from flows.db and place the talkers by country, with the
// class rows and the DB-IP attribution; a file of another provider gives its
// release line, and with the file removed the "no country database"
// sentence. softflowd stamps the exports of a file with the time it sends
// them, so the run fills one minute or two: the row of the bytes beyond the
// 5,000 placed addresses is shown on the store's own minute rows in
// tests/reports/figures/report_traffic_countries_test.cpp.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/flows/country/country_files.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/service/source_tree.h"

namespace {

// p2s256 of "pw" with one iteration.
const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

class FlowReportConsoleTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  std::string Jar() const { return (home_ / "cookies.txt").string(); }
  std::string Get(const std::string& path) {
    return Curl("-b '" + Jar() + "' 'http://127.0.0.1:8080" + path + "'");
  }
  // Starts norvand and signs in.
  void StartAndSignIn() {
    std::filesystem::remove(dir_ / "stdout");
    std::filesystem::remove(Jar());
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    const std::string login = Curl("-c '" + Jar() + "' -H 'Origin: http://127.0.0.1:8080' --data "
                                   "'username=mid-user&password=pw' 'http://127.0.0.1:8080/api/login'");
    ASSERT_NE(std::string::npos, login.find("\n200")) << login;
  }
  // The text report of the last day, from the PDF export.
  std::string TextReport() {
    const int64_t now = time(nullptr);
    const std::string pdf = (home_ / "traffic.pdf").string();
    Get("/api/report.pdf?type=traffic&from=" + std::to_string(now - 86400) + "&to=" + std::to_string(now) +
        "' -o '" + pdf);
    return Shell("pdftotext -layout '" + pdf + "' - 2>&1");
  }
  bool WriteCountryFile(const std::string& type) {
    return nvtest::PerlWriteCountryFile(home_, dir_ / "bin" / "dbip-country-lite.mmdb", 4, 24, type, "test file",
                                        {{"8.0.0.0/8", "US", "United States", "NA"},
                                         {"5.0.0.0/8", "DE", "Germany", "EU"},
                                         {"41.0.0.0/8", "CI", "C\xC3\xB4te d\xE2\x80\x99Ivoire", "AF"}});
  }
};

TEST_F(FlowReportConsoleTest, SoftflowdTrafficIsReportedFromTheStoreWithItsCountries) {
  WriteConfig([](CNVConfig& c) {
    c.qos_reflector_port = 0;
    c.sysloglistenport = 0;
    c.traplistenport = 0;
    c.wineventenable = 0;
    c.flowtopn = 200;  // every source of the capture is kept
  });
  SeedDatabase();
  AddDevice("exporter", "127.0.0.1");
  const std::string user =
      "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, is_ldap) "
      "VALUES ('mid-user', '', '', '" + std::string(kPwHash) + "', 1, 1, 'mid', 0)";
  ASSERT_GE(db_->Update(user.c_str(), -1), 0) << db_->LastErrorText();
  std::filesystem::create_directories(dir_ / "bin");
  const std::string copy = (dir_ / "bin" / "norvand").string();
  std::filesystem::copy_file(program_, copy);
  program_ = copy;
  ASSERT_TRUE(WriteCountryFile("DBIP-Country-Lite"));
  const std::string capture = (home_ / "traffic.pcap").string();
  ASSERT_EQ(0, system(("/usr/bin/python3 '" + nvtest::SourceFile("tests/norvand/write_traffic_capture.py") +
                       "' '" + capture + "'")
                          .c_str()));
  InNamespace([&] {
    StartAndSignIn();
    ASSERT_TRUE(WaitForLog("[netflow] listening on UDP 2055")) << Log();
    ASSERT_EQ(0, system(("timeout 60 softflowd -r '" + capture + "' -n 127.0.0.1:2055 -v 9 -c none -p '" +
                         (home_ / "sf.pid").string() + "' -d >/dev/null 2>&1")
                            .c_str()));
    // the minute is written by the listener's flush once it is over (the
    // exports may end in the next one)
    ASSERT_TRUE(WaitFor([&] { return Get("/api/report?type=traffic"); }, "\"sample_addrs\":200,"))
        << Get("/api/report?type=traffic") << Log();
    const std::string json = Get("/api/report?type=traffic");
    EXPECT_EQ(std::string::npos, json.find("flow store not available")) << json;
    EXPECT_NE(std::string::npos, json.find("{\"addr\":\"41.0.0.")) << json;
    EXPECT_NE(std::string::npos, json.find("\"cc\":\"CI\"}")) << json;
    EXPECT_NE(std::string::npos, json.find("\"conversations\":[{\"src\":\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"proto\":6,\"dst_port\":443,\"dscp\":0,\"bytes\":1440,")) << json;
    EXPECT_NE(std::string::npos, json.find("\"proto\":17,\"dst_port\":53,\"dscp\":46,\"bytes\":1228,")) << json;
    EXPECT_NE(std::string::npos, json.find("{\"dscp\":10,\"bytes\":")) << json;
    EXPECT_NE(std::string::npos, json.find("{\"dscp\":46,\"bytes\":122800,\"packets\":100}")) << json;
    // read from the store
    EXPECT_NE(std::string::npos, json.find("\"applications\":{\"state\":\"ok\",\"rows\":[")) << json;
    EXPECT_NE(std::string::npos, json.find("\"countries\":{\"topn\":200,\"cap\":5000,\"sample_bytes\":166281,"))
        << json;
    // DE 100 x 1228, CI 20 x 1440, US 79 of 140 to 218 bytes, the private
    // source 540: all 200 placed, nothing beyond
    EXPECT_NE(std::string::npos,
              json.find("\"rows\":[{\"cc\":\"DE\",\"bytes\":122800,\"addrs\":100},{\"cc\":\"CI\",\"bytes\":28800,"
                        "\"addrs\":20},{\"cc\":\"US\",\"bytes\":14141,\"addrs\":79},{\"cc\":\"private\",\"bytes\":540,"
                        "\"addrs\":1}],\"beyond_cap\":{\"bytes\":0,\"addrs\":0}}"))
        << json;
    EXPECT_NE(std::string::npos, json.find("\"credit\":\"dbip\"")) << json;

    const std::string csv = Get("/api/report.csv?type=traffic");
    EXPECT_NE(std::string::npos, csv.find("\ntalker,41.0.0.")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\nconversation,")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\nclass,,,,,46,122800,100\n")) << csv;
    EXPECT_EQ(std::string::npos, csv.find("Applications could not be read")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\ncountry,DE,Germany,,,,122800,100\n")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\ncountry,CI,Cote d'Ivoire,,,,28800,20\n")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\ncountry,US,United States,,,,14141,79\n")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\ncountry,private,Private address,,,,540,1\n")) << csv;
    EXPECT_EQ(std::string::npos, csv.find("beyond_cap")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\nnote,Country data: IP Geolocation by DB-IP (https://db-ip.com)")) << csv;

    const std::string text = TextReport();
    EXPECT_NE(std::string::npos, text.find("Top talkers:")) << text;
    EXPECT_NE(std::string::npos, text.find("Traffic by QoS class (dscp):")) << text;
    EXPECT_NE(std::string::npos, text.find("dscp 46")) << text;
    EXPECT_NE(std::string::npos, text.find("41.0.0.1 ")) << text;
    EXPECT_NE(std::string::npos, text.find("Top countries (busiest senders, sampled):")) << text;
    EXPECT_NE(std::string::npos, text.find("Germany")) << text;
    EXPECT_NE(std::string::npos, text.find("Private address")) << text;
    EXPECT_EQ(std::string::npos, text.find("Beyond the 5000 busiest addresses")) << text;
    EXPECT_NE(std::string::npos, text.find("DB-IP")) << text;
    EXPECT_EQ(std::string::npos, text.find("could not be read this time")) << text;
    StopWithCtrlC();

    // another provider's file: its release line
    ASSERT_TRUE(WriteCountryFile("GeoLite2-Country"));
    StartAndSignIn();
    const std::string other = Get("/api/report.csv?type=traffic");
    EXPECT_NE(std::string::npos, other.find("\ncountry,DE,Germany,,,,122800,100\n")) << other;
    EXPECT_NE(std::string::npos, other.find("\nnote,Country data: a database that does not name DB-IP (release "))
        << other;
    StopWithCtrlC();

    // no file: the figures stay, the countries say why they are missing
    std::filesystem::remove(dir_ / "bin" / "dbip-country-lite.mmdb");
    StartAndSignIn();
    const std::string none = Get("/api/report.csv?type=traffic");
    EXPECT_NE(std::string::npos, none.find("\nclass,,,,,46,122800,100\n")) << none;
    EXPECT_NE(std::string::npos,
              none.find("\nnote,Countries: no country database is installed beside the Norvane service program."))
        << none;
    EXPECT_EQ(std::string::npos, none.find("\ncountry,")) << none;
    const std::string noneText = TextReport();
    EXPECT_NE(std::string::npos, noneText.find("no country database is installed")) << noneText;
    StopWithCtrlC();
  });
}

}  // namespace
