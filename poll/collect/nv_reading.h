// One reading a collector appends to its output list: instance key, label and
// value. An empty instance key and label mark the single value of a one-value
// sensor. Not a stored sample: the poll cycle turns readings into series.
#pragma once

#include <string>

struct nv_reading_t {
  std::string instance;
  std::string label;
  double value = 0;
};

// An empty reading: empty texts, value 0.
inline nv_reading_t ReadingInit() { return nv_reading_t{}; }
