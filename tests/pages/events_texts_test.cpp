// The texts of the events page and CSV without a server: durations, clock
// and day headings (across both clock changes of Europe/Berlin), the page
// links, CSV cells with their formula guard, gap rows and notes, the
// observation's unobserved seconds and gaps, and the receivers row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "pages/events/events_csv.h"
#include "pages/events/events_page.h"
#include "pages/events/observation.h"
#include "pages/events/receiver_status.h"
#include "web/format/csv_cell.h"
#include "pages/frame/page_routines.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(EventsTexts, DurationTextFollowsItsTable) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "0 s"},        {0, "0 s"},           {29, "29 s"},         {89, "89 s"},      {90, "2 m"},
      {3599, "60 m"},     {5400, "1 h 30 m"},   {5700, "1 h 35 m"},   {172799, "48 h"},
      {172800, "2 d"}, {190800, "2 d 5 h"}, {86400 * 9 + 3600, "9 d 1 h"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(text, DurationText(s)) << s;
}

TEST(EventsTexts, DayHeadingsNameTodayAndYesterdayAcrossBothClockChanges) {
  ZoneGuard zone("Europe/Berlin");
  // 2026-03-29 the clocks go forward (a 23-hour day), 2026-10-25 back (25 h).
  struct tm a {};
  for (const auto& [y, m, d] : {std::tuple{2026, 3, 30}, std::tuple{2026, 10, 26}, std::tuple{2026, 3, 29},
                                std::tuple{2026, 10, 25}}) {
    a = {};
    a.tm_year = y - 1900;
    a.tm_mon = m - 1;
    a.tm_mday = d;
    a.tm_hour = 0;
    a.tm_min = 30;
    a.tm_isdst = -1;
    const int64_t t = mktime(&a);
    const int64_t today = LocalMidnight(t);
    const int64_t yesterday = LocalMidnight(today - 1);
    EXPECT_EQ(0, ClockTimeText(today).compare("00:00:00")) << d;
    EXPECT_EQ(0u, DayHeadingText(today, today).find("Today — ")) << d;
    EXPECT_EQ(0u, DayHeadingText(yesterday, today).find("Yesterday — ")) << d;
    const int64_t before = LocalMidnight(yesterday - 1);
    EXPECT_EQ(std::string::npos, DayHeadingText(before, today).find("—")) << d;
  }
  // A row at 23:59:59 and one at 00:00:01 fall under two headings.
  a = {};
  a.tm_year = 126;
  a.tm_mon = 9;
  a.tm_mday = 25;
  a.tm_hour = 23;
  a.tm_min = 59;
  a.tm_sec = 59;
  a.tm_isdst = -1;
  const int64_t late = mktime(&a);
  EXPECT_NE(LocalMidnight(late), LocalMidnight(late + 2));
  EXPECT_EQ("25 Oct 2026", DayHeadingText(LocalMidnight(late), LocalMidnight(late + 86400 * 3)));
}

TEST(EventsTexts, PageLinksKeepTheFilterAndEncodeTheSearch) {
  EventFilter f;
  f.range = 21600;
  f.did = 7;
  f.q = "disk full & \"x\"=1?#%+<";
  EXPECT_EQ("/events?type=traps&amp;hide=1&amp;range=21600&amp;did=7&amp;q=disk+full+%26+%22x%22%3D1%3F%23%25%2B%3C",
            EventsPageLink(f, "traps", "all", true));
  EventFilter plain;
  plain.range = 172800;
  EXPECT_EQ("/events", EventsPageLink(plain, "all", "all", false));
  EXPECT_EQ("/events?src=recv", EventsPageLink(plain, "all", "recv", false));
  EventFilter odd;
  odd.type = "bogus";
  odd.src = "x";
  odd.range = 5;
  const EventFilter n = NormalizeEventFilter(odd);
  EXPECT_EQ("all", n.type);
  EXPECT_EQ("all", n.src);
  EXPECT_EQ(172800, n.range);
  EXPECT_EQ("48 h", EventRangeLabel(5));
  EXPECT_EQ("7 days", EventRangeLabel(604800));
}

