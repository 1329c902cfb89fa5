// "/sensor" over a real server, the product database (SQLite and MariaDB)
// and a written time-series store folder: the page of a sensor with three
// instances and levels, a missing sensor, the user's name and the tabs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pages/device/sensor_csv.h"
#include "pages/sensors/view/sensor_view.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

constexpr int64_t kNow = 1800000000;
int64_t FixedNow() { return kNow; }

class SensorPageRoute : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    std::filesystem::create_directories(Db().Dir() / "page-tsdb");
    stores_ = std::make_unique<CTsdbStoreSet>((Db().Dir() / "page-tsdb").string());
    device_.SetTsdbStores(stores_.get());
    Db().Run("UPDATE nrvn_s_user SET display_name='Ann <ops>' WHERE username='mid-user'");
    did_ = Db().AddDevice("core & edge", "10.0.0.1");
    const int64_t pid = Db().AddType("snmp", "cpuload", "CPU <load>");
    Db().Run("UPDATE nrvn_s_parameter_def SET unit='%' WHERE pid=" + std::to_string(pid));
    dpid_ = Db().AddSensor(did_, pid, 60);
    Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=" + std::to_string(kNow - 30) +
             ", last_value='42', last_status='warning' WHERE dpid=" + std::to_string(dpid_));
    Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
             "VALUES (" + std::to_string(dpid_) + ", 'warning', '>', '80', 0, 0, 1)");
    Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
             "VALUES (" + std::to_string(dpid_) + ", 'critical', '>', '150', 0, 0, 1)");
    CTsdbDeviceStore* store = stores_->GetOrOpen(did_);
    ASSERT_NE(nullptr, store);
    for (int64_t t = kNow - 86400 + 60; t <= kNow - 60; t += 60) {
      std::map<std::string, double> row;
      const bool hole = t >= kNow - 7200 && t < kNow - 6600;  // ten minutes without an answer
      if (hole) {
        row["?cpuload"] = 1;
      } else {
        row["cpuload:a b"] = 10;
        row["cpuload:c&d"] = 40;
        row["cpuload:e"] = 100;
      }
      store->Write(t, row);
    }
    stores_->FlushAll();
    mid_ = SignIn("mid");
  }
  void TearDown() override {
    device_.SetTsdbStores(nullptr);
    stores_.reset();  // before the test folder goes
    DeviceConsole::TearDown();
  }
  std::string Page(const std::string& query) {
    nv_http_reply_t r = Get("/sensor?" + query, mid_);
    EXPECT_EQ(200, r.status) << r.body.substr(0, 300);
    return r.body;
  }
  std::unique_ptr<CTsdbStoreSet> stores_;
  int64_t did_ = 0, dpid_ = 0;
  std::string mid_;
};

TEST_P(SensorPageRoute, ServesTheSensorWithItsChartStatsAndReadings) {
  const std::string d = std::to_string(dpid_), dv = std::to_string(did_);
  const std::string html = Page("dpid=" + d + "&tabs=" + dv);
  EXPECT_NE(std::string::npos, html.find("<title>CPU &lt;load&gt; — core &amp; edge — Norvane</title>")) << html;
  EXPECT_NE(std::string::npos, html.find("<div class=\"nv-user\">Ann &lt;ops&gt;</div>"));
  EXPECT_NE(std::string::npos, html.find("<h1>CPU &lt;load&gt;</h1>"));
  EXPECT_NE(std::string::npos, html.find(">WARNING</span>"));
  EXPECT_NE(std::string::npos, html.find("last value 42"));
  EXPECT_NE(std::string::npos, html.find("href=\"/api/sensor.csv?dpid=" + d + "&amp;range=24h\">Export CSV</a>"));
  EXPECT_NE(std::string::npos, html.find("<b>Maximum</b><i class=\"red\">"));
  EXPECT_NE(std::string::npos, html.find("<b>Thresholds</b><i>80 % <small>/</small> 150 %</i>")) << html;
  EXPECT_NE(std::string::npos, html.find("<a aria-current=\"true\" aria-label=\"Show 24 h of history (showing now)\""));
  EXPECT_NE(std::string::npos, html.find("href=\"/devices?tabs=" + dv + "\">Devices</a>"));
  EXPECT_NE(std::string::npos, html.find("<svg id=\"sd-hist-img\""));
  EXPECT_NE(std::string::npos, html.find("<polyline points=\""));
  EXPECT_NE(std::string::npos, html.find("data-sd-level=\"critical\""));
  EXPECT_NE(std::string::npos, html.find("<section class=\"st-card\" id=\"readings\" aria-label=\"Readings\"><div class=\"dd-ch\"><h2>Readings</h2>"));
  EXPECT_NE(std::string::npos, html.find("class=\"st-table\"")) << html.substr(html.find("id=\"readings\""));
  EXPECT_NE(std::string::npos, html.find("<style>:root{"));  // the style sheet is inlined
  EXPECT_NE(std::string::npos, html.find("nv.textsize"));    // and the text-size script
  EXPECT_EQ(std::string::npos, html.find("not built"));
}

