// Binary searches over sorted time lists.
#include "reports/helpers/charts/sorted_times.h"

#include <algorithm>

bool ContainsTime(const std::vector<int64_t>& times, int64_t t) {
  return std::binary_search(times.begin(), times.end(), t);
}

int32_t MaxCountInWindow(int64_t from, int64_t to, const std::vector<int64_t>& times,
                         const std::vector<int32_t>& values) {
  int32_t best = 0;
  const size_t limit = std::min(times.size(), values.size());
  for (size_t i = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), from) - times.begin());
       i < limit && times[i] <= to; ++i)
    best = std::max(best, values[i]);
  return best;
}

bool LastTimeBefore(const std::vector<int64_t>& times, int64_t lowerBound, int64_t t, int64_t* out) {
  const auto it = std::lower_bound(times.begin(), times.end(), t);
  if (it == times.begin() || *(it - 1) < lowerBound) return false;
  if (out) *out = *(it - 1);
  return true;
}