TEST(EventsTexts, CsvCellsAreQuotedAndGuardedAgainstFormulas) {
  EXPECT_EQ("plain", CsvQuote("plain"));
  EXPECT_EQ("\"a,b\"", CsvQuote("a,b"));
  EXPECT_EQ("\"say \"\"hi\"\"\"", CsvQuote("say \"hi\""));
  EXPECT_EQ("\"two\nlines\"", CsvQuote("two\nlines"));
  EXPECT_EQ("\"bare\rcr\"", CsvQuote("bare\rcr"));
  for (const char* f : {"=1+1", "+1", "-1", "@SUM(A1)", "\tx", "\rx"}) {
    EXPECT_EQ(std::string("'") + f, CsvFormulaSafe(f)) << f;
  }
  EXPECT_EQ("a=1", CsvFormulaSafe("a=1"));
  EXPECT_EQ("", CsvFormulaSafe(""));
  EXPECT_EQ("Ping: lost", PrefixWithLabel("Ping", "lost"));
  EXPECT_EQ("Ping lost", PrefixWithLabel("Ping", "Ping lost"));
  EXPECT_EQ("Ping: lost", PrefixWithLabel("Ping", "Ping: lost"));
  EXPECT_EQ("Ping: Pinger", PrefixWithLabel("Ping", "Pinger"));
  EXPECT_EQ("lost", PrefixWithLabel("", "lost"));
}

TEST(EventsTexts, TheCsvWritesGapRowsAfterRowsOfTheSameSecondAndItsNotes) {
  ZoneGuard zone("UTC");
  EventTimelineSummary empty;
  empty.storeState = 1;
  std::string out;
  WriteEventsCsv(&out, {}, empty);
  EXPECT_EQ("ts,type,severity,message,device,site,ticket\r\n", out);

  const int64_t tenFifteen = 1765966500;  // 10:15 UTC
  EventStreamRow row;
  row.time = tenFifteen;
  row.tag = "ALERT";
  row.severity = 2;
  row.title = "CRITICAL — a, b";
  row.device = "core";
  row.site = "HQ";
  row.aid = 12;
  EventTimelineSummary s;
  s.storeState = 0;
  s.truncated = true;
  s.from = tenFifteen - 86400;
  s.historyStart = tenFifteen - 3600;
  s.historyFloor = tenFifteen - 1800;
  s.gaps.push_back({tenFifteen - 900, tenFifteen, true});
  WriteEventsCsv(&out, {row}, s);
  EXPECT_EQ("ts,type,severity,message,device,site,ticket\r\n" + std::to_string(tenFifteen) +
                ",ALERT,critical,\"CRITICAL — a, b\",core,HQ,NV-12\r\n" + std::to_string(tenFifteen) +
                ",MONITOR,,\"Norvane was not observing 10:00–10:15 (15 m, network-blind) — no event could be recorded "
                "in this stretch\",,,\r\n"
                "# note: event store unavailable -- received events (TRAP / SYSLOG / WINEVENT / FLOW) and state "
                "changes are NOT in this export\r\n"
                "# note: store rows capped at 2000 (newest first) -- older received/state rows in this range are NOT "
                "in this export; narrow the range\r\n"
                "# note: service run history begins " + std::to_string(tenFifteen - 1800) +
                " -- the earlier part of this range cannot be checked for observation gaps, so the absence of "
                "MONITOR rows there is not evidence that anything was being recorded\r\n"
                "# note: run history older than that has been purged (retention), not lost to a stopped service\r\n",
            out);
}

