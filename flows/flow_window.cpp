// The split of a flow window into its hour and minute parts.
#include "flows/flow_window.h"

#include <algorithm>

namespace {

int64_t HourUp(int64_t t) { return t > INT64_MAX - 3599 ? INT64_MAX / 3600 * 3600 : (t + 3599) / 3600 * 3600; }
int64_t HourDown(int64_t t) { return t / 3600 * 3600; }

}  // namespace

bool FlowWindowSplit(int64_t* hourFrom, int64_t* hourTo, int64_t from, int64_t to, int64_t minuteFloor,
                     int64_t hourlyStart, int64_t* minuteFrom) {
  *minuteFrom = minuteFloor > 0 && minuteFloor > from ? minuteFloor : from;
  *hourFrom = *hourTo = 0;
  if (minuteFloor <= 0 || hourlyStart <= 0) return false;
  const int64_t start = from < 0 ? 0 : from;
  const int64_t hf = std::max(HourUp(start), HourUp(hourlyStart));
  int64_t ht = HourDown(minuteFloor);
  if (to > 0) ht = std::min(ht, HourDown(to));
  if (ht <= hf) return false;
  *hourFrom = hf;
  *hourTo = ht;
  return true;
}
