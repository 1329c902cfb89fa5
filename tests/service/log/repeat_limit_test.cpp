// The once-per-interval gate of repeated failure lines: which occurrences
// print and the count each printed line carries.
#include "service/log/repeat_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RepeatLimit, OneLinePerIntervalCarryingTheHeldBackCount) {
  struct Step {
    int64_t now;
    bool due;
    int64_t heldBack;  // when due
  } steps[] = {
      {1000, true, 0},   // the first always prints
      {1000, false, 0},  {1010, false, 0}, {1059, false, 0},
      {1060, true, 3},   // a minute on: the three held back
      {1061, false, 0},
      {1200, true, 1},   // a long quiet gap still reports the one held back
      {1300, true, 0},   // nothing held since
      {900, true, 0},    // a clock set back starts again rather than muting
      {901, false, 0},
  };
  CRepeatLimit limit(60);
  for (const Step& s : steps) {
    int64_t held = -1;
    EXPECT_EQ(s.due, limit.Due(s.now, &held)) << s.now;
    if (s.due) {
      EXPECT_EQ(s.heldBack, held) << s.now;
    }
  }
}

}  // namespace
