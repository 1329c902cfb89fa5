// One sensor answer that came after its poll interval: what the due-sensor
// pass appends to the cycle's overrun list, for the cycle's capacity check
// and its late-answer lines. Not the overrun marks of the series.
#pragma once

#include <cstdint>
#include <string>

struct LateRow {
  int64_t did = 0;
  int64_t dpid = 0;
  std::string code;      // sensor type code
  int32_t took = 0;      // s from the poll's start to the answer
  int32_t interval = 0;  // s, the sensor's poll interval
  int32_t failed = 0;    // 1 when the collection failed
  int64_t seen_at = 0;   // Unix s when it was seen late
  int32_t own = -1;      // s of the collection itself, rounded up; -1 unknown
  int32_t remote = 0;    // 1 when collected on a remote probe
};
