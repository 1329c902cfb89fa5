// The text reports as golden texts from fixture rows (the time zone fixed):
// the fleet line's words, partial coverage, the notices, the sensors table
// with its stale test and cuts, the digest and the traffic applications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "reports/console/report_export.h"
#include "reports/texts/text_report.h"

namespace {

constexpr int64_t kFrom = 1700000000 - 1700000000 % 86400;  // a UTC midnight
constexpr int64_t kTo = kFrom + 86400;

class TextReport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

AvailabilityReportRow Measured(const std::string& name, int64_t covered, int64_t down) {
  AvailabilityReportRow r;
  r.display_name = name;
  r.avail_known = true;
  r.status = 0;
  r.covered_s = covered;
  r.downtime_s = down;
  r.uptime_pct = covered > 0 ? (covered - down) * 100.0 / covered : 0;
  r.monitored_since = kFrom - 86400;
  return r;
}

TEST_F(TextReport, AvailabilityFleetLinesAndTable) {
  struct Case {
    const char* name;
    std::vector<AvailabilityReportRow> rows;
    int64_t gap, blind, since;
    std::string expected;
  };
  AvailabilityReportRow one = Measured("alpha", 86400, 0);
  one.warning = 1;
  AvailabilityReportRow partial = Measured("bravo", 23 * 3600, 600);
  partial.outages = 1;
  partial.mttr_s = 600;
  AvailabilityReportRow none;
  none.display_name = "charlie";
  none.status = 2;
  none.critical = 2;
  none.open = 1;
  AvailabilityReportRow unread;
  unread.display_name = "delta";
  unread.status = 1;
  const std::string header =
      "\ndevice                     uptime outages  downtime  coverage crit  err warn open     mttr\n";
  const std::vector<Case> cases = {
      {"one device, one alert", {one}, 0, 0, 0,
       "Fleet: 1 device, uptime 100.00% over 1 measured device, 1 alert in range\n" + header +
           "alpha                     100.00%       0         -      100%    0    0    1    0        -\n"},
      {"empty fleet", {}, 0, 0, 0,
       "Fleet: 0 devices, uptime n/a (nothing measured in this range), 0 alerts in range\n" + header},
      {"partial, unmeasured and unread", {partial, none, unread}, 7200 + 1800, 1800, kFrom - 1,
       "Fleet: 3 devices, uptime 99.28% over 1 measured device, 2 alerts in range\n"
       "NOT YET MONITORED: 1 of 3 devices have no monitoring history overlapping this range, so no uptime figure is "
       "reported for them. They are not 100% -- they are unmeasured.\n"
       "AVAILABILITY DATA UNAVAILABLE for 1 of 3 devices over this range: the event history could not be read, so no "
       "uptime or outage figure is reported for them. This is not a clean range -- the measurement is missing.\n"
       "PARTIAL COVERAGE -- PROVISIONAL: 1 device was measured for only part of this range; the coverage column shows "
       "how much. Their uptime is computed over the measured span only and is NOT a verdict on the whole range.\n"
       "SERVICE NOT OBSERVING: Norvane was not observing (stopped or stalled) for 2.0h and was network-blind for 30m "
       "of this range; that time is excluded from coverage and is neither uptime nor downtime.\n"
       "ALERT CLOCK: mttr/ack figures run on the alert clock and may include service downtime; the alert counts "
       "include only alerts raised while observing (alerts can only be raised while observing), so a quiet count "
       "here is not evidence of a quiet range.\n" +
           header +
           "bravo                      99.28%       1       10m       96%    0    0    0    0      10m\n"
           "charlie                       n/a     n/a       n/a      none    2    0    0    1        -\n"
           "delta                         n/a     n/a       n/a    unread    0    0    0    0        -\n"},
      {"blind only, and the run history begins inside the range", {one}, 1800, 1800, kFrom + 3600,
       "Fleet: 1 device, uptime 100.00% over 1 measured device, 1 alert in range\n"
       "SERVICE NOT OBSERVING: Norvane was network-blind for 30m of this range; that time is excluded from coverage "
       "and is neither uptime nor downtime.\n"
       "ALERT CLOCK: mttr/ack figures run on the alert clock and may include service downtime; the alert counts "
       "include only alerts raised while observing (alerts can only be raised while observing), so a quiet count "
       "here is not evidence of a quiet range.\n"
       "SERVICE RUN HISTORY begins 14 Nov 2023 01:00; before that, time when Norvane was stopped cannot be separated "
       "from monitored time and uptime may be overstated.\n" +
           header +
           "alpha                     100.00%       0         -      100%    0    0    1    0        -\n"},
  };
  for (const Case& c : cases) {
    std::string body;
    AvailabilityTextFromRows(c.rows, kFrom, kTo, 0, c.gap, c.blind, c.since, &body);
    EXPECT_EQ(c.expected, body) << c.name;
  }
}

TEST_F(TextReport, ColumnsCutAtCharactersAndAsciiStaysByteForByte) {
  // 23 ASCII bytes and a 2-byte character: the column keeps 23 bytes and a blank
  EXPECT_EQ(std::string(23, 'n') + " ", ReportColumn(std::string(23, 'n') + "\xC3\xA9", 24));
  EXPECT_EQ("abc" + std::string(21, ' '), ReportColumn("abc", 24));
  EXPECT_EQ(std::string(24, 'x'), ReportColumn(std::string(30, 'x'), 24));
  // a line past 511 bytes is cut before a character that would not fit
  std::string body;
  AppendReportLine(&body, "%s%s", std::string(510, 'a').c_str(), "\xE2\x82\xAC");
  EXPECT_EQ(std::string(510, 'a') + "\n", body);
  body.clear();
  AppendReportLine(&body, "%s", std::string(600, 'a').c_str());
  EXPECT_EQ(std::string(511, 'a') + "\n", body);
}

SensorRow Sensor(const std::string& device, const std::string& metric, int64_t samples, int64_t first, int64_t last) {
  SensorRow r;
  r.device = device;
  r.metric = metric;
  r.avg = 1.5;
  r.min = 1;
  r.max = 2;
  r.last = 2;
  r.samples = samples;
  r.first_ts = first;
  r.last_ts = last;
  return r;
}

TEST_F(TextReport, SensorsTableStaleTestAndCuts) {
  const int64_t end = kTo;
  std::vector<SensorRow> rows;
  SensorRow a = Sensor("alpha", "ping", 2, end - 241, end - 181);  // 60 s apart, 181 s old: stale
  a.label = "Ping";
  a.expected_samples = 2;
  a.coverage_pct = 100;
  rows.push_back(a);
  SensorRow b = Sensor("bravo", "ping", 2, end - 240, end - 180);  // 180 s old: not stale
  b.label = std::string(25, 'L');  // a 25-byte label gives the metric key
  rows.push_back(b);
  std::string body;
  ReportCoverageFacts facts;
  SensorsTextFromRows(rows, end, &body, &facts);
  EXPECT_EQ(
      "device               metric                          avg        min        max       last samples   cov%  last "
      "at\n"
      "alpha                Ping                           1.50       1.00       2.00       2.00       2   100%  "
      "14 Nov 2023 23:56 STALE\n"
      "bravo                ping                           1.50       1.00       2.00       2.00       2    n/a  "
      "14 Nov 2023 23:57\n"
      "cov%: samples stored as a share of what this sensor's CONFIGURED poll interval would have produced over the "
      "part of this range the sensor existed for. It is what tells a short count apart from a quiet one.\n"
      "cov%: 'n/a' = no enabled parameter row (or no interval) stands behind that metric key, so there is no "
      "denominator -- not 0%. Over 100% means the sensor was polled more often than its configured interval, which "
      "is information, not an error.\n"
      "STALE: 1 row whose last sample is older than 3x its sample interval before the range end; the 'last' value "
      "there is as of the time shown, not current.\n",
      body);
  EXPECT_EQ(1, facts.stale_rows);
  EXPECT_EQ(1, facts.cov_rows);

  // 41 rows: 40 shown, the 41st stale and past the table
  rows.clear();
  for (int i = 0; i < 41; ++i) rows.push_back(Sensor("d" + std::to_string(i), "m", 10, end - 900, end - 100));
  rows.back() = Sensor("d40", "m", 2, end - 1000, end - 940);
  body.clear();
  facts = ReportCoverageFacts{};
  SensorsTextFromRows(rows, end, &body, &facts);
  size_t lines = 0;
  for (char ch : body) lines += ch == '\n';
  EXPECT_EQ(1u + 40u + 3u, lines) << body;
  EXPECT_EQ(std::string::npos, body.find("d40 "));
  EXPECT_NE(std::string::npos, body.find("STALE: 1 row whose last sample"));
  EXPECT_NE(std::string::npos,
            body.find("STALE: ...1 of those are past the 40 rows shown here -- see /reports for the full table.\n"));
  EXPECT_NE(std::string::npos, body.find("... 1 more rows (see /reports for the full table)\n"));
  EXPECT_EQ(40, facts.sensor_rows_shown);
  EXPECT_EQ(41, facts.sensor_rows);

  body.clear();
  SensorsTextFromRows({}, end, &body, nullptr);
  EXPECT_EQ("No sensor samples in this range.\n", body);
}

TEST_F(TextReport, DigestCountsAndNotice) {
  DigestTotals t;
  DigestTotalsInit(&t);
  t.kinds[1] = 12;
  t.kinds[4] = 3;
  t.severities[3] = 15;
  t.channels.push_back({"ops mail", "email", 4, 1, 0});
  std::string body;
  DigestTextFromCounts(t, 3600, &body);
  EXPECT_EQ(
      "RECEIVERS OFFLINE: the syslog, trap and Windows-event receivers were offline for 1.0h of this range and no "
      "notification could be attempted then; the counts below cover only the observed part, and a low count is not "
      "evidence of a quiet range.\n"
      "Events by kind:\n"
      "  syslog               12\n"
      "  availability          3\n"
      "Events by severity:\n"
      "  error                15\n"
      "\n"
      "Notification delivery:\n"
      "  ops mail                 email    sent 4  failed 1  queued 0\n",
      body);
}

TEST_F(TextReport, TrafficApplications) {
  std::vector<FlowAppRow> rows;
  for (int i = 0; i < 11; ++i) {
    FlowAppRow r;
    r.app = "app" + std::to_string(i);
    r.cls = 2;
    r.proto = 6;
    r.port = 1000 + i;
    r.bytes = 1000 - i;
    rows.push_back(r);
  }
  FlowAppRow other;
  other.cls = 4;
  other.bytes = 500;
  other.minutes = 1;
  rows.push_back(other);
  std::string body;
  TrafficApplicationsFromRows(true, rows, kFrom + 3600, kFrom, &body);
  SCOPED_TRACE(body);
  EXPECT_NE(std::string::npos, body.find("\nTraffic by application (every flow record counted; this server's flow sources):\n"
                                         "  app0                     tcp/1000        1000 B   8.7%\n"));
  EXPECT_NE(std::string::npos, body.find("  app9                     tcp/1009         991 B   8.7%\n"));
  EXPECT_EQ(std::string::npos, body.find("app10"));
  EXPECT_NE(std::string::npos, body.find("  1 more application                        990 B   8.7%\n")) << body;
  EXPECT_NE(std::string::npos, body.find("  Other                                     500 B   4.4%\n"));
  EXPECT_NE(std::string::npos, body.find("  Other: traffic on ports with no IANA service name and no application rule.\n"));
  EXPECT_NE(std::string::npos, body.find("  An exporter saw more than 256 services in one minute once in this period;\n"
                                         "  the smaller ones are counted under Other.\n"));
  EXPECT_NE(std::string::npos,
            body.find("  Applications are counted from 14 Nov 2023 01:00; earlier traffic has no application.\n"));

  body.clear();
  TrafficApplicationsFromRows(false, rows, 0, kFrom, &body);
  EXPECT_EQ("\nApplications could not be read this time.\n", body);
  body.clear();
  TrafficApplicationsFromRows(true, {}, 0, kFrom, &body);
  EXPECT_NE(std::string::npos, body.find("  No flow record was named with an application in this period.\n"));

  FlowAppRow tls;
  tls.cls = 2;
  tls.port = 443;
  tls.proto = 6;
  EXPECT_EQ("tcp/443", AppServiceText(tls));
  FlowAppRow gre;
  gre.cls = 1;
  gre.port = 0;
  gre.proto = 47;
  EXPECT_EQ("ip/47", AppServiceText(gre));
  FlowAppRow proto;
  proto.cls = 3;
  proto.app = "esp";
  proto.proto = 50;
  EXPECT_EQ("esp", AppServiceText(proto));
  EXPECT_EQ("", AppServiceText(other));
}

TEST_F(TextReport, HelpersAndTheBuilder) {
  EXPECT_EQ(604800, PeriodSeconds("weekly"));
  EXPECT_EQ(2592000, PeriodSeconds("monthly"));
  EXPECT_EQ(86400, PeriodSeconds("Weekly"));
  EXPECT_EQ("1023 B", ReportBytesText(1023));
  EXPECT_EQ("1.0 KB", ReportBytesText(1024));
  EXPECT_EQ("1024.0 KB", ReportBytesText(1048575));
  EXPECT_EQ("2048.0 TB", ReportBytesText(2048ull << 40));
  EXPECT_EQ("0.0%", ReportShareText(5, 0));
  EXPECT_EQ("50.0%", ReportShareText(1, 2));

  // no stores at all: each type says what is missing
  TextReportContext none;
  none.now = kTo;
  ReportSchedule s;
  s.rname = "Nightly";
  std::string subject, body;
  const struct {
    const char* type;
    const char* line;
  } types[] = {{"sensors", "No poll data collected yet on this server.\n"},
               {"traffic", "Flow collection is not active on this server.\n"},
               {"alerts", "Unknown report type 'alerts'.\n"}};
  for (const auto& t : types) {
    s.rtype = t.type;
    body.clear();
    ReportCoverageFacts facts;
    BuildTextReport(none, s, kFrom, kTo, 0, &subject, &body, nullptr, &facts);
    EXPECT_EQ(std::string("[Norvane] Nightly (") + t.type + ")", subject);
    EXPECT_EQ(std::string("Nightly -- 14 Nov 2023 00:00 to 15 Nov 2023 00:00\n\n") + t.line, body);
    EXPECT_EQ(1, facts.filled);
    EXPECT_EQ(86400, facts.period_s);
    EXPECT_EQ(0, facts.judged_from);
  }
}

}  // namespace