TEST_P(SensorPageRoute, AnInstanceNameIsEncodedThenEscapedInEveryLinkBack) {
  const std::string html = Page("dpid=" + std::to_string(dpid_) + "&inst=c%26d&range=7d");
  EXPECT_NE(std::string::npos, html.find("&amp;inst=c%26d&amp;range=7d&amp;tabs=")) << html.substr(html.find("<main"));
  EXPECT_EQ(std::string::npos, html.find("inst=c&d"));
  EXPECT_NE(std::string::npos, html.find("<a aria-current=\"true\" aria-label=\"Show 7 d of history (showing now)\""));
}

TEST_P(SensorPageRoute, ACustomWindowMakesNoRangeCurrentAndKeepsItOnTheExport) {
  const std::string from = std::to_string(kNow - 7200), to = std::to_string(kNow - 3600);
  const std::string html = Page("dpid=" + std::to_string(dpid_) + "&from=" + from + "&to=" + to);
  EXPECT_EQ(std::string::npos, html.find("of history (showing now)")) << "no range link is current";
  EXPECT_NE(std::string::npos, html.find("&amp;from=" + from + "&amp;to=" + to + "\">Export CSV</a>")) << html;
}

TEST_P(SensorPageRoute, AMissingSensorIsShownByThePageWithALinkBack) {
  const std::string html = Page("dpid=999999&did=" + std::to_string(did_));
  EXPECT_NE(std::string::npos, html.find("<p>Sensor not found. <a href=\"/devices?tabs="));
  EXPECT_EQ(std::string::npos, html.find("<div class=\"sd-stats\">"));
}

TEST_P(SensorPageRoute, WithoutASessionThePageIsNotServed) {
  nv_http_reply_t r = Get("/sensor?dpid=" + std::to_string(dpid_));
  EXPECT_NE(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("CPU &lt;load&gt;"));
}

TEST_P(SensorPageRoute, TheCsvHoldsEveryReadingExactlyWithQuotedGuardedInstanceColumns) {
  Db().Run("UPDATE nrvn_s_device SET display_name='Core Router #1' WHERE did=" + std::to_string(did_));
  CTsdbDeviceStore* store = stores_->GetOrOpen(did_);
  ASSERT_NE(nullptr, store);
  store->Write(kNow - 30, {{"cpuload:a b", 1234567}, {"cpuload:c&d", 0.1}, {"cpuload:-x\"y", -2.5}});
  stores_->FlushAll();
  nv_http_reply_t r = Get("/api/sensor.csv?dpid=" + std::to_string(dpid_) + "&from=" + std::to_string(kNow - 200) +
                          "&to=" + std::to_string(kNow), mid_);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("text/csv", r.HeaderValue("Content-Type").substr(0, 8));
  EXPECT_EQ("attachment; filename=\"core-router-1-cpu-load.csv\"", r.HeaderValue("Content-Disposition"));
  EXPECT_EQ(0u, r.body.find("ts,value,\"'-x\"\"y\",\"a b\",\"c&d\",\"e\"\r\n")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("\r\n" + std::to_string(kNow - 30) + ",")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find(",-2.5,1234567,0.1,\r\n")) << r.body;
  EXPECT_EQ(std::string::npos, r.body.find("e+06"));
}

// A script sensor's hour, 10000 four times and then a value of twelve
// decimal places, exported as written once the hour is cut into a block.
TEST_P(SensorPageRoute, TheCsvOfAnHourOfMixedMagnitudesCutIntoABlockHoldsEveryReadingAsWritten) {
  const int64_t did = Db().AddDevice("script host", "10.0.0.2");
  const int64_t dpid = Db().AddSensor(did, Db().AddType("script", "result", "Script result"), 600);
  CTsdbDeviceStore* store = stores_->GetOrOpen(static_cast<uint32_t>(did));
  ASSERT_NE(nullptr, store);
  const char* written[] = {"10000", "10000", "10000", "10000", "1.234567890123"};
  std::string want = "ts,value\r\n";
  for (int i = 0; i < 5; ++i) {
    const int64_t t = kNow - 3570 + 600 * i;
    store->Write(t, {{"result", std::strtod(written[i], nullptr)}});
    want += std::to_string(t) + "," + written[i] + "\r\n";
  }
  stores_->FlushEveryStore();
  const nv_http_reply_t r = Get("/api/sensor.csv?dpid=" + std::to_string(dpid) + "&from=" + std::to_string(kNow - 3600) +
                                "&to=" + std::to_string(kNow), mid_);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ(want, r.body);
}

