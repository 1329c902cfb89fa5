// The coverage paragraphs and the formatting helpers as golden tables.
#include "reports/texts/report_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "reports/api/report_answer.h"

namespace {

ReportCoverageFacts Facts(int64_t gap, int64_t blind, int64_t since, int64_t from, int64_t judgedFrom,
                          int64_t judgedTo) {
  ReportCoverageFacts f;
  ReportCoverageFactsClear(&f);
  f.gap_s = gap;
  f.blind_s = blind;
  f.watch_since = since;
  f.from = from;
  f.to = from + 7200;
  f.judged_from = judgedFrom;
  f.judged_to = judgedTo;
  return f;
}

TEST(ReportTexts, ObservingSentenceForms) {
  struct Case {
    ReportCoverageFacts facts;
    const char* text;
  };
  const Case cases[] = {
      {Facts(7200, 1800, 1, 1000, 1000, 8200),
       " Norvane itself was not observing for 2.0h of the period (1.5h stopped or stalled, 30m network-blind)."},
      {Facts(600, 600, 1, 1000, 1000, 8200), " Norvane itself was not observing for 10m of the period (network-blind)."},
      {Facts(600, 0, 1, 1000, 1000, 8200),
       " Norvane itself was not observing for 10m of the period (stopped or stalled)."},
      {Facts(59, 0, 1, 1000, 4600, 8200),
       " Norvane itself was not observing for 59s of the period (stopped or stalled). A further 1.0h at the start "
       "of the period predates the run history or the retention horizon and is not judged either way."},
      {Facts(0, 0, 0, 1000, 0, 0),
       " Norvane holds no run history covering this period, so whether it was observing throughout cannot be said "
       "either way."},
      {Facts(0, 0, 5, 1000, 0, 0),
       " This period lies entirely outside Norvane's run history, so whether it was observing then cannot be said "
       "either way."},
      {Facts(0, 0, 5, 1000, 4600, 8200),
       " Norvane was observing throughout the 1.0h of this period its run history covers; the first 1.0h predates "
       "that history or the retention horizon and cannot be verified either way."},
      {Facts(0, 0, 5, 1000, 1000, 8200), " Norvane itself was observing for the whole period."},
  };
  for (const Case& c : cases) EXPECT_EQ(ObservingSentence(c.facts), c.text);
}

std::vector<AvailabilityReportRow> Measured(std::initializer_list<std::pair<int64_t, int64_t>> coveredDown) {
  std::vector<AvailabilityReportRow> rows;
  for (const auto& [covered, down] : coveredDown) {
    AvailabilityReportRow r;
    r.avail_known = true;
    r.status = 0;
    r.covered_s = covered;
    r.downtime_s = down;
    rows.push_back(r);
  }
  return rows;
}

TEST(ReportTexts, AvailabilityVerdicts) {
  const int64_t from = 1000, to = 101000;
  // exactly 99.90 % is met
  EXPECT_EQ(AvailabilityVerdictText(nullptr, nullptr, nullptr, from, to, 0, Measured({{100000, 100}}), 5000000),
            "VERDICT: fleet uptime 99.90% over 1 measured device, against a 99.9% target -- MET.\n"
            "COVERAGE: 100% of this period's device-seconds were measured (1 of 1 devices measured, 0 of them for "
            "part of the period only, 0 with no monitoring history, 0 whose history could not be read).\n");
  // a second more is missed, though it prints as 99.90
  EXPECT_EQ(AvailabilityVerdictText(nullptr, nullptr, nullptr, from, to, 0, Measured({{100000, 101}}), 5000000)
                .substr(0, 86),
            "VERDICT: fleet uptime 99.90% over 1 measured device, against a 99.9% target -- MISSED.");
  // half of the period measured: provisional
  EXPECT_EQ(AvailabilityVerdictText(nullptr, nullptr, nullptr, from, to, 0, Measured({{100000, 0}, {50000, 0}}),
                                    5000000),
            "VERDICT: fleet uptime 100.00% over 2 measured devices, against a 99.9% target -- MET. PROVISIONAL: the "
            "period was not fully measured -- see COVERAGE below and the coverage column in the table; this is a "
            "verdict on the measured span, not on the whole period.\n"
            "COVERAGE: 75% of this period's device-seconds were measured (2 of 2 devices measured, 1 of them for "
            "part of the period only, 0 with no monitoring history, 0 whose history could not be read).\n");
  // nothing measured: no figure
  std::vector<AvailabilityReportRow> none(3);
  none[2].status = 1;
  EXPECT_EQ(AvailabilityVerdictText(nullptr, nullptr, nullptr, from, to, 0, none, 5000000),
            "VERDICT: no availability figure for this period -- nothing was measured. 2 of 3 devices have no "
            "monitoring history overlapping it. This is not a clean period; it is an unmeasured one.\n"
            "COVERAGE: 0% of this period's device-seconds were measured (0 of 3 devices measured, 0 of them for "
            "part of the period only, 2 with no monitoring history, 1 whose history could not be read).\n");
}

TEST(ReportTexts, MeasuredParagraphSingularsAndPlurals) {
  ReportCoverageFacts f = Facts(0, 0, 5, 1000, 1000, 8200);
  EXPECT_EQ(MeasuredParagraph(f),
            "MEASURED: this server has no poll store, so nothing below was measured. Norvane itself was observing "
            "for the whole period.\n");
  f.has_poll_store = 1;
  EXPECT_EQ(MeasuredParagraph(f),
            "MEASURED: no sensor produced a sample in this period -- an absence of measurement, not a set of healthy "
            "readings. Norvane itself was observing for the whole period.\n");
  f.sensor_rows = f.sensor_rows_shown = f.stale_rows = f.cov_rows = 1;
  EXPECT_EQ(MeasuredParagraph(f),
            "MEASURED: 1 sensor row produced samples in this period (1 shown below); 1 of them is STALE -- the last "
            "sample is older than 3x that row's own interval, so its value is as of the time beside it, not current. "
            "1 carries a cov% figure; the rest have no configured interval to be measured against and read n/a, "
            "which is not 0%. Norvane itself was observing for the whole period.\n");
  f.sensor_rows = 41;
  f.sensor_rows_shown = 40;
  f.stale_rows = 2;
  f.cov_rows = 0;
  f.gap_s = 60;
  EXPECT_EQ(MeasuredParagraph(f),
            "MEASURED: 41 sensor rows produced samples in this period (40 shown below); 2 of them are STALE -- the "
            "last sample is older than 3x that row's own interval, so its value is as of the time beside it, not "
            "current. 0 carry a cov% figure; the rest have no configured interval to be measured against and read "
            "n/a, which is not 0%. Norvane itself was not observing for 1m of the period (stopped or stalled). No "
            "sample was taken then, so every count below is short by that time.\n");
}

TEST(ReportTexts, CollectorCoverageForms) {
  setenv("TZ", "UTC", 1);
  tzset();
  ReportCoverageFacts f = Facts(0, 0, 5, 1000, 1000, 8200);
  EXPECT_EQ(CollectorCoverageParagraph(f),
            "COLLECTOR COVERAGE: flow collection is not active on this server, so this period was not measured at "
            "all -- the emptiness below is this server's, not the network's.\n");
  f.flow_active = 1;
  f.gap_s = 1800;
  f.flow_rows = 3;
  EXPECT_EQ(CollectorCoverageParagraph(f),
            "COLLECTOR COVERAGE: the flow collector could receive for at most 75% of this period (1.5h of 2.0h); it "
            "receives nothing while Norvane is not observing, so the byte and packet totals below cover only that "
            "share. Norvane itself was not observing for 30m of the period (stopped or stalled).\n");
  // run history from 1.0h in, a ceiling inside the window, no flows
  f = Facts(0, 0, 5, 1000, 4600, 8200);
  f.flow_active = 1;
  f.flow_ceiling = 4600;
  EXPECT_EQ(CollectorCoverageParagraph(f),
            "COLLECTOR COVERAGE: the flow collector could receive for at most 100% of the 1.0h of this period "
            "Norvane's run history covers (1.0h of 1.0h); the first 1.0h predates that history and is not judged at "
            "all, so the byte and packet totals below cover an unknown share of the period. The storage ceiling "
            "(Settings > Flow collection) removed the flow history before that part. Norvane was observing "
            "throughout the 1.0h of this period its run history covers; the first 1.0h predates that history or the "
            "retention horizon and cannot be verified either way. No flow export is on record for the part of this "
            "period the flow history still holds; the coverage figure above is what says whether that can be read "
            "as a quiet network.\n");
  // nothing judged, everything removed by the ceiling
  f = Facts(0, 0, 5, 1000, 0, 0);
  f.flow_active = 1;
  f.flow_ceiling = 9000;
  EXPECT_EQ(CollectorCoverageParagraph(f),
            "COLLECTOR COVERAGE: the storage ceiling (Settings > Flow collection) removed this server's flow history "
            "for this period, so what share of it the flow collector received cannot be stated, and nothing below is "
            "a measurement of the period. No flow history is kept for this period, so the emptiness below says "
            "nothing about the network.\n");
  // nothing judged, the ceiling inside; a split window
  f.flow_ceiling = 1060;
  f.flow_rows = 2;
  f.hour_start = 1000;
  f.minute_start = 4600;
  EXPECT_EQ(CollectorCoverageParagraph(f),
            "COLLECTOR COVERAGE: this period lies outside Norvane's run history, so what share of it the flow "
            "collector could receive cannot be stated at all -- the byte and packet totals below are not a "
            "measurement of the period. The storage ceiling (Settings > Flow collection) removed this server's flow "
            "history before 01 Jan 1970 00:17. This period lies entirely outside Norvane's run history, so whether it "
            "was observing then cannot be said either way. Top talkers and traffic classes cover the period from "
            "01 Jan 1970 00:16: hourly totals before 01 Jan 1970 01:16 and the flow history after it (the Flow history "
            "setting); before 01 Jan 1970 01:16 a talker's total counts only the hours in which it was among the "
            "busiest talkers, so it is a lower bound.\n");
  f.flow_ceiling = 0;
  f.flow_rows = 0;
  f.minute_start = 0;
  EXPECT_EQ(CollectorCoverageParagraph(f).substr(CollectorCoverageParagraph(f).size() - 124),
            " No flow export arrived in this period; the coverage figure above is what says whether that can be read "
            "as a quiet network.\n");
}

TEST(ReportTexts, ServiceObservingForms) {
  ReportCoverageFacts f = Facts(0, 0, 5, 1000, 1000, 8200);
  f.events = 1;
  EXPECT_EQ(ServiceObservingParagraph(f),
            "SERVICE OBSERVING: Norvane itself was observing for the whole period. The receivers were up for it, so "
            "the counts below are over a fully observed period. COUNTED: 1 event, and 0 notifications delivered (0 "
            "failed, 0 queued).\n");
  f.gap_s = 60;
  f.events = 2;
  f.sent = 1;
  f.failed = 3;
  f.queued = 4;
  EXPECT_EQ(ServiceObservingParagraph(f),
            "SERVICE NOT OBSERVING: Norvane itself was not observing for 1m of the period (stopped or stalled). "
            "RECEIVERS OFFLINE: the syslog, trap and Windows-event receivers were offline for that time and no "
            "notification could be attempted then, so the counts below cover only the observed part of the period "
            "and a low count is not evidence of a quiet one. COUNTED: 2 events, and 1 notification delivered (3 "
            "failed, 4 queued).\n");
  f = Facts(0, 0, 0, 1000, 0, 0);
  EXPECT_EQ(ServiceObservingParagraph(f),
            "SERVICE OBSERVING UNKNOWN: Norvane holds no run history covering this period, so whether it was "
            "observing throughout cannot be said either way. Whether the receivers were up for that time is not on "
            "record, so the counts below are NOT over a period known to be observed: a low count is not evidence of "
            "a quiet one. COUNTED: 0 events, and 0 notifications delivered (0 failed, 0 queued).\n");
  EXPECT_EQ(FlowDetailNote("A", "B", true),
            "Top talkers and traffic classes cover the period from A: hourly totals before B and the flow history "
            "after it (the Flow history setting); before B a talker's total counts only the hours in which it was "
            "among the busiest talkers, so it is a lower bound. Conversations cover the flow history since B.");
}

TEST(ReportTexts, CsvFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {" blanks kept ", " blanks kept "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"", ""},
      // what a spreadsheet would take for a formula starts with an apostrophe
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-cmd", "'-cmd"},
      {"@x", "'@x"},
      {"=a,b", "\"'=a,b\""},
      {"a=b", "a=b"},
      {" =1", "' =1"},
      {"\xEF\xBC\x9D" "1", "'\xEF\xBC\x9D" "1"},
  };
  for (const auto& [in, out] : cases) {
    std::string line = "x,";
    CsvAppendField(in, &line);
    EXPECT_EQ(line, std::string("x,") + out) << in;
  }
}

