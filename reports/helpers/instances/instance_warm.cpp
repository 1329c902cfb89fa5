// Priming the instance states of a window from the readings just before it.
#include <algorithm>
#include <cmath>

#include "reports/helpers/instances/instance_headline.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_row.h"

namespace {

bool HasValueAt(const TsdbQueryResult& result, int32_t column, size_t reading) {
  if (column < 0 || static_cast<size_t>(column) >= result.values.size()) return false;
  const std::vector<double>& values = result.values[static_cast<size_t>(column)];
  return reading < values.size() && !std::isnan(values[reading]);
}

}  // namespace

void WarmInstanceStates(const CTsdbDeviceStore* store, const TsdbQueryResult& window,
                        const std::vector<std::string>& keys, const InstanceSet& set, InstanceStates* states) {
  if (!states) return;
  states->states.assign(set.value_index.size(), InstanceState{});
  states->headline_severity = -1;
  bool found = false;
  int64_t lookBack = 0;
  for (size_t i = 0; i < set.value_index.size(); ++i) {
    const int32_t errorColumn = i < set.error_index.size() ? set.error_index[i] : -1;
    for (size_t r = 0; r < window.timestamps.size(); ++r) {
      if (HasValueAt(window, set.value_index[i], r)) break;
      if (HasValueAt(window, errorColumn, r)) {
        const int64_t start = std::max<int64_t>(window.timestamps[r] - set.hold_s, 0);
        lookBack = found ? std::min(lookBack, start) : start;
        found = true;
        break;
      }
    }
  }
  if (!found || !store || window.timestamps.empty() || lookBack > window.timestamps.front() - 1) return;
  TsdbQueryResult earlier;
  store->Query(&earlier, lookBack, window.timestamps.front() - 1, keys);
  for (size_t r = 0; r < earlier.timestamps.size(); ++r)
    InstanceHeadlineAt(set, earlier.values, r, earlier.timestamps[r], states, nullptr);
}
