// The instance aggregate, the hold of silent instances and the headline of
// one reading.
#include "reports/helpers/instances/instance_headline.h"

#include <algorithm>
#include <cmath>

#include "poll/pass/judging/threshold_rules.h"
#include "web/format/value_format.h"

namespace {

// The value of a column at a reading; NaN when either is missing.
double ValueAt(const InstanceColumns& columns, int64_t column, size_t reading) {
  if (column < 0 || static_cast<size_t>(column) >= columns.size()) return std::nan("");
  const std::vector<double>& values = columns[static_cast<size_t>(column)];
  return reading < values.size() ? values[reading] : std::nan("");
}

const InstanceThreshold kNoThreshold;

inline const InstanceThreshold& ThresholdOf(const std::vector<InstanceThreshold>& thresholds, size_t i) {
  return i < thresholds.size() ? thresholds[i] : kNoThreshold;
}

}  // namespace

void InstanceHeadlineInit(InstanceHeadline* headline) {
  if (headline) *headline = InstanceHeadline{};
}

size_t InstanceSeriesKeys(const std::vector<std::string>& keys, const std::string& base,
                          std::vector<std::string>* out) {
  if (!out) return 0;
  out->clear();
  out->push_back(base);
  const std::string prefix = base + ":";
  for (const std::string& key : keys) {
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) out->push_back(key);
  }
  return out->size() - 1;
}

int ThresholdDirection(const std::string& unit, const std::string& op) {
  const nv_unit_t* row = FindUnit(unit);
  const auto [kind, lowIsBad] = MetricPolarity(row ? row->unitClass : 0, op);
  if (kind == 1) return 0;
  return lowIsBad ? 1 : 2;
}

int32_t SeverityOfValue(const InstanceThreshold& threshold, bool lowIsBad, double value) {
  if (std::isnan(value) || (!threshold.crit_set && !threshold.warn_set)) return 0;
  static const std::string kLower = "<", kHigher = ">";
  const std::string& op = threshold.op.empty() ? (lowIsBad ? kLower : kHigher) : threshold.op;
  if (threshold.crit_set && CompareWithOperator(op, value, threshold.crit)) return 2;
  if (threshold.warn_set && CompareWithOperator(op, value, threshold.warn)) return 1;
  return 0;
}

bool InstanceAggregateAt(const InstanceColumns& columns, uint32_t count, size_t reading, bool pickWorst, bool lowIsBad,
                         const std::vector<InstanceThreshold>& thresholds, double* value, int32_t* chosen,
                         int32_t* worst, int32_t* inAlert, int32_t* reporting) {
  const size_t n = std::min<size_t>(count, columns.size());
  bool any = false;
  double total = 0;
  double chosenValue = std::nan("");
  int32_t chosenIndex = -1;
  int32_t worstSeverity = 0;
  int32_t alerting = 0;
  int32_t answering = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = ValueAt(columns, static_cast<int64_t>(i), reading);
    if (std::isnan(v)) continue;
    const int32_t severity = SeverityOfValue(ThresholdOf(thresholds, i), lowIsBad, v);
    ++answering;
    if (severity > 0) ++alerting;
    total += v;
    const bool worse = lowIsBad ? v < chosenValue : v > chosenValue;
    if (!any || severity > worstSeverity || (severity == worstSeverity && worse)) {
      chosenIndex = static_cast<int32_t>(i);
      chosenValue = v;
      worstSeverity = severity;
    }
    any = true;
  }
  if (value) *value = any ? (pickWorst ? chosenValue : total) : std::nan("");
  if (chosen) *chosen = chosenIndex;
  if (worst) *worst = worstSeverity;
  if (inAlert) *inAlert = alerting;
  if (reporting) *reporting = answering;
  return any;
}

