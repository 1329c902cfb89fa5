// Measured and unobserved time of a run-history snapshot built in memory:
// the open span against now at a 30 s tick, blind runs, inferred spans,
// windows before the history, in the future and under a floor.
#include "history/coverage/watch_coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kT0 = 1700000000;

WatchSpan Span(int64_t wsid, int64_t start, int64_t lastSeen, int32_t kind, int32_t tick = 30) {
  WatchSpan span;
  span.wsid = wsid;
  span.started_at = start;
  span.last_seen_at = lastSeen;
  span.tick_s = tick;
  span.kind = kind;
  return span;
}

std::string Text(const TimeIntervalList& list) {
  std::string out;
  for (const TimeInterval& i : list)
    out += "[" + std::to_string(i.from - kT0) + "," + std::to_string(i.to - kT0) + ")";
  return out;
}

class WatchCoverageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetWatchLiveState(); }
  // A run [0, 1000), an inferred span [1500, 1800), a blind run [2000,
  // 2500) and the current run from 3000 beaten last at lastBeat (T0-relative).
  WatchCoverage History(int64_t lastBeat, int32_t currentKind = 0) {
    WatchCoverage c;
    c.spans = {Span(1, kT0, kT0 + 970, 0), Span(7, kT0 + 1500, kT0 + 1770, 2), Span(2, kT0 + 2000, kT0 + 2470, 1),
               Span(3, kT0 + 3000, kT0 + lastBeat, currentKind)};
    c.watch_since = kT0;
    c.Build();
    return c;
  }
};

TEST_F(WatchCoverageTest, BuildKeepsTheOpenSpanApart) {
  const WatchCoverage c = History(3960);
  EXPECT_EQ(c.current_span, 3);
  EXPECT_EQ(Text(c.seeing), "[0,1000)[1500,1800)");
  EXPECT_EQ(Text(c.blind), "[2000,2500)");
}

TEST_F(WatchCoverageTest, BlindTimeIsCutOutOfOverlappingRuns) {
  WatchCoverage c;
  c.spans = {Span(1, kT0, kT0 + 970, 0), Span(2, kT0 + 200, kT0 + 270, 1), Span(3, kT0 + 600, kT0 + 1170, 1),
             Span(4, kT0 + 2000, kT0 + 2470, 0), Span(5, kT0 + 2000, kT0 + 2000, 1, 0)};
  c.Build();
  EXPECT_EQ(c.current_span, 4);  // the largest wsid of a run, even an empty blind one
  EXPECT_EQ(Text(c.seeing), "[0,200)[300,600)[2000,2500)");
  EXPECT_EQ(Text(c.blind), "[200,300)[600,1200)");
  int64_t start = 0, end = 0;
  int32_t kind = 0;
  EXPECT_FALSE(c.CurrentSpan(kT0 + 5000, &start, &end, &kind));
}

struct WindowCase {
  const char* name;
  int64_t lastBeat;  // of the current span, T0-relative
  int64_t first, from, to, now, floor;
  int64_t measured;
  std::string intervals;
  int64_t unobserved, blind;
};

TEST_F(WatchCoverageTest, MeasuredAndUnobservedSecondsOfWindows) {
  const int64_t now = 4000;
  const std::vector<WindowCase> cases = {
      {"open span 40 s old counts up to now", 3960, -500, -1000, 5000, now, 0, 2800,
       "[-500,1000)[1500,1800)[3000,4000)", 1700, 500},
      {"open span 50 s old ends a tick after its beat", 3950, -500, -1000, 5000, now, 0, 2780,
       "[-500,1000)[1500,1800)[3000,3980)", 1720, 500},
      {"a window before the history is all measured", 3960, -5000, -3000, -1000, now, 0, 2000, "[-3000,-1000)", 0, 0},
      {"a window ending in the future stops at now", 3960, 1, 3000, 10000, now, 0, 1000, "[3000,4000)", 0, 0},
      {"a window in the future is empty", 3960, 1, 5000, 6000, now, 0, 0, "", 0, 0},
      {"a device without data has nothing measured", 3960, 0, -1000, 5000, now, 0, 0, "", 1700, 500},
      {"measuring starts at the first data", 3960, 900, 0, 2000, now, 0, 400, "[900,1000)[1500,1800)", 700, 0},
      {"the floor raises the start", 3960, -500, -1000, 5000, now, 1600, 1200, "[1600,1800)[3000,4000)", 1200, 500},
      {"a blind stretch only", 3960, 1, 2100, 2400, now, 0, 0, "", 300, 300},
      {"an inverted window", 3960, 1, 2000, 1000, now, 0, 0, "", 0, 0},
      {"the window edges cut the runs", 3960, 1, 500, 1600, now, 0, 600, "[500,1000)[1500,1600)", 500, 0},
  };
  for (const WindowCase& c : cases) {
    const WatchCoverage coverage = History(c.lastBeat);
    TimeIntervalList out = {{1, 2}};
    EXPECT_EQ(coverage.ObservedSeconds(c.first == 0 ? 0 : kT0 + c.first, kT0 + c.from, kT0 + c.to, kT0 + c.now,
                                       c.floor > 0 ? kT0 + c.floor : 0, &out),
              c.measured)
        << c.name;
    EXPECT_EQ(Text(out), c.intervals) << c.name;
    EXPECT_EQ(coverage.ObservedSeconds(c.first == 0 ? 0 : kT0 + c.first, kT0 + c.from, kT0 + c.to, kT0 + c.now,
                                       c.floor > 0 ? kT0 + c.floor : 0),
              c.measured)
        << c.name << " (without the list)";
    int64_t blind = -1;
    EXPECT_EQ(coverage.UnobservedSeconds(kT0 + c.from, kT0 + c.to, kT0 + c.now, c.floor > 0 ? kT0 + c.floor : 0, &blind),
              c.unobserved)
        << c.name;
    EXPECT_EQ(blind, c.blind) << c.name;
  }
}

