// Stop steps: duration texts, the total, hints and the open step's name.
#include "service/control/stop_step_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint64_t g_tick = 0;
uint64_t FakeTick() { return g_tick; }

struct Recorder {
  std::vector<std::string> lines;
  std::vector<uint32_t> hints;
};
void RecordLine(void* user, const char* text) { static_cast<Recorder*>(user)->lines.push_back(text); }
void RecordHint(void* user, uint32_t hint) { static_cast<Recorder*>(user)->hints.push_back(hint); }

TEST(SecondsAndTenths, TenthsAreTruncatedNotRounded) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {{40, "0.0"}, {99, "0.0"}, {100, "0.1"}, {12345, "12.3"}, {12399, "12.3"}, {-5, "0.0"}, {25000, "25.0"}};
  for (const Case& c : cases) EXPECT_EQ(SecondsAndTenths(c.ms), c.text) << c.ms;
}

TEST(StopStepTracker, LogsEachStepWithItsDurationAndTheTotal) {
  Recorder r;
  g_tick = 1000;
  StopStepTracker t(RecordHint, RecordLine, &r, FakeTick);
  EXPECT_EQ(t.CurrentStepName(), "");
  t.Step("receivers", 3000);
  EXPECT_TRUE(r.lines.empty()) << "nothing closed yet";
  EXPECT_EQ(t.CurrentStepName(), "receivers");
  g_tick += 40;
  t.Step("", 2000);
  EXPECT_EQ(t.CurrentStepName(), "?");
  g_tick += 12345;
  t.Step(nullptr, 5000);
  g_tick += 100;
  t.Done();
  EXPECT_EQ(t.CurrentStepName(), "");
  const std::vector<std::string> expected = {
      "[service] stopping: receivers 0.0 s",
      "[service] stopping: ? 12.3 s",
      "[service] stopping: ? 0.1 s",
      "[service] stopping: done in 12.4 s",
  };
  EXPECT_EQ(r.lines, expected);
  EXPECT_EQ(r.hints, (std::vector<uint32_t>{3000, 2000, 5000}));
  EXPECT_EQ(t.StepsBegun(), 3);
  EXPECT_EQ(t.HintsReported(), 3);
}

TEST(StopStepTracker, DoneWithoutStepsLogsNothing) {
  Recorder r;
  StopStepTracker t(RecordHint, RecordLine, &r, FakeTick);
  t.Done();
  EXPECT_TRUE(r.lines.empty());
}

TEST(StopStepTracker, WithoutStatusSinkNoHintIsCounted) {
  Recorder r;
  StopStepTracker t(nullptr, RecordLine, &r, FakeTick);
  t.Step("database", 5000);
  t.Done();
  EXPECT_EQ(t.HintsReported(), 0);
  EXPECT_EQ(r.lines.size(), 2u);
}

}  // namespace
