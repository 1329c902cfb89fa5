// The chart's no-data stretches on synthetic views: their causes, drawing,
// instance failure marks and the texts that sum them up.
#include "pages/sensors/view/gap_spans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "pages/sensors/view/sensor_view.h"

namespace {

constexpr int64_t kFrom = 1700000000;
constexpr int64_t kTo = kFrom + 86400;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class GapSpansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    view_.from = kFrom;
    view_.to = kTo;
    view_.interval_s = 60;
    view_.tick_s = 30;
    view_.read_done = true;
    view_.read_until = kTo;
  }
  // Readings every 60 s over [start, end], none in the hole [holeFrom, holeTo).
  void Readings(int64_t start, int64_t end, int64_t holeFrom = 0, int64_t holeTo = 0) {
    for (int64_t t = start; t <= end; t += 60) {
      if (t > holeFrom && t < holeTo) continue;
      view_.times.push_back(t);
      view_.values.push_back(1);
      view_.polled_times.push_back(t);
    }
  }
  SensorView view_;
};

TEST_F(GapSpansTest, HoleIsRedWhenPollsFailedAndGreyWhenNoneWereMade) {
  const int64_t holeFrom = kFrom + 3600, holeTo = holeFrom + 200;  // 60 s readings resume 200 s later
  for (bool pollsRecorded : {true, false}) {
    SensorView& v = view_;
    v.times.clear();
    v.values.clear();
    v.polled_times.clear();
    v.error_times.clear();
    for (int64_t t = kFrom; t <= holeFrom; t += 60) v.times.push_back(t);
    for (int64_t t = holeTo; t <= kTo; t += 60) v.times.push_back(t);
    v.values.assign(v.times.size(), 1);
    v.polled_times = v.times;
    if (pollsRecorded) {
      for (int64_t t : {holeFrom + 60, holeFrom + 120}) {
        v.error_times.push_back(t);
        v.polled_times.push_back(t);
      }
      std::sort(v.polled_times.begin(), v.polled_times.end());
    }
    ChartGaps gaps;
    AnalyzeChartGaps(v, &gaps);
    ASSERT_EQ(1u, gaps.stretches.size()) << pollsRecorded;
    EXPECT_EQ(holeFrom, gaps.stretches[0].from);
    EXPECT_EQ(holeTo, gaps.stretches[0].to);
    const std::string rects = GapSpanRectsHtml(v, gaps);
    ASSERT_FALSE(gaps.spans.empty());
    if (pollsRecorded) {
      EXPECT_EQ(1, gaps.no_response_stretches);
      EXPECT_EQ(0, gaps.not_observing_count);
      EXPECT_NE(rects.find("fill=\"url(#sdgap)\" stroke=\"#b50909\""), std::string::npos);
      EXPECT_EQ(rects.find("sdnd"), std::string::npos);
      EXPECT_NE(rects.find("<title>No response "), std::string::npos);
      EXPECT_EQ("<span><span class=\"sg\" aria-hidden=\"true\"></span>no response</span>", GapLegendEntriesHtml(gaps));
    } else {
      EXPECT_EQ(0, gaps.no_response_stretches);
      EXPECT_GE(gaps.not_observing_count, 1);
      EXPECT_NE(rects.find("fill=\"url(#sdnd)\" stroke=\"#7c8288\""), std::string::npos);
      EXPECT_EQ(rects.find("sdgap"), std::string::npos);
      EXPECT_NE(rects.find("<title>Norvane not observing "), std::string::npos);
      EXPECT_NE(GapLegendEntriesHtml(gaps).find("Norvane not observing"), std::string::npos);
    }
    // a short hole is no coverage loss worth a note
    EXPECT_EQ("", CoverageNoteHtml(v, gaps));
  }
}

TEST_F(GapSpansTest, WithoutAStoreReadEveryStretchIsOneRedSpan) {
  Readings(kFrom, kTo, kFrom + 3600, kFrom + 7200);
  view_.read_done = false;
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  ASSERT_EQ(1u, gaps.spans.size());
  EXPECT_EQ(0, gaps.spans[0].not_observing);
  EXPECT_EQ(1, gaps.no_response_stretches);
}

TEST_F(GapSpansTest, SensorAddedMidWindowCountsAsNoDataWithoutARectangle) {
  view_.created_at = kFrom + 43200;
  Readings(view_.created_at, kTo);
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  EXPECT_TRUE(gaps.spans.empty());
  EXPECT_EQ("", GapSpanRectsHtml(view_, gaps));
  EXPECT_EQ(43200, gaps.uncovered_s);
  const std::string note = CoverageNoteHtml(view_, gaps);
  EXPECT_NE(note.find(" <small class=\"sd-cov\">over 721 samples \xC2\xB7 50% of the window has no reading</small>"),
            std::string::npos)
      << note;
}

// Four readings in a day leave more than 99.5% of it uncovered: the note
// does not round that to "100% of the window has no reading" beside them.
TEST_F(GapSpansTest, AFewSamplesAreNeverAWholeWindowWithoutData) {
  view_.created_at = kTo - 180;
  Readings(kTo - 180, kTo);
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  const std::string note = CoverageNoteHtml(view_, gaps);
  EXPECT_NE(note.find("over 4 samples \xC2\xB7 over 99% of the window has no reading"), std::string::npos) << note;
  EXPECT_EQ(note.find("100%"), std::string::npos) << note;
}

