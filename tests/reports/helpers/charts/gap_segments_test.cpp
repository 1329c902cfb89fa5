// Chart segments from reading and marker times: the spacing rule with its
// tail, the rework into poll slots with the lead-in of an overrun at the
// window start, and the split of gaps at marker clusters.
#include "reports/helpers/charts/gap_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kT0 = 1700000000;

std::vector<int64_t> At(std::initializer_list<int64_t> offsets) {
  std::vector<int64_t> out;
  for (int64_t o : offsets) out.push_back(kT0 + o);
  return out;
}

// "[from,to) g|d slots/last overrun" per segment, T0-relative.
std::string Text(const std::vector<ChartSegment>& segments) {
  std::string out;
  for (const ChartSegment& s : segments) {
    if (!out.empty()) out += " ";
    out += "[" + std::to_string(s.from - kT0) + "," + std::to_string(s.to - kT0) + ")" + (s.gap ? "g" : "d");
    if (s.slots || s.last_slot) out += std::to_string(s.slots) + "/" + std::to_string(s.last_slot ? s.last_slot - kT0 : 0);
    if (s.overrun_s) out += "!" + std::to_string(s.overrun_s);
  }
  return out;
}

struct ReadingCase {
  const char* name;
  std::vector<int64_t> readings;
  int64_t tail, from, to, cutoff;
  std::string want;
};

TEST(ReadingGapSegmentsTest, SpacingAndTailDecideTheGaps) {
  const std::vector<ReadingCase> cases = {
      {"readings 60 s apart are one data stretch", At({0, 60, 120, 180}), kT0 + 240, kT0, kT0 + 240, 0, "[0,240)d"},
      {"one missing reading leaves a gap", At({0, 60, 180, 240}), kT0 + 300, kT0, kT0 + 300, 0,
       "[0,60)d [60,180)g [180,300)d"},
      {"the tail stays data up to 150 s after the last reading", At({0, 60}), kT0 + 210, kT0, kT0 + 400, 0,
       "[0,400)d"},
      {"and turns to a gap beyond", At({0, 60}), kT0 + 211, kT0, kT0 + 400, 0, "[0,60)d [60,400)g"},
      {"no tail time makes the tail a gap", At({0, 60}), 0, kT0, kT0 + 400, 0, "[0,60)d [60,400)g"},
      {"a cutoff after the last reading makes the tail a gap", At({0, 60}), kT0 + 100, kT0, kT0 + 400, kT0 + 90,
       "[0,60)d [60,400)g"},
      {"a cutoff before the last reading does not", At({0, 60}), kT0 + 100, kT0, kT0 + 400, kT0 + 50, "[0,400)d"},
      {"no reading before the window start opens with a gap", At({30, 90}), kT0 + 100, kT0, kT0 + 200, 0,
       "[0,30)g [30,200)d"},
      {"a reading before the window start counts", At({-20, 30, 90}), kT0 + 100, kT0, kT0 + 200, 0, "[0,200)d"},
      {"a reading after the window decides the last stretch", At({0, 60, 300}), kT0 + 400, kT0, kT0 + 120, 0,
       "[0,60)d [60,120)g"},
      {"no readings at all", {}, kT0 + 50, kT0, kT0 + 100, 0, "[0,100)g"},
      {"an empty window", At({0}), kT0, kT0 + 10, kT0 + 10, 0, ""},
  };
  for (const ReadingCase& c : cases) {
    std::vector<ChartSegment> out;
    ReadingGapSegments(c.readings, c.tail, c.from, c.to, c.cutoff, 90.0, &out);
    EXPECT_EQ(Text(out), c.want) << c.name;
  }
}

TEST(BuildGapSegmentsTest, SlowCollectionAtTheWindowStartGivesALeadIn) {
  std::vector<ChartSegment> out;
  BuildGapSegments(At({0, 240, 300, 360}), {}, At({0}), {200}, kT0 + 420, 90.0, 60, kT0, kT0 + 420, &out, 0);
  EXPECT_EQ(Text(out), "[60,240)d3/0!200 [240,420)d4/0");
}