TEST(ReportTexts, NumbersAndDurations) {
  EXPECT_EQ(JsonNumberOrNull(99.999), "100.00");
  EXPECT_EQ(JsonNumberOrNull(2e15), "2000000000000000");
  EXPECT_EQ(JsonNumberOrNull(1e15), "1000000000000000.00");
  EXPECT_EQ(JsonNumberOrNull(-1e15), "-1000000000000000.00");
  EXPECT_EQ(JsonNumberOrNull(-2.5e15), "-2500000000000000");
  EXPECT_EQ(JsonNumberOrNull(std::nan("")), "null");
  EXPECT_EQ(JsonNumberOrNull(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(JsonNumberOrNull(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(JsonNumberOrNull(0), "0.00");
  const std::pair<int64_t, const char*> durations[] = {{59, "59s"},   {60, "1m"},     {119, "1m"}, {3599, "59m"},
                                                       {3600, "1.0h"}, {5400, "1.5h"}, {-5, "-5s"}, {0, "0s"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(FormatDurationShort(s), text) << s;
}

TEST(ReportTexts, QueryIntegersAndTheWindowRule) {
  const std::pair<const char*, int64_t> ints[] = {
      {"42", 42},      {"  -17x", -17},  {"+5", 5},   {"abc", 0},  {"-", 0},
      {"12abc34", 12}, {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, value] : ints) EXPECT_EQ(ParseQueryInt64(text, 7), value) << text;
  EXPECT_EQ(ParseQueryInt64(nullptr, 7), 7);
  EXPECT_EQ(ParseQueryInt64("", 7), 7);
  struct Case {
    const char* from;
    const char* to;
    bool ok;
    int64_t f, t;
  };
  const int64_t now = 1700000000;
  const Case cases[] = {
      {nullptr, nullptr, true, now - 86400, now},
      {"100", "100", true, 100, 101},
      {"200", "100", true, 200, 201},
      {"0", "316224000", true, 0, 316224000},  // 3,660 days
      {"0", "316224001", false, 0, 0},
      {"-1", "100", false, 0, 0},
      {"-99999999999999999999", "99999999999999999999", false, 0, 0},
      {"99999999999999999999", "", false, 0, 0},
      {"9223372036854775806", "", true, 9223372036854775806, INT64_MAX},
  };
  for (const Case& c : cases) {
    int64_t f = 0, t = 0;
    EXPECT_EQ(ReportWindow(c.from, c.to, now, &f, &t), c.ok) << (c.from ? c.from : "-");
    if (c.ok) {
      EXPECT_EQ(f, c.f);
      EXPECT_EQ(t, c.t);
    }
  }
  EXPECT_TRUE(IsReportType("digest"));
  EXPECT_FALSE(IsReportType("Availability"));
  EXPECT_FALSE(IsReportType(""));
  EXPECT_FALSE(IsReportType(nullptr));
}

TEST(ReportTexts, ReportNameLimit) {
  EXPECT_TRUE(ReportNameFits(std::string(128, 'a')));
  EXPECT_FALSE(ReportNameFits(std::string(129, 'a')));
  std::string four;
  for (int i = 0; i < 64; ++i) four += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(ReportNameFits(four));
  four += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(ReportNameFits(four));
  EXPECT_EQ(ReportNameTooLong(), "The report name is too long (128 characters at most).");
}

}  // namespace