TEST_F(GapSpansTest, EmptyWindowEndsWhereTheStoreEnds) {
  view_.has_history = true;
  view_.first_sample_at = kFrom - 86400;
  view_.last_sample_at = kFrom + 7200;
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  ASSERT_EQ(1u, gaps.stretches.size());
  EXPECT_EQ(kFrom, gaps.stretches[0].from);
  EXPECT_EQ(kFrom + 7200, gaps.stretches[0].to);
  EXPECT_TRUE(gaps.trailing_gap);
  EXPECT_DOUBLE_EQ(0, gaps.data_end_x);
  EXPECT_NE(TrailingEndLineHtml(view_, gaps).find("x1=\"0.0\""), std::string::npos);
}

TEST_F(GapSpansTest, InstanceErrorRunsJoinWithinOneAndAHalfIntervals) {
  Readings(kFrom, kTo);
  view_.instances = {"eth0"};
  view_.instance_values = {std::vector<double>(view_.times.size(), 5)};
  view_.instance_last_error = {"timeout"};
  view_.instance_last_error_at = {kFrom + 3660};
  const struct {
    int64_t apart;
    int64_t marks;
  } cases[] = {{30, 1}, {100, 2}};
  for (const auto& c : cases) {
    view_.instance_error_times = {{kFrom + 3600, kFrom + 3600 + c.apart}};
    ChartGaps gaps;
    AnalyzeChartGaps(view_, &gaps);
    const std::string html = InstanceFailureMarksHtml(view_, 0, [](double v) { return 200 - v; }, &gaps);
    EXPECT_EQ(c.marks, gaps.failure_marks) << c.apart;
    EXPECT_EQ(static_cast<size_t>(c.marks), Count(html, "data-sd-ifail")) << c.apart;
    EXPECT_NE(html.find("No reading from eth0 "), std::string::npos);
    EXPECT_NE(html.find("y=\"188.0\""), std::string::npos);  // 200 - 5 - 6, clamped to 188
  }
  view_.instance_error_times = {{kFrom + 3600, kFrom + 3630}};
  view_.instance_last_error_at = {kFrom + 3615};
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  const std::string html = InstanceFailureMarksHtml(view_, 0, [](double v) { return 100; }, &gaps);
  EXPECT_NE(html.find("(2 polls; the sensor&#39;s other instances answered). At its poll at 23:13:35: timeout"),
            std::string::npos)
      << html;
}

TEST_F(GapSpansTest, NoticeComesBackWhenTheSuggestionChanges) {
  Readings(kFrom, kTo);
  view_.dpid = 17;
  view_.overrun_times = {kFrom + 600};
  view_.overrun_seconds = {100};
  view_.overrun_own_s = {0};
  view_.overrun_by = {0};
  view_.overrun_by_names = {""};
  view_.overrun_max_s = 100;
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  const std::string first = SlowCollectionNoticeHtml(view_, gaps);
  view_.overrun_seconds = {130};
  view_.overrun_max_s = 130;
  const std::string second = SlowCollectionNoticeHtml(view_, gaps);
  auto suggestion = [](const std::string& html) {
    const size_t at = html.find("data-sd-notice=\"") + 16;
    return html.substr(at, html.find('"', at) - at);
  };
  EXPECT_NE(suggestion(first), suggestion(second));
  EXPECT_NE(first.find("data-sd-dpid=\"17\""), std::string::npos);
  EXPECT_NE(first.find("nv.sdnotice."), std::string::npos);
  EXPECT_NE(first.find("Dismiss</button></div><script>"), std::string::npos);
  view_.overrun_max_s = 0;
  EXPECT_EQ("", SlowCollectionNoticeHtml(view_, gaps));
  // a slower sensor held it up: the notice names it, escaped
  view_.overrun_max_s = 130;
  view_.overrun_own_s = {10};
  view_.overrun_by_names = {"walk <ifTable>"};
  const std::string waited = SlowCollectionNoticeHtml(view_, gaps);
  EXPECT_NE(waited.find("Lengthen walk &lt;ifTable&gt;&#39;s interval, or raise pollworkers."), std::string::npos)
      << waited;
}

TEST_F(GapSpansTest, SpokenSummaryNamesTheGaps) {
  view_.pname = "Uptime";
  Readings(kFrom, kTo, kFrom + 3600, kFrom + 7200);
  for (int64_t t = kFrom + 3660; t < kFrom + 7200; t += 60) view_.error_times.push_back(t);
  view_.polled_times.insert(view_.polled_times.end(), view_.error_times.begin(), view_.error_times.end());
  std::sort(view_.polled_times.begin(), view_.polled_times.end());
  ChartGaps gaps;
  AnalyzeChartGaps(view_, &gaps);
  EXPECT_EQ("History of Uptime over the selected range, 1 no-response gap", ChartSpokenSummary(view_, gaps, 0));
}

}  // namespace