TEST_F(WatchCoverageTest, AnOpenBlindSpanRemovesTimeAndCountsAsBlind) {
  const WatchCoverage c = History(3960, 1);
  EXPECT_EQ(c.ObservedSeconds(kT0, kT0, kT0 + 5000, kT0 + 4000, 0), 1300);
  int64_t blind = 0;
  EXPECT_EQ(c.UnobservedSeconds(kT0, kT0 + 5000, kT0 + 4000, 0, &blind), 2700);
  EXPECT_EQ(blind, 1500);
}

TEST_F(WatchCoverageTest, OpenRunOverlappingClosedSpansIsNotCountedTwice) {
  WatchCoverage c;
  // an inferred span reaching into the current run, and a blind one inside it
  c.spans = {Span(1, kT0, kT0 + 470, 2), Span(2, kT0 + 600, kT0 + 670, 1), Span(3, kT0 + 400, kT0 + 960, 0)};
  c.watch_since = kT0;
  c.Build();
  TimeIntervalList seeing;
  c.SeeingIntervals(kT0 + 1000, kT0, kT0 + 1000, &seeing);
  EXPECT_EQ(Text(seeing), "[0,500)[500,600)[700,1000)");  // sorted, touching pieces kept apart
  EXPECT_EQ(c.ObservedSeconds(kT0, kT0, kT0 + 1000, kT0 + 1000, 0), 900);
  int64_t blind = 0;
  EXPECT_EQ(c.UnobservedSeconds(kT0, kT0 + 1000, kT0 + 1000, 0, &blind), 100);
  EXPECT_EQ(blind, 100);
}

TEST_F(WatchCoverageTest, BlindSecondsNeverExceedUnobservedSeconds) {
  WatchCoverage c;
  c.spans = {Span(1, kT0, kT0 + 970, 0), Span(2, kT0 + 500, kT0 + 1470, 1), Span(3, kT0 + 1400, kT0 + 2070, 2),
             Span(4, kT0 + 2500, kT0 + 2500, 1)};
  c.watch_since = kT0;
  c.Build();
  for (int64_t now = 2400; now <= 2700; now += 35) {
    for (int64_t from = -100; from < 2800; from += 130) {
      for (int64_t to = from; to < 3000; to += 170) {
        int64_t blind = 0;
        const int64_t gap = c.UnobservedSeconds(kT0 + from, kT0 + to, kT0 + now, 0, &blind);
        const int64_t measured = c.ObservedSeconds(kT0 - 1000, kT0 + from, kT0 + to, kT0 + now, 0);
        EXPECT_LE(blind, gap) << from << " " << to << " " << now;
        EXPECT_GE(blind, 0);
        const int64_t judged = std::max<int64_t>(0, std::min(to, now) - std::max<int64_t>(from, 0));
        EXPECT_EQ(measured - std::max<int64_t>(0, std::min<int64_t>(0, std::min(to, now)) - from) + gap, judged)
            << from << " " << to << " " << now;
      }
    }
  }
}

