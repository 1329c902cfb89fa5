// The split of a flow window into the hourly part and the minute part.
#include "flows/flow_window.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMidnight = 1699920000;
constexpr int64_t H(int h, int m) { return kMidnight + h * 3600 + m * 60; }

TEST(FlowWindowSplit, Cases) {
  struct Case {
    int64_t from, to, minuteFloor, hourlyStart;
    bool split;
    int64_t hourFrom, hourTo, minuteFrom;
  };
  const Case cases[] = {
      // no minute floor: all minutes
      {H(10, 20), H(16, 0), 0, H(9, 10), false, 0, 0, H(10, 20)},
      // 10:20 to 16:00 with the floor at 14:30 and hourly rows from 09:10
      {H(10, 20), H(16, 0), H(14, 30), H(9, 10), true, H(11, 0), H(14, 0), H(14, 30)},
      // hourly rows begin later than from
      {H(8, 0), H(16, 0), H(14, 30), H(9, 10), true, H(10, 0), H(14, 0), H(14, 30)},
      // no hourly history: no hour part, the minute part still from the floor
      {H(10, 20), H(16, 0), H(14, 30), 0, false, 0, 0, H(14, 30)},
      // a window after the floor
      {H(15, 0), H(16, 0), H(14, 30), H(9, 10), false, 0, 0, H(15, 0)},
      // a window that ends before the floor's hour: the hour part stops at to
      {H(10, 20), H(12, 40), H(14, 30), H(9, 10), true, H(11, 0), H(12, 0), H(14, 30)},
      // less than an hour before the floor
      {H(14, 5), H(16, 0), H(14, 30), H(9, 10), false, 0, 0, H(14, 30)},
  };
  for (const Case& c : cases) {
    int64_t hf = -1, ht = -1, mf = -1;
    EXPECT_EQ(c.split, FlowWindowSplit(&hf, &ht, c.from, c.to, c.minuteFloor, c.hourlyStart, &mf)) << c.from;
    EXPECT_EQ(c.hourFrom, hf) << c.from;
    EXPECT_EQ(c.hourTo, ht) << c.from;
    EXPECT_EQ(c.minuteFrom, mf) << c.from;
  }
}

}  // namespace