namespace {

TEST(TrafficCountries, TopTenMoreClassesBeyondAndCodeCase) {
  TrafficCountryFigures f;
  const char* codes[] = {"US", "DE", "FR", "GB", "NL", "SE", "JP", "BR", "IN", "CA", "AU", "CH"};
  int64_t bytes = 12000;
  for (const char* c : codes) f.rows.push_back({c, bytes -= 500});
  f.rows.push_back({"de", 400});   // not a code: lower case
  f.rows.push_back({"DEU", 300});  // not a code: three letters
  f.rows.push_back({"private", 2000});
  f.rows.push_back({"unknown", 100});
  f.names = {{"DE", "Deutschland"}, {"CH", "Schweiz"}, {"FR", "Fran\xC3\xA7" "e"}, {"JP", "\xE6\x97\xA5\xE6\x9C\xAC"}};
  f.total_bytes = 200000;
  f.all_addresses = 6000;
  f.placed_addresses = 5000;
  f.placed_bytes = 150000;
  f.qos_bytes = 400000;
  std::string body;
  TrafficCountriesFromRows(f, &body);
  EXPECT_EQ(
      "Top countries (busiest senders, sampled):\n"
      "  US US                                      11.2 KB   5.8%\n"
      "  DE Deutschland                             10.7 KB   5.5%\n"
      "  FR France                                  10.3 KB   5.2%\n"
      "  GB GB                                       9.8 KB   5.0%\n"
      "  NL NL                                       9.3 KB   4.8%\n"
      "  SE SE                                       8.8 KB   4.5%\n"
      "  JP ??                                       8.3 KB   4.2%\n"
      "  BR BR                                       7.8 KB   4.0%\n"
      "  IN IN                                       7.3 KB   3.8%\n"
      "  CA CA                                       6.8 KB   3.5%\n"
      "     2 more countries                        12.2 KB   6.2%\n"
      "     Private address                          2.0 KB   1.0%\n"
      "     Not in the country database               100 B   0.1%\n"
      "     Beyond the 5000 busiest addresses       48.8 KB  25.0%\n"
      "  Bytes sent by the sampled addresses of each country (the busiest talkers of each minute and hour),\n"
      "  so every figure is at most what the exporters recorded. The country is where the database places\n"
      "  the address, not where the device is; private and other non-public addresses are classified by\n"
      "  Norvane, never looked up.\n"
      "  The sample holds 50.0% of the period's traffic (all traffic classes).\n"
      "  Only the 5000 busiest addresses are placed; the rest are one row.\n"
      "  Country data: a database that does not name DB-IP (release ); its own license applies.\n",
      body);
  body.clear();
  TrafficCountriesFromRows(TrafficCountryFigures{}, &body);
  EXPECT_EQ("Top countries (busiest senders, sampled):\n  No sending address was sampled in this period.\n", body);
  f.rows = {{"US", 10}};
  f.all_addresses = f.placed_addresses = 1;
  f.db_ip = true;
  body.clear();
  TrafficCountriesFromRows(f, &body);
  EXPECT_EQ(std::string::npos, body.find("Beyond"));
  EXPECT_EQ(std::string::npos, body.find("more countr"));
  EXPECT_NE(std::string::npos, body.find("  IP geolocation by DB-IP (https://db-ip.com), licensed under CC BY 4.0,\n"
                                         "  https://creativecommons.org/licenses/by/4.0/\n"));
}

}  // namespace