// An id that names no sensor is answered so, never as an empty export.
TEST_P(SensorPageRoute, TheCsvOfAnUnknownSensorSaysItDoesNotExist) {
  const struct {
    const char* query;
    const char* body;
  } cases[] = {
      {"dpid=777777", "There is no sensor with id 777777, so no export was made."},
      {"dpid=abc", "No sensor was named: \"abc\" is no sensor id, so no export was made."},
      {"range=24h", "No sensor was named: \"\" is no sensor id, so no export was made."},
  };
  for (const auto& c : cases) {
    const nv_http_reply_t r = Get(std::string("/api/sensor.csv?") + c.query, mid_);
    EXPECT_EQ(404, r.status) << c.query;
    EXPECT_EQ(c.body, r.body) << c.query;
    EXPECT_EQ("", r.HeaderValue("Content-Disposition")) << c.query;
  }
}

// Every value of the export, read back by python3's csv module, is the
// stored double; the export is served to a session and to an API token.
TEST_P(SensorPageRoute, TheCsvReadsBackAsTheStoredDoublesThroughPythonsCsvModule) {
  const double values[] = {0.1 + 0.2, 1.0 / 3, 1e-300, 123456789.123456789, -1e15, 4503599627370497.0};
  CTsdbDeviceStore* store = stores_->GetOrOpen(did_);
  ASSERT_NE(nullptr, store);
  std::string want;
  for (int i = 0; i < 6; ++i) {
    store->Write(kNow - 50 + i, {{"cpuload:x,\"q\"\n" + std::to_string(i), values[i]}});
    char line[64];
    snprintf(line, sizeof line, "%lld %.17g\n", static_cast<long long>(kNow - 50 + i), values[i]);
    want += line;
  }
  stores_->FlushAll();
  const std::string target =
      "/api/sensor.csv?dpid=" + std::to_string(dpid_) + "&from=" + std::to_string(kNow - 55) + "&to=" + std::to_string(kNow);
  const nv_http_reply_t bySession = Get(target, mid_);
  ASSERT_EQ(200, bySession.status);
  const nv_http_reply_t byToken = Get(target, Token("junior", false));
  ASSERT_EQ(200, byToken.status);
  EXPECT_EQ(bySession.body, byToken.body);
  const std::filesystem::path file = Db().Dir() / "export.csv";
  {
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(byToken.body.data(), 1, byToken.body.size(), f);
    fclose(f);
  }
  // each row's time and its one filled instance cell, as the shortest text
  // that reads back to the same double
  const std::string script =
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
      "assert rows[0][:2]==['ts','value'], rows[0]\n"
      "for r in rows[1:]:\n"
      "  cells=[c for c in r[2:] if c!='']\n"
      "  if len(cells)==1: print(r[0], repr(float(cells[0])))\n";
  const std::string py = (Db().Dir() / "read.py").string();
  {
    FILE* f = fopen(py.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs(script.c_str(), f);
    fclose(f);
  }
  FILE* p = popen(("python3 " + py + " " + file.string()).c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string got;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) got += buf;
  ASSERT_EQ(0, pclose(p)) << got;
  // python's repr and %.17g may spell one double differently: compare the
  // doubles
  std::vector<std::pair<long long, double>> a, b;
  for (const std::string* text : {&got, &want}) {
    auto& out = text == &got ? a : b;
    size_t at = 0;
    while (at < text->size()) {
      const size_t end = text->find('\n', at);
      const std::string line = text->substr(at, end - at);
      at = end == std::string::npos ? text->size() : end + 1;
      out.push_back({atoll(line.c_str()), strtod(line.c_str() + line.find(' ') + 1, nullptr)});
    }
  }
  ASSERT_EQ(b.size(), a.size()) << got;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].first, a[i].first);
    EXPECT_EQ(b[i].second, a[i].second) << got;
  }
}

TEST_P(SensorPageRoute, TheCsvIsNamedByTheSensorAloneWithoutADeviceNameAndRefusedWithoutTheDatabase) {
  Db().Run("UPDATE nrvn_s_device SET display_name='' WHERE did=" + std::to_string(did_));
  Db().Run("UPDATE nrvn_s_parameter_def SET pname='CPU Load'");
  nv_http_reply_t r = Get("/api/sensor.csv?dpid=" + std::to_string(dpid_), mid_);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("attachment; filename=\"cpu-load.csv\"", r.HeaderValue("Content-Disposition"));
  // a database that does not answer: 503 and the sentence, nothing else
  CDBU dead(CDBU::kSqlite);
  device_.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, &dead);
  r = Get("/api/sensor.csv?dpid=" + std::to_string(dpid_), mid_);
  device_.SetDatabaseSource([](void* c) { return static_cast<CDBU*>(c); }, Db().Db());
  EXPECT_EQ(503, r.status);
  EXPECT_EQ("The sensor could not be read from the database, so no export was made. Try again.", r.body);
  EXPECT_EQ(81u, r.body.size());
}

