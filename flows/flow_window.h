// How a flow window [from, to) is read when it reaches back past the
// minute history: an hour part from the hourly rollups, then the minute
// part from the minute floor on.
#pragma once

#include <cstdint>

// minuteFrom: the minute floor when it is above 0 and after from, else
// from. true with [hourFrom, hourTo) (whole hours, from the later of from
// and the hourly start rounded up, to the minute floor rounded down and
// not past to) when that is not empty; else false with both 0.
bool FlowWindowSplit(int64_t* hourFrom, int64_t* hourTo, int64_t from, int64_t to, int64_t minuteFloor,
                     int64_t hourlyStart, int64_t* minuteFrom);