TEST(EventsTexts, UnobservedSecondsAndGapsCountOnlyFromTheHistoryStart) {
  Observation o;
  EXPECT_EQ(0, o.UnobservedSeconds(0, 1000));
  EXPECT_TRUE(ObservationGaps(o, 0, 1000).empty());
  o.historyStart = 1000;
  o.historyFloor = 1000;
  // Running 1000-1600 and 1900-2000; blind 1600-1900 except 1600-1750 seeing.
  o.seeing = {{1000, 1600}, {1900, 2000}};
  o.blind = {{1600, 1900}};
  int64_t blind = -1;
  EXPECT_EQ(300, o.UnobservedSeconds(0, 2000, &blind));
  EXPECT_EQ(300, blind);
  const auto gaps = ObservationGaps(o, 500, 2100);
  ASSERT_EQ(2u, gaps.size());
  EXPECT_EQ(1600, gaps[0].start);
  EXPECT_EQ(1900, gaps[0].end);
  EXPECT_TRUE(gaps[0].blind);
  EXPECT_EQ(2000, gaps[1].start);
  EXPECT_EQ(2100, gaps[1].end);
  EXPECT_FALSE(gaps[1].blind);
  // Exactly half blind counts as blind.
  Observation h;
  h.historyStart = h.historyFloor = 1;
  h.seeing = {{0, 100}, {700, 1000}};
  h.blind = {{100, 400}};
  const auto half = ObservationGaps(h, 0, 1000);
  ASSERT_EQ(1u, half.size());
  EXPECT_TRUE(half[0].blind);
  // The purge marker moves the checked start later.
  h.historyFloor = 600;
  EXPECT_EQ(100, h.UnobservedSeconds(0, 1000));
  EXPECT_EQ(TimeIntervalList({}).size(), SubtractIntervalLists({{0, 10}}, {{0, 10}}).size());
}

TEST(EventsTexts, TheReceiversRowCountsFailuresInTheRightNumber) {
  const int64_t t = 1765966500;
  std::vector<ListenerEntry> two = {{"snmptrap", "snmptrap", 162, 0, t - 60, ""},
                                    {"syslog:UDP", "syslog", 514, 0, t - 120, "in use"},
                                    {"flow:nf", "netflow", 2055, 0, t, "x"}};
  const nv_receiver_status_t a = ReceiverStatus(nullptr, two, t - 3600, t);
  EXPECT_NE(std::string::npos, a.warningHtml.find("2 listeners not bound since " + ClockMinuteText(t - 120) +
                                                  " — events sent to them are not being received"));
  EXPECT_NE(std::string::npos, a.rowHtml.find("SYSLOG udp :514</span> <span class=\"bad\">✗ in use</span>"));
  EXPECT_NE(std::string::npos, a.rowHtml.find("TRAP :162</span> <span class=\"bad\">✗ failed</span>"));
  EXPECT_EQ(std::string::npos, a.rowHtml.find("2055"));
  std::vector<ListenerEntry> one = {{"snmptrap", "snmptrap", 162, 0, t - 60, "<x>"},
                                    {"syslog:udp", "syslog", 514, -1, t - 5, ""}};
  const nv_receiver_status_t b = ReceiverStatus(nullptr, one, t - 3600, t);
  EXPECT_NE(std::string::npos, b.warningHtml.find("1 listener not bound since "));
  EXPECT_NE(std::string::npos, b.warningHtml.find("events sent to it are"));
  EXPECT_NE(std::string::npos, b.rowHtml.find("✗ &lt;x&gt;"));
  EXPECT_NE(std::string::npos, b.rowHtml.find("<span class=\"mut\">… starting</span>"));
  std::vector<ListenerEntry> ok = {{"snmptrap", "snmptrap", 162, 1, t - 60, ""}};
  EXPECT_EQ("", ReceiverStatus(nullptr, ok, t - 3600, t).warningHtml);
  const nv_receiver_status_t none = ReceiverStatus(nullptr, {}, t - 3600, t);
  EXPECT_NE(std::string::npos, none.warningHtml.find("no syslog, SNMP-trap or Windows-event listener is running"));
  EXPECT_NE(std::string::npos, none.rowHtml.find("none running in this process"));
}

}  // namespace
