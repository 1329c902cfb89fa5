// One reading a collector appends to its output list: instance key, label and
// value. An empty instance key and label mark the single value of a one-value
// sensor. Not a stored sample: the poll cycle turns readings into series.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nv_reading_t {
  std::string instance;
  std::string label;
  double value = 0;
};

// Readings a remote probe took at one time before the ones judged, written
// into the series at that time; failed: that collection gave no reading.
struct nv_timed_readings_t {
  int64_t time = 0;
  int32_t failed = 0;
  std::vector<nv_reading_t> readings;
};

// An empty reading: empty texts, value 0.
inline nv_reading_t ReadingInit() { return nv_reading_t{}; }