// Random histories measured second by second: a second is observed when a
// closed non-blind span covers it and neither a closed blind span nor an
// open blind run does, or when an open run covers it and no closed blind
// span does.
TEST_F(WatchCoverageTest, RandomHistoriesAgreeWithACountOfSeconds) {
  std::mt19937 random(41);
  auto draw = [&random](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
  for (int history = 0; history < 300; ++history) {
    WatchCoverage c;
    const int spans = static_cast<int>(draw(0, 6));
    for (int i = 0; i < spans; ++i) {
      const int64_t start = draw(0, 1500);
      c.spans.push_back(Span(i + 1, kT0 + start, kT0 + start + draw(-40, 500), static_cast<int32_t>(draw(0, 2)),
                             static_cast<int32_t>(draw(-5, 40))));
    }
    std::sort(c.spans.begin(), c.spans.end(),
              [](const WatchSpan& a, const WatchSpan& b) { return a.started_at < b.started_at; });
    c.watch_since = c.spans.empty() ? 0 : c.spans.front().started_at - draw(0, 100);
    c.Build();
    const int64_t now = kT0 + draw(0, 2200);
    int64_t openStart = 0, openEnd = 0;
    int32_t openKind = -1;
    if (!c.CurrentSpan(now, &openStart, &openEnd, &openKind)) openKind = -1;
    auto covered = [&c](int64_t t, bool blind) {
      for (size_t i = 0; i < c.spans.size(); ++i) {
        if (static_cast<int32_t>(i) == c.current_span) continue;
        const WatchSpan& w = c.spans[i];
        const int64_t end = w.last_seen_at + std::max<int32_t>(w.tick_s, 0);
        if ((w.kind == 1) == blind && t >= w.started_at && t < end) return true;
      }
      return false;
    };
    for (int window = 0; window < 4; ++window) {
      const int64_t from = kT0 + draw(-200, 2000);
      const int64_t to = from + draw(-10, 1200);
      const int64_t first = draw(0, 3) == 0 ? 0 : kT0 + draw(-300, 1800);
      int64_t observed = 0, measured = 0, judged = 0, blindSeconds = 0;
      for (int64_t t = std::max(from, c.watch_since); t < std::min(to, now); ++t) {
        const bool openCovers = openKind >= 0 && t >= openStart && t < openEnd;
        const bool closedBlind = covered(t, true);
        const bool seen = (covered(t, false) && !closedBlind && !(openCovers && openKind == 1)) ||
                          (openCovers && openKind == 0 && !closedBlind);
        ++judged;
        observed += seen;
        blindSeconds += closedBlind || (openCovers && openKind == 1);
      }
      if (first > 0) {
        for (int64_t t = std::max(from, first); t < std::min(to, now); ++t) {
          const bool openCovers = openKind >= 0 && t >= openStart && t < openEnd;
          const bool closedBlind = covered(t, true);
          measured += c.watch_since <= 0 || t < c.watch_since ||
                      (covered(t, false) && !closedBlind && !(openCovers && openKind == 1)) ||
                      (openCovers && openKind == 0 && !closedBlind);
        }
      }
      if (c.watch_since <= 0) judged = observed = blindSeconds = 0;
      int64_t blind = -1;
      const int64_t gap = c.UnobservedSeconds(from, to, now, 0, &blind);
      EXPECT_EQ(gap, judged - observed) << history << "/" << window;
      EXPECT_EQ(blind, std::min(blindSeconds, gap)) << history << "/" << window;
      TimeIntervalList list;
      EXPECT_EQ(c.ObservedSeconds(first, from, to, now, 0, &list), measured) << history << "/" << window;
      EXPECT_EQ(c.ObservedSeconds(first, from, to, now, 0), measured) << history << "/" << window;
      EXPECT_EQ(TotalIntervalSeconds(list), measured) << history << "/" << window;
      for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].to, list[i].from);
    }
  }
}

TEST_F(WatchCoverageTest, WithoutHistoryEverythingIsMeasured) {
  WatchCoverage c;
  WatchCoverageInit(&c);
  EXPECT_EQ(c.current_span, -1);
  EXPECT_EQ(c.Load(nullptr, 0), 0);
  TimeIntervalList out;
  EXPECT_EQ(c.ObservedSeconds(kT0, kT0, kT0 + 100, kT0 + 50, 0, &out), 50);
  EXPECT_EQ(Text(out), "[0,50)");
  EXPECT_EQ(c.UnobservedSeconds(kT0, kT0 + 100, kT0 + 50, 0), 0);
  c.first_data[5] = kT0;
  EXPECT_EQ(FirstDataTime(c, 5), kT0);
  EXPECT_EQ(FirstDataTime(c, 6), 0);
}

TEST_F(WatchCoverageTest, AssignCopiesAndDestroyEmpties) {
  WatchCoverage c = History(3960);
  c.first_data[5] = kT0;
  WatchCoverage copy;
  copy.Assign(c);
  WatchCoverageDestroy(&c);
  EXPECT_TRUE(c.spans.empty());
  EXPECT_TRUE(c.seeing.empty());
  EXPECT_TRUE(c.first_data.empty());
  EXPECT_EQ(c.current_span, -1);
  EXPECT_EQ(copy.spans.size(), 4u);
  EXPECT_EQ(FirstDataTime(copy, 5), kT0);
  EXPECT_EQ(copy.ObservedSeconds(kT0, kT0, kT0 + 5000, kT0 + 4000, 0), 2300);
}

}  // namespace