namespace {

TEST(ReportExport, HeadLineSplitTitlesAndFileWords) {
  std::string subtitle, body;
  SplitReportHeadLine("Availability & alerts -- 2026-01-01 00:00 to 2026-01-02 00:00\n\nFleet: 1 device\n", &subtitle,
                      &body);
  EXPECT_EQ("2026-01-01 00:00 to 2026-01-02 00:00", subtitle);
  EXPECT_EQ("Fleet: 1 device\n", body);
  SplitReportHeadLine("no line feed -- at all", &subtitle, &body);
  EXPECT_EQ("", subtitle);
  EXPECT_EQ("no line feed -- at all", body);
  SplitReportHeadLine("head without a dash\n", &subtitle, &body);
  EXPECT_EQ("", subtitle);
  EXPECT_EQ("", body);
  for (const auto& [type, title, word] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"availability", "Availability & alerts", "availability"},
                                                                      {"alerts", "Availability & alerts", "availability"},
                                                                      {"", "Availability & alerts", "availability"},
                                                                      {"sensors", "Sensor performance", "sensors"},
                                                                      {"traffic", "Traffic summary", "traffic"},
                                                                      {"digest", "Events & notifications", "digest"}}) {
    EXPECT_EQ(title, ReportExportTitle(type)) << type;
    EXPECT_EQ(word, ReportExportFileWord(type)) << type;
  }
}

}  // namespace