TEST(BuildGapSegmentsTest, MissedPollsBetweenReadingsAreCountedOnTheGrid) {
  std::vector<ChartSegment> out;
  BuildGapSegments(At({0, 60, 120, 360, 420}), {}, {}, {}, kT0 + 480, 90.0, 60, kT0, kT0 + 480, &out, 0);
  EXPECT_EQ(Text(out), "[60,180)d2/120 [180,360)g3/300 [360,480)d3/0");
}

TEST(BuildGapSegmentsTest, OverrunInsideADataStretchAndErrorOnlyRows) {
  std::vector<ChartSegment> out;
  // an error-only row at 120 is a poll that was made; the collection
  // ending at 60 took 75 s
  BuildGapSegments(At({0, 60, 120, 180}), At({120}), At({60}), {75}, kT0 + 240, 90.0, 60, kT0, kT0 + 240, &out, 0);
  EXPECT_EQ(Text(out), "[60,240)d4/0!75");
}

TEST(BuildGapSegmentsTest, WithoutIntervalTheStretchesAreTheSpacingRule) {
  std::vector<ChartSegment> with, without;
  BuildGapSegments(At({0, 60, 180}), {}, {}, {}, kT0 + 200, 90.0, 0, kT0, kT0 + 240, &with, 0);
  ReadingGapSegments(At({0, 60, 180}), kT0 + 200, kT0, kT0 + 240, 0, 90.0, &without);
  EXPECT_EQ(Text(with), Text(without));
  EXPECT_EQ(Text(with), "[0,60)d [60,180)g [180,240)d");
}

TEST(SplitSegmentsAtTimesTest, OneClusterSnapsToTheGrid) {
  ChartSegment gap;
  gap.from = kT0 + 180;
  gap.to = kT0 + 360;
  gap.gap = 1;
  gap.slots = 3;
  gap.last_slot = kT0 + 300;
  std::vector<ChartSegment> out;
  std::vector<int32_t> counts;
  SplitSegmentsAtTimes({gap}, At({245, 240}), 60, &out, &counts);
  EXPECT_EQ(Text(out), "[180,240)g1/180 [240,300)g1/240 [300,360)g1/300");
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 0}));
}

TEST(SplitSegmentsAtTimesTest, ClustersNearTheEdgesSnapToThem) {
  ChartSegment data;
  data.from = kT0;
  data.to = kT0 + 180;
  ChartSegment gap;
  gap.from = kT0 + 180;
  gap.to = kT0 + 360;
  gap.gap = 1;
  gap.slots = 3;
  gap.last_slot = kT0 + 300;
  gap.overrun_s = 7;
  std::vector<ChartSegment> out;
  std::vector<int32_t> counts;
  SplitSegmentsAtTimes({data, gap}, At({200, 330, 900}), 60, &out, &counts);
  EXPECT_EQ(Text(out), "[0,180)d [180,260)g1/200!7 [260,300)g1/240!7 [300,360)g1/330!7");
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 0, 1}));
}

TEST(SplitSegmentsAtTimesTest, GapsWithoutTimesAreCopied) {
  ChartSegment gap;
  gap.from = kT0;
  gap.to = kT0 + 100;
  gap.gap = 1;
  std::vector<ChartSegment> out;
  std::vector<int32_t> counts;
  SplitSegmentsAtTimes({gap}, At({500}), 60, &out, &counts);
  EXPECT_EQ(Text(out), "[0,100)g");
  EXPECT_EQ(counts, (std::vector<int32_t>{0}));
  // without poll slots the clusters stay where the times put them
  out.clear();
  counts.clear();
  SplitSegmentsAtTimes({gap}, At({80}), 60, &out, &counts);
  EXPECT_EQ(Text(out), "[0,50)g [50,100)g1/80");
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1}));
}

}  // namespace