TEST(SensorCsvNames, SlugsKeepAsciiLettersAndDigits) {
  const struct {
    const char *in, *out;
  } cases[] = {{"Core Router #1", "core-router-1"}, {"CPU Load", "cpu-load"}, {"--A--b--", "a-b"},
               {"\xc3\xa9t\xc3\xa9", "t"}, {"###", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, FileNameSlug(c.in)) << c.in;
}

// The body of a chunked answer, or "" when the framing is broken.
std::string Dechunk(const std::string& body) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos) return std::string();
    const size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (size == 0) return body.compare(eol, 4, "\r\n\r\n") == 0 ? out : std::string();
    if (eol + 2 + size + 2 > body.size()) return std::string();
    out += body.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
}

// A window of three weeks is read and sent a week at a time in chunks, with
// the same lines as the whole window read at once (an instance that first
// answers in the last week included); two long exports at once leave a
// third "busy", and a short one is served meanwhile.
TEST_P(SensorPageRoute, ALongWindowIsSentAWeekAtATimeAndTwoAtOnceMakeAThirdBusy) {
  CTsdbDeviceStore* store = stores_->GetOrOpen(did_);
  ASSERT_NE(nullptr, store);
  for (int64_t t = kNow - 21 * 86400; t < kNow - 86400; t += 3600) {
    std::map<std::string, double> row{{"cpuload:a b", static_cast<double>(t % 97)}, {"cpuload:c&d", 0.5}};
    if (t > kNow - 3 * 86400) row["cpuload:late"] = 7;
    store->Write(t, row);
  }
  stores_->FlushAll();
  const std::string from = std::to_string(kNow - 21 * 86400), to = std::to_string(kNow);
  const std::string target = "/api/sensor.csv?dpid=" + std::to_string(dpid_) + "&from=" + from + "&to=" + to;
  const nv_http_reply_t r = Get(target, mid_);
  ASSERT_EQ(200, r.status) << r.body.substr(0, 300);
  EXPECT_EQ("chunked", r.HeaderValue("Transfer-Encoding"));
  EXPECT_EQ("attachment; filename=\"core-edge-cpu-load.csv\"", r.HeaderValue("Content-Disposition"));
  SensorView whole;
  ASSERT_EQ(0, LoadSensorView(stores_.get(), Db().Db(), kNow, dpid_, "24h", "raw", &whole, kNow - 21 * 86400, kNow, 0));
  const std::string csv = Dechunk(r.body);
  EXPECT_EQ(SensorCsvText(whole), csv);
  EXPECT_EQ(0u, csv.find("ts,value,\"a b\",\"c&d\",\"e\",\"late\"\r\n")) << csv.substr(0, 200);

  std::atomic<int32_t>* running = SensorCsvLongExportCounter();
  running->fetch_add(2);
  const nv_http_reply_t busy = Get(target, mid_);
  const nv_http_reply_t shortOne =
      Get("/api/sensor.csv?dpid=" + std::to_string(dpid_) + "&from=" + std::to_string(kNow - 3600) + "&to=" + to, mid_);
  running->fetch_sub(2);
  EXPECT_EQ(503, busy.status);
  EXPECT_EQ(0u, busy.body.find("busy: ")) << busy.body;
  EXPECT_EQ(200, shortOne.status);
  EXPECT_EQ(200, Get(target, mid_).status);
}

TEST(SensorCsvPieces, WeeksInclusiveWithNoShortLastPiece) {
  struct Case {
    int64_t from, to;
    std::vector<std::pair<int64_t, int64_t>> pieces;
  };
  const int64_t w = 7 * 86400;
  const Case cases[] = {
      {1000, 1000 + w - 1, {{1000, 1000 + w - 1}}},
      {1000, 1000 + w, {{1000, 1000 + w}}},  // one second over: taken into the piece
      {1000, 1000 + w + 200, {{1000, 1000 + w - 1}, {1000 + w, 1000 + w + 200}}},
      {1000, 1000 + 2 * w + 119, {{1000, 1000 + w - 1}, {1000 + w, 1000 + 2 * w + 119}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pieces, SensorCsvPieces(c.from, c.to)) << c.to - c.from;
}

NV_ENGINE_DIALECTS(SensorPageRoute);

}  // namespace
