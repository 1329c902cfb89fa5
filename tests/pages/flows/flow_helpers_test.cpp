// The flow figures' steps, hour of the week and empty-cell reasons, the
// merges of own and remote rows, and the server's UTC offsets under real
// zones of the system time zone database.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_helpers.h"

namespace {

// Sets TZ for the scope and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(FlowSteps, StepsHourOfWeekAndGapReasons) {
  struct Case {
    const char* what;
    int64_t got;
    int64_t want;
  };
  const FlowInterval gaps[] = {{1000, 2000}, {3000, 3600}};
  auto reason = [&](bool known, int64_t start, int64_t len, int64_t hist) {
    return std::string(FlowCellGapReason(known, gaps, 2, start, len, hist));
  };
  const Case cases[] = {
      {"default 3600", FlowDefaultStep(3600), 60},
      {"default 7200 (120 cells)", FlowDefaultStep(7200), 60},
      {"default 10800 (180 cells at 60)", FlowDefaultStep(10800), 300},
      {"default 21600", FlowDefaultStep(21600), 300},
      {"default 86400", FlowDefaultStep(86400), 3600},
      {"default 604800", FlowDefaultStep(604800), 3600},
      {"default 2592000", FlowDefaultStep(2592000), 21600},
      {"default 31536000", FlowDefaultStep(31536000), 86400},
      {"default 0", FlowDefaultStep(0), 60},
      {"default -5", FlowDefaultStep(-5), 60},
      {"default 10080 (168 cells)", FlowDefaultStep(10080), 60},
      {"default 10081 (169 cells)", FlowDefaultStep(10081), 300},
      {"clamp 59", FlowClampStep(59), 60},
      {"clamp 90", FlowClampStep(90), 60},
      {"clamp 86401", FlowClampStep(86401), 86400},
      {"clamp -5", FlowClampStep(-5), 60},
      {"clamp INT64_MIN", FlowClampStep(INT64_MIN), 60},
      {"clamp 119", FlowClampStep(119), 60},
      {"hour 60", FlowHourStep(60), 3600},
      {"hour 3601", FlowHourStep(3601), 7200},
      {"hour 7200", FlowHourStep(7200), 7200},
      {"hour INT64_MAX", FlowHourStep(INT64_MAX), INT64_MAX / 3600 * 3600},
      {"week (0,0) Thursday 00:00", FlowHourOfWeek(0, 0), 72},
      {"week (0,3600)", FlowHourOfWeek(0, 3600), 73},
      {"week (-1,0) Wednesday 23:00", FlowHourOfWeek(-1, 0), 71},
      {"week Monday 1970-01-05 00:00", FlowHourOfWeek(4 * 86400, 0), 0},
      {"week Sunday 23:59:59", FlowHourOfWeek(4 * 86400 - 1, 0), 167},
      {"week -1 week", FlowHourOfWeek(-7 * 86400, 0), 72},
      {"week at the end of the range", FlowHourOfWeek(INT64_MAX, INT64_MAX) >= 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.what;
  struct Reason {
    const char* what;
    std::string got;
    const char* want;
  };
  const Reason reasons[] = {
      {"not known", reason(false, 1000, 60, 0), "unknown"},
      {"middle on a gap's end", reason(true, 1970, 60, 0), "norec"},
      {"middle on a gap's start", reason(true, 970, 60, 0), "nobs"},
      {"middle inside the second gap", reason(true, 3100, 60, 0), "nobs"},
      {"middle before the history", reason(true, 1000, 60, 1031), "prehist"},
      {"middle on the history start", reason(true, 970, 60, 1000), "nobs"},
      {"an odd length's half second", reason(true, 1998, 3, 0), "nobs"},
      {"no gaps", std::string(FlowCellGapReason(true, nullptr, 0, 1000, 60, 0)), "norec"},
  };
  for (const Reason& r : reasons) EXPECT_EQ(r.want, r.got) << r.what;
}

FlowFigureRow Row(const char* src, const char* dst, int proto, int port, int dscp, int64_t bytes, int64_t ts = 0,
                  const char* label = "") {
  FlowFigureRow r = FlowFigureRowInit();
  r.ts = ts;
  r.label = label;
  r.src = src;
  r.dst = dst;
  r.proto = static_cast<uint8_t>(proto);
  r.dst_port = static_cast<uint16_t>(port);
  r.dscp = static_cast<uint8_t>(dscp);
  r.bytes = bytes;
  r.packets = bytes / 10;
  return r;
}

std::string Text(const std::vector<FlowFigureRow>& rows) {
  std::string out;
  for (const FlowFigureRow& r : rows) {
    if (!out.empty()) out += ";";
    out += std::to_string(r.ts) + "/" + r.label + "/" + r.src + ">" + r.dst + " " + std::to_string(r.proto) + ":" +
           std::to_string(r.dst_port) + " d" + std::to_string(r.dscp) + " " + std::to_string(r.bytes) + "/" +
           std::to_string(r.packets);
  }
  return out;
}

TEST(FlowMerges, KeysSumsOrderAndTheFirstListsFields) {
  {
    std::vector<FlowFigureRow> rows = {Row("10.0.0.1", "", 0, 0, 0, 100, 7, "own"), Row("10.0.0.2", "", 0, 0, 0, 50)};
    MergeTalkerRows(&rows,
                    {Row("10.0.0.2", "x", 6, 80, 1, 500, 9, "probe"), Row("10.0.0.3", "y", 6, 80, 1, 70, 3, "z")});
    EXPECT_EQ("0//10.0.0.2> 0:0 d0 550/55;7/own/10.0.0.1> 0:0 d0 100/10;0//10.0.0.3> 0:0 d0 70/7", Text(rows))
        << "a created entry takes only the key of the second list's row";
  }
  {
    // the same conversation in both lists is summed; the first row's ts and
    // label stay; keys differing in one field stay apart
    std::vector<FlowFigureRow> rows = {Row("a", "b", 6, 443, 0, 10, 5, "mine"), Row("a", "b", 17, 443, 0, 20)};
    MergeConversationRows(&rows, {Row("a", "b", 6, 443, 0, 25, 9, "theirs"), Row("a", "b", 6, 443, 46, 1)});
    EXPECT_EQ("5/mine/a>b 6:443 d0 35/3;0//a>b 17:443 d0 20/2;0//a>b 6:443 d46 1/0", Text(rows));
  }
  {
    // equal bytes keep the key order: byte-wise texts, a prefix first, bytes
    // from 0x80 after ASCII, then proto, port and DSCP numerically
    std::vector<FlowFigureRow> rows;
    MergeConversationRows(&rows, {Row("\xc3\xa9", "b", 6, 1, 0, 5), Row("ab", "b", 6, 1, 0, 5),
                                  Row("a", "c", 6, 1, 0, 5),
                                  Row("a", "b", 17, 1, 0, 5), Row("a", "b", 6, 9, 0, 5), Row("a", "b", 6, 10, 0, 5),
                                  Row("a", "bb", 6, 1, 0, 5), Row("a", "b", 6, 9, 3, 5)});
    std::string keys;
    for (const FlowFigureRow& r : rows) keys += r.src + ">" + r.dst + "/" + std::to_string(r.proto) + "/" +
                                                 std::to_string(r.dst_port) + "/" + std::to_string(r.dscp) + " ";
    EXPECT_EQ("a>b/6/9/0 a>b/6/9/3 a>b/6/10/0 a>b/17/1/0 a>bb/6/1/0 a>c/6/1/0 ab>b/6/1/0 \xc3\xa9>b/6/1/0 ", keys);
  }
  {
    std::vector<FlowFigureRow> rows = {Row("", "", 0, 0, 46, 10), Row("", "", 0, 0, 0, 30)};
    MergeDscpRows(&rows, {Row("", "", 0, 0, 46, 40), Row("", "", 0, 0, 10, 5)});
    EXPECT_EQ("0//> 0:0 d46 50/5;0//> 0:0 d0 30/3;0//> 0:0 d10 5/0", Text(rows));
  }
  {
    std::vector<FlowFigureRow> rows = {Row("", "", 0, 0, 0, 10, 120, "b"), Row("", "", 0, 0, 0, 900, 60, "a")};
    MergeSeriesRows(&rows,
                    {Row("", "", 0, 0, 0, 5, 0), Row("", "", 0, 0, 0, 7, 120, "x"), Row("", "", 0, 0, 0, 1, 180)});
    EXPECT_EQ("0//> 0:0 d0 5/0;60/a/> 0:0 d0 900/90;120/b/> 0:0 d0 17/1;180//> 0:0 d0 1/0", Text(rows))
        << "series stay in time order, oldest first";
  }
  {
    // a later row of the first list with the same key replaces the earlier
    std::vector<FlowFigureRow> rows = {Row("a", "", 0, 0, 0, 1, 0, "first"), Row("a", "", 0, 0, 0, 2, 0, "second")};
    MergeTalkerRows(&rows, {});
    EXPECT_EQ("0/second/a> 0:0 d0 2/0", Text(rows));
  }
}

TEST(FlowClock, OffsetsUnderRealZones) {
  struct Case {
    const char* zone;
    int64_t t;
    int64_t want;
  };
  const Case cases[] = {
      {"UTC", 1735686000, 0},
      {"Europe/Berlin", 1736000000, 3600},             // January
      {"Europe/Berlin", 1720000000, 7200},             // July
      {"Europe/Berlin", 1743296399, 3600},             // a second before the spring change
      {"Europe/Berlin", 1743296400, 7200},             // on it
      {"Asia/Kolkata", 1720000000, 19800},
      {"Asia/Kolkata", 1735686000, 19800},             // 23:00 UTC on 31 December: the next year locally
      {"America/St_Johns", 1735693200, -12600},        // 01:00 UTC on 1 January: the year before locally
      {"America/St_Johns", 1720000000, -9000},
      {"Australia/Lord_Howe", 1720000000, 37800},      // +10:30
      {"Australia/Lord_Howe", 1735686000, 39600},      // +11:00, a 30-minute shift
      {"Australia/Lord_Howe", 1743865199, 39600},
      {"Australia/Lord_Howe", 1743865200, 37800},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(c.want, LocalUtcOffset(c.t)) << c.zone << " at " << c.t;
  }
}

TEST(FlowClock, ClockJsonFindsEveryChangeOfTheLast400Days) {
  const int64_t now = 1750000000;  // 2025-06-15; the scan starts 2024-05-11
  struct Case {
    const char* zone;
    std::string want;
  };
  const Case cases[] = {
      {"UTC", ",\"utc_offsets\":[[1715440000,0]],\"clock\":\"server\",\"utc_offset_s\":0"},
      {"Asia/Kolkata", ",\"utc_offsets\":[[1715440000,19800]],\"clock\":\"server\",\"utc_offset_s\":19800"},
      {"Europe/Berlin",
       ",\"utc_offsets\":[[1715440000,7200],[1729990800,3600],[1743296400,7200]],\"clock\":\"server\","
       "\"utc_offset_s\":7200"},
      {"Australia/Lord_Howe",
       ",\"utc_offsets\":[[1715440000,37800],[1728142200,39600],[1743865200,37800]],\"clock\":\"server\","
       "\"utc_offset_s\":37800"},
      {"America/St_Johns",
       ",\"utc_offsets\":[[1715440000,-9000],[1730608200,-12600],[1741498200,-9000]],\"clock\":\"server\","
       "\"utc_offset_s\":-9000"},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(c.want, FlowClockJson(now)) << c.zone;
  }
}

}  // namespace

namespace {

std::string Spans(const std::vector<FlowInterval>& list) {
  std::string out;
  for (const FlowInterval& i : list) out += "[" + std::to_string(i.start) + "," + std::to_string(i.end) + ")";
  return out;
}

TEST(FlowIntervals, MergeSubtractAndWindowsAtTheEndsOfTime) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  const Case cases[] = {
      {"merge joins touching and overlapping",
       Spans(MergeIntervals({{30, 40}, {10, 20}, {20, 25}, {35, 50}, {60, 61}})),
       "[10,25)[30,50)[60,61)"},
      {"merge keeps the wider of two equal starts", Spans(MergeIntervals({{10, 30}, {10, 20}})), "[10,30)"},
      {"subtract", Spans(SubtractIntervals({{0, 100}, {200, 300}}, {{10, 20}, {90, 210}, {250, 400}})),
       "[0,10)[20,90)[210,250)"},
      {"subtract nothing", Spans(SubtractIntervals({{0, 100}}, {})), "[0,100)"},
      {"subtract all", Spans(SubtractIntervals({{0, 100}}, {{-5, 100}})), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.what;

  // a window from outside input spanning every time is cut to +-2^61 s
  FlowCoverage c;
  JudgeCoverageWindow({{0, 100, 1}, {INT64_MIN, INT64_MIN + 5, 1}}, &c, INT64_MIN, INT64_MAX, 0);
  EXPECT_EQ(-kFlowTimeLimit, c.from);
  EXPECT_EQ(kFlowTimeLimit, c.to);
  EXPECT_EQ(100, c.covered_s);
  EXPECT_EQ("[" + std::to_string(-kFlowTimeLimit) + ",0)[100," + std::to_string(kFlowTimeLimit) + ")", Spans(c.gaps));
  ApplyPauseIntervals(&c, {{-kFlowTimeLimit, kFlowTimeLimit}});
  EXPECT_EQ(0, c.covered_s);
  EXPECT_EQ(2 * kFlowTimeLimit, c.paused_s);
  EXPECT_EQ(0.0, FlowCoveragePercent(c));
  RaiseCoverageFloor(&c, INT64_MAX);
  EXPECT_EQ(2 * kFlowTimeLimit, c.pre_history_s);
  EXPECT_EQ(-1.0, FlowCoveragePercent(c));
  EXPECT_TRUE(c.gaps.empty());
  EXPECT_EQ(0, c.paused_s) << "paused time is kept only inside the judged part";
}

}  // namespace