void HoldSilentInstances(const InstanceColumns& columns, size_t reading, int64_t time,
                         const std::vector<int32_t>& valueIndex, const std::vector<int32_t>& errorIndex,
                         const std::vector<InstanceThreshold>& holdThresholds, bool lowIsBad, int64_t holdS,
                         InstanceStates* states, const std::vector<std::string>& names, int32_t* heldIndex,
                         int32_t* heldSeverity, int32_t* heldCount, int32_t* unknownCount) {
  int32_t choice = -1;
  int32_t choiceSeverity = 0;
  int32_t held = 0;
  int32_t unknown = 0;
  static const std::string kNoName;
  auto nameOf = [&names](size_t i) -> const std::string& { return i < names.size() ? names[i] : kNoName; };
  if (states && states->states.size() < valueIndex.size()) states->states.resize(valueIndex.size());
  // One pass: an answering instance's state is updated, a silent one's read
  // (never the same instance's in one reading).
  for (size_t i = 0; i < valueIndex.size(); ++i) {
    const double v = ValueAt(columns, valueIndex[i], reading);
    if (!std::isnan(v)) {
      if (states) states->states[i] = InstanceState{SeverityOfValue(ThresholdOf(holdThresholds, i), lowIsBad, v), time};
      continue;
    }
    const int64_t errorColumn = i < errorIndex.size() ? errorIndex[i] : -1;
    if (std::isnan(ValueAt(columns, errorColumn, reading))) continue;
    const InstanceState state = states ? states->states[i] : InstanceState{};
    if (state.severity > 0 && time - state.since <= holdS) {
      ++held;
      if (state.severity > choiceSeverity ||
          (choice >= 0 && state.severity == choiceSeverity && nameOf(i) < nameOf(static_cast<size_t>(choice)))) {
        choice = static_cast<int32_t>(i);
        choiceSeverity = state.severity;
      }
    } else {
      ++unknown;
    }
  }
  if (heldIndex) *heldIndex = choice;
  if (heldSeverity) *heldSeverity = choice >= 0 ? choiceSeverity : 0;
  if (heldCount) *heldCount = held;
  if (unknownCount) *unknownCount = unknown;
}

void InstanceHeadlineAt(const InstanceSet& set, const InstanceColumns& columns, size_t reading, int64_t time,
                        InstanceStates* states, InstanceHeadline* out) {
  InstanceHeadline h;
  int32_t worst = 0, inAlert = 0, reporting = 0;
  h.has_value = InstanceAggregateAt(columns, set.count, reading, set.pick_worst != 0, set.low_is_bad != 0,
                                    set.thresholds, &h.value, &h.chosen, &worst, &inAlert, &reporting);
  if (!h.has_value && set.aggregate_index != UINT32_MAX) {
    const double own = ValueAt(columns, static_cast<int64_t>(set.aggregate_index), reading);
    if (!std::isnan(own)) {
      h.aggregate_only = true;
      h.value = own;
    }
  }
  HoldSilentInstances(columns, reading, time, set.value_index, set.error_index, set.hold_thresholds,
                      set.low_is_bad != 0, set.hold_s, states, set.names, &h.held_index, &h.held_severity,
                      &h.held_count, &h.unknown_count);
  if (!h.has_value) {
    if (h.aggregate_only && states) states->headline_severity = -1;
    h.severity = 0;
  } else {
    const int32_t prev = states ? states->headline_severity : -1;
    h.held = h.held_index >= 0 && h.held_severity > worst && prev >= 1 && prev > worst;
    h.severity = h.held ? std::min(prev, h.held_severity) : worst;
    if (states) states->headline_severity = h.severity;
    if (h.held && set.pick_worst) {
      h.value = std::nan("");
      const size_t held = static_cast<size_t>(h.held_index);
      h.chosen = held < set.value_index.size() ? set.value_index[held] : -1;
    }
  }
  h.in_alert = inAlert + h.held_count;
  h.known = reporting + h.held_count + h.unknown_count;
  if (out) *out = h;
}
