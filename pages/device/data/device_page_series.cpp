// LoadDevicePageSeries: one store query per sensor over its value, instance
// and mark series from the window start less a look-back, then the per-row
// pass (polls, errors, skips, overruns, the aggregated headline), the gaps,
// the thinning and the labels of the sensors a poll waited for.
#include "pages/device/data/device_page_series.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "inventory/status/availability_counts.h"
#include "pages/device/data/device_page_model.h"
#include "pages/device/data/device_sensor_rules.h"
#include "poll/collect/results/poll_timing.h"
#include "poll/collect/results/series_keys.h"
#include "poll/collect/settings/threshold_keys.h"
#include "poll/pass/due_sensor_row.h"
#include "reports/helpers/charts/poll_slots.h"
#include "reports/helpers/instances/instance_captions.h"
#include "reports/helpers/instances/instance_headline.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "web/format/value_format.h"

namespace {

constexpr int64_t kMaxLookbackS = 604800;
constexpr int64_t kHoldS = 86400;
constexpr int64_t kChartPoints = 144;
constexpr int64_t kResponseLookbackS = 2592000;

// Mark columns after the value keys, in query order.
enum Mark { kError, kOverrun, kOverrunInterval, kSkip, kSkipDp, kOverrunOwn, kOverrunBy, kMarks };

bool Has(const TsdbQueryResult& r, size_t column, size_t row) {
  return column < r.values.size() && row < r.values[column].size() && !std::isnan(r.values[column][row]);
}

double At(const TsdbQueryResult& r, size_t column, size_t row) {
  return Has(r, column, row) ? r.values[column][row] : std::nan("");
}

// Truncated to whole seconds within low..2^31-1; 0 when absent or below low.
int32_t Seconds(double v, int32_t low, bool raiseToLow) {
  if (std::isnan(v)) return 0;
  const double cut = std::trunc(v);
  if (cut < low) return raiseToLow ? low : 0;
  if (cut > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(cut);
}

int64_t SensorIdOf(double v) { return !std::isnan(v) && v >= 1 && v < 9e15 ? static_cast<int64_t>(v) : 0; }

bool IsEvidence(const DevicePageSensor& s, bool reachOnly) {
  if (reachOnly) return IsReachSensorCode(s.avail_role);
  if (IsAvailExcludedMethod(s.method.c_str())) return false;
  return s.primary_dpid <= 0 || IsReachSensorCode(s.avail_role);
}

void ClearSeries(DevicePageSensor* s) {
  s->chart_times.clear();
  s->chart_values.clear();
  s->headline_caption.clear();
  s->gap_intervals.clear();
  s->series_loaded = 0;
  s->polled_times.clear();
  s->typical_step_s = 0;
  s->error_times.clear();
  s->overrun_times.clear();
  s->overrun_seconds.clear();
  s->max_overrun_s = 0;
  s->skip_times.clear();
  s->skip_dpids.clear();
  s->skip_labels.clear();
  s->instance_names.clear();
  s->instance_chart_values.clear();
  s->overrun_own.clear();
  s->overrun_waited_for.clear();
  s->overrun_waited_labels.clear();
  s->chosen_instance_count = 0;
  s->instances_phrase.clear();
}

InstanceThreshold LevelsOf(const DevicePageSensor& s) {
  InstanceThreshold t;
  t.warn_set = s.warn_set;
  t.warn = s.warn_value;
  t.crit_set = s.crit_set;
  t.crit = s.crit_value;
  t.op = s.threshold_operator;
  return t;
}

// One sensor's series; returns the newest kept reading time (0 none).
int64_t SensorSeries(const CTsdbDeviceStore* store, const std::vector<std::string>& stored, int64_t from,
                     int64_t windowStart, int64_t now, int32_t tick, DevicePageSensor* s) {
  if (s->series_key.empty()) s->series_key = VantageSeriesKey(s->code, s->vantage_pbid, s->primary_dpid);
  const std::string& k = s->series_key;
  std::vector<std::string> keys;
  InstanceSeriesKeys(stored, k, &keys);
  const size_t n = keys.size();
  const std::string prefix = k + ":";

  const std::string& op = s->threshold_operator;
  const int direction = ThresholdDirection(s->unit, op);
  s->polarity_kind = MetricPolarity(UnitClass(s->unit), op).first;
  const bool lowIsBad = op == "<" || op == "<=";
  std::vector<InstanceThreshold> levels(n, LevelsOf(*s));
  std::vector<uint8_t> own(n, 0);
  for (size_t i = 1; i < n; ++i) {
    bool hasWarn = false, hasCrit = false;
    double warn = 0, crit = 0;
    if (!SensorThresholdGet(s->override_config, keys[i].substr(prefix.size()), &hasWarn, &warn, &hasCrit, &crit))
      continue;
    levels[i].warn_set = hasWarn;
    levels[i].warn = hasWarn ? warn : 0;
    levels[i].crit_set = hasCrit;
    levels[i].crit = hasCrit ? crit : 0;
    own[i] = 1;
  }

  std::vector<std::string> query = keys;
  const size_t marks = query.size();
  for (const std::string& mark : {ErrorMarkerKey(k), OverrunMarkerKey(k), OverrunIntervalKey(k), SkipMarkerKey(k),
                                  SkipMarkerDpKey(k), OverrunOwnKey(k), OverrunByKey(k)})
    query.push_back(mark);
  InstanceSet set;
  set.count = static_cast<uint32_t>(n);
  set.pick_worst = direction != 0 ? 1 : 0;
  set.low_is_bad = lowIsBad ? 1 : 0;
  set.hold_s = kHoldS;
  set.thresholds = levels;
  for (size_t i = 1; i < n; ++i) {
    set.value_index.push_back(static_cast<int32_t>(i));
    set.error_index.push_back(static_cast<int32_t>(query.size()));
    set.names.push_back(keys[i].substr(prefix.size()));
    set.hold_thresholds.push_back(levels[i]);
    query.push_back(InstanceErrorMarkerKey(k, keys[i].substr(prefix.size())));
  }

  ClearSeries(s);
  TsdbQueryResult result;
  store->Query(&result, from, now, query);
  const int32_t interval =
      s->interval_s >= 1 && s->interval_s <= 2147483647 ? static_cast<int32_t>(s->interval_s) : 0;
  std::map<int64_t, int32_t> overrunAt;
  for (size_t row = 0; row < result.timestamps.size(); ++row) {
    const int64_t t = result.timestamps[row];
    bool value = false;
    for (size_t i = 0; i < n && !value; ++i) value = Has(result, i, row);
    const bool error = Has(result, marks + kError, row);
    if (value || error) s->polled_times.push_back(t);
    if (error && !value) s->error_times.push_back(t);
    if (Has(result, marks + kSkip, row)) {
      s->skip_times.push_back(t);
      s->skip_dpids.push_back(SensorIdOf(At(result, marks + kSkipDp, row)));
    }
    if (Has(result, marks + kOverrun, row)) {
      const int32_t took = Seconds(At(result, marks + kOverrun, row), 1, true);
      const int32_t recorded = Seconds(At(result, marks + kOverrunInterval, row), 1, false);
      if (TimeoutFollowsInterval(took, recorded, interval)) {
        s->overrun_times.push_back(t);
        s->overrun_seconds.push_back(took);
        s->overrun_own.push_back(Seconds(At(result, marks + kOverrunOwn, row), 1, true));
        s->overrun_waited_for.push_back(SensorIdOf(At(result, marks + kOverrunBy, row)));
        overrunAt[t] = took;
        if (t >= windowStart) s->max_overrun_s = std::max(s->max_overrun_s, took);
      }
    }
  }
  if (n == 0) return 0;
  s->series_loaded = 1;

  InstanceStates states;
  WarmInstanceStates(store, result, query, set, &states);
  std::vector<int64_t> kept;
  std::vector<double> headline;
  std::vector<std::vector<double>> perKey(n);
  std::vector<uint8_t> edge;
  std::vector<uint8_t> inWindow(n, 0);
  std::vector<std::string> chosenNames;
  size_t newestChosen = 0;
  // A chosen reading is drawn where the headline moves to another instance:
  // every reading of a worst-of sensor is chosen, and drawing each would
  // leave a month at a minute unthinned.
  int32_t previousChosen = -1;
  for (size_t row = 0; row < result.timestamps.size(); ++row) {
    const int64_t t = result.timestamps[row];
    InstanceHeadline h;
    InstanceHeadlineAt(set, result.values, row, t, &states, &h);
    if (t < windowStart || !h.has_value) continue;
    for (size_t i = 0; i < n; ++i)
      if (Has(result, i, row)) inWindow[i] = 1;
    bool chosen = false;
    if (direction != 0 && h.chosen >= 1 && static_cast<size_t>(h.chosen) < n) {
      chosen = true;
      ++s->chosen_instance_count;
      const std::string name = keys[static_cast<size_t>(h.chosen)].substr(prefix.size());
      if (std::find(chosenNames.begin(), chosenNames.end(), name) == chosenNames.end()) chosenNames.push_back(name);
    }
    kept.push_back(t);
    headline.push_back(h.value);
    for (size_t i = 0; i < n; ++i) perKey[i].push_back(At(result, i, row));
    edge.push_back(chosen && h.chosen != previousChosen ? 1 : 0);
    previousChosen = chosen ? h.chosen : -1;
    newestChosen = h.chosen >= 0 ? static_cast<size_t>(h.chosen) : 0;
  }

  if (s->chosen_instance_count > 0) s->instances_phrase = InstancesPhrase(chosenNames);
  const int mode = direction == 1 ? 1 : direction == 2 ? 2 : 0;
  std::string caption = InstanceAggregateCaption(keys, k, inWindow, mode, newestChosen);
  bool ownShown = false;
  for (size_t i = 1; i < n; ++i) ownShown = ownShown || (own[i] && inWindow[i]);
  if (n > 1 && ownShown) {
    for (const char* start : {"lowest of ", "highest of "}) {
      if (caption.rfind(start, 0) == 0) {
        caption = "most severe of " + caption.substr(strlen(start));
        break;
      }
    }
  }
  if (!caption.empty()) s->headline_caption = caption;
  if (kept.empty()) return 0;

  int64_t step = s->interval_s > 0 ? s->interval_s : 0;
  if (step <= 0 && kept.size() >= 2) {
    std::vector<int64_t> diffs;
    for (size_t i = 1; i < kept.size(); ++i) diffs.push_back(kept[i] - kept[i - 1]);
    std::sort(diffs.begin(), diffs.end());
    step = diffs[diffs.size() / 2];
  }
  if (step <= 0) step = 60;
  s->typical_step_s = step;
  const double gapLimit = 1.5 * static_cast<double>(step);
  const int64_t rounded = RoundUpToStep(tick, step);
  for (size_t i = 1; i < kept.size(); ++i) {
    const int64_t t1 = kept[i - 1], t2 = kept[i];
    const auto overrun = overrunAt.find(t1);
    const bool slow = overrun != overrunAt.end() && overrun->second > rounded && t2 - t1 > rounded;
    if (static_cast<double>(t2 - t1) > gapLimit || slow) {
      s->gap_intervals.push_back(TimeInterval{t1, t2});
      edge[i - 1] = edge[i] = 1;
    }
  }
  if (static_cast<double>(now - kept.back()) > gapLimit) s->gap_intervals.push_back(TimeInterval{kept.back(), now});
  edge.front() = edge.back() = 1;

  std::vector<size_t> shown;
  for (size_t i = 1; i < n; ++i)
    if (inWindow[i]) shown.push_back(i);
  std::sort(shown.begin(), shown.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  for (size_t i : shown) s->instance_names.push_back(keys[i].substr(prefix.size()));
  s->instance_chart_values.assign(shown.size(), {});
  const size_t stride = kept.size() / kChartPoints + 1;
  for (size_t r = 0; r < kept.size(); ++r) {
    if (r % stride != 0 && !edge[r]) continue;
    s->chart_times.push_back(kept[r]);
    s->chart_values.push_back(headline[r]);
    for (size_t j = 0; j < shown.size(); ++j) s->instance_chart_values[j].push_back(perKey[shown[j]][r]);
  }
  return kept.back();
}

std::string LabelOf(const DevicePageModel& model, int64_t dpid) {
  if (dpid <= 0) return std::string();
  for (const DevicePageSensor& s : model.sensors)
    if (s.dpid == dpid) return devicepage::DevicePageSensorLabel(model, s);
  return std::string();
}

}  // namespace

void LoadDevicePageSeries(const CTsdbDeviceStore* store, int64_t now, DevicePageModel* model) {
  if (!store || !model) return;
  DevicePageModel& m = *model;
  const int64_t windowStart = now - m.range_seconds;
  m.series_computed_at = now;
  m.lookback_extended = 0;
  int64_t from = windowStart;
  if (!m.sensors.empty()) {
    int64_t t = m.tick_seconds > 0 ? m.tick_seconds : 30;
    for (const DevicePageSensor& s : m.sensors) t = std::max(t, s.interval_s);
    from = std::max<int64_t>(0, windowStart - std::min(3 * t, kMaxLookbackS));
    m.lookback_extended = 1;
  }
  bool reachOnly = false;
  for (const DevicePageSensor& s : m.sensors) reachOnly = reachOnly || IsReachSensorCode(s.avail_role);

  const std::vector<std::string> stored = store->MetricNames();
  for (DevicePageSensor& s : m.sensors) {
    const int64_t newest = SensorSeries(store, stored, from, windowStart, now, m.tick_seconds, &s);
    if (newest > 0 && IsEvidence(s, reachOnly)) m.last_response_at = std::max(m.last_response_at, newest);
  }
  for (DevicePageSensor& s : m.sensors) {
    for (int64_t dpid : s.skip_dpids) s.skip_labels.push_back(LabelOf(m, dpid));
    for (int64_t dpid : s.overrun_waited_for) s.overrun_waited_labels.push_back(LabelOf(m, dpid));
  }

  if (m.last_response_at > 0) return;
  std::vector<std::string> keys;
  for (const DevicePageSensor& s : m.sensors) {
    if (!IsEvidence(s, reachOnly)) continue;
    std::vector<std::string> own;
    InstanceSeriesKeys(stored, s.series_key, &own);
    keys.insert(keys.end(), own.begin(), own.end());
  }
  const int64_t since = std::max<int64_t>(0, now - kResponseLookbackS);
  if (keys.empty() || since >= windowStart) return;
  TsdbQueryResult result;
  store->Query(&result, since, windowStart, keys);
  for (size_t row = result.timestamps.size(); row-- > 0;) {
    for (size_t c = 0; c < keys.size(); ++c) {
      if (Has(result, c, row)) {
        m.last_response_at = result.timestamps[row];
        return;
      }
    }
  }
}
