// LoadDevicePageSeries: one store query per batch of sensors over the
// stored names of their value, instance and mark series from the window
// start less a look-back, then per sensor the per-row pass (polls, errors,
// skips, overruns, the aggregated headline), the gaps, the thinning and the
// labels of the sensors a poll waited for.
#include "pages/device/data/device_page_series.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collect/results/poll_timing.h"
#include "collect/results/series_keys.h"
#include "collect/settings/threshold_keys.h"
#include "inventory/status/availability_counts.h"
#include "pages/device/data/device_page_model.h"
#include "pages/device/data/device_sensor_rules.h"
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
// Values one batch query holds at most (about 32 MB), unless one sensor
// alone asks for more.
constexpr int64_t kBatchCells = int64_t{1} << 22;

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

// Whether a reading of the sensor shows that the device answered: a ping
// loss of 100 % is a reading, but no answer at all.
bool ShowsAnswer(const DevicePageSensor& s, double value) {
  return !(s.method == "icmp" && UnitClass(s.unit) == kUnitPercent && value >= 100);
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

// One sensor's part of a batch query: its value keys (K, then its
// instances), the names it asks for (the keys, the marks, the instances'
// error markers) and the instance set the headline is judged by.
constexpr size_t kNoColumn = static_cast<size_t>(-1);

struct SeriesPlan {
  DevicePageSensor* sensor = nullptr;
  std::vector<std::string> keys;
  std::vector<std::string> query;
  std::vector<size_t> columns;  // of each query name in the batch's query
  std::vector<uint8_t> own;
  InstanceSet set;
  int direction = 0;
};

void PlanSeries(const std::vector<std::string>& stored, DevicePageSensor* s, SeriesPlan* plan) {
  plan->sensor = s;
  if (s->series_key.empty()) s->series_key = VantageSeriesKey(s->code, s->vantage_pbid, s->primary_dpid);
  const std::string& k = s->series_key;
  std::vector<std::string>& keys = plan->keys;
  InstanceSeriesKeys(stored, k, &keys);
  const size_t n = keys.size();
  const size_t prefix = k.size() + 1;

  const std::string& op = s->threshold_operator;
  plan->direction = ThresholdDirection(s->unit, op);
  s->polarity_kind = MetricPolarity(UnitClass(s->unit), op).first;
  const bool lowIsBad = op == "<" || op == "<=";
  std::vector<InstanceThreshold> levels(n, LevelsOf(*s));
  plan->own.assign(n, 0);
  for (size_t i = 1; i < n; ++i) {
    bool hasWarn = false, hasCrit = false;
    double warn = 0, crit = 0;
    if (!SensorThresholdGet(s->override_config, keys[i].substr(prefix), &hasWarn, &warn, &hasCrit, &crit))
      continue;
    levels[i].warn_set = hasWarn;
    levels[i].warn = hasWarn ? warn : 0;
    levels[i].crit_set = hasCrit;
    levels[i].crit = hasCrit ? crit : 0;
    plan->own[i] = 1;
  }

  std::vector<std::string>& query = plan->query;
  query = keys;
  for (const std::string& mark : {ErrorMarkerKey(k), OverrunMarkerKey(k), OverrunIntervalKey(k), SkipMarkerKey(k),
                                  SkipMarkerDpKey(k), OverrunOwnKey(k), OverrunByKey(k)})
    query.push_back(mark);
  InstanceSet& set = plan->set;
  set.count = static_cast<uint32_t>(n);
  set.pick_worst = plan->direction != 0 ? 1 : 0;
  set.low_is_bad = lowIsBad ? 1 : 0;
  set.hold_s = kHoldS;
  set.thresholds = levels;
  for (size_t i = 1; i < n; ++i) {
    set.value_index.push_back(static_cast<int32_t>(i));
    set.error_index.push_back(static_cast<int32_t>(query.size()));
    set.names.push_back(keys[i].substr(prefix));
    set.hold_thresholds.push_back(levels[i]);
    query.push_back(InstanceErrorMarkerKey(k, set.names.back()));
  }
}

// One sensor's series from its columns of the batch (result: its query's
// columns in order); returns the time of the newest kept reading that shows
// an answer (0 none).
int64_t SensorSeries(const CTsdbDeviceStore* store, const SeriesPlan& plan, const TsdbQueryResult& result,
                     int64_t windowStart, int64_t now, int32_t tick) {
  DevicePageSensor* s = plan.sensor;
  const std::vector<std::string>& keys = plan.keys;
  const size_t n = keys.size();
  const size_t marks = n;
  const InstanceSet& set = plan.set;
  const int direction = plan.direction;
  const size_t rows = result.timestamps.size();

  ClearSeries(s);
  const int32_t interval =
      s->interval_s >= 1 && s->interval_s <= 2147483647 ? static_cast<int32_t>(s->interval_s) : 0;
  // The overrun of a reading, by its row: 0 none.
  std::vector<int32_t> overrunAt;
  s->polled_times.reserve(rows);
  for (size_t row = 0; row < rows; ++row) {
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
        if (overrunAt.empty()) overrunAt.assign(rows, 0);
        overrunAt[row] = took;
        if (t >= windowStart) s->max_overrun_s = std::max(s->max_overrun_s, took);
      }
    }
  }
  if (n == 0) return 0;
  s->series_loaded = 1;

  InstanceStates states;
  WarmInstanceStates(store, result, plan.query, set, &states);
  // The rows of the readings kept (inside the window, with a headline).
  std::vector<size_t> kept;
  std::vector<double> headline;
  std::vector<uint8_t> edge;
  kept.reserve(rows);
  headline.reserve(rows);
  edge.reserve(rows);
  std::vector<uint8_t> inWindow(n, 0);
  std::vector<size_t> chosenKeys;  // in the order first chosen
  size_t newestChosen = 0;
  // A chosen reading is drawn where the headline moves to another instance:
  // every reading of a worst-of sensor is chosen, and drawing each would
  // leave a month at a minute unthinned.
  int32_t previousChosen = -1;
  for (size_t row = 0; row < rows; ++row) {
    const int64_t t = result.timestamps[row];
    if (n == 1) {
      // Without instances the headline is the reading itself (a total of
      // one value when the sensor is totalled).
      const double v = At(result, 0, row);
      if (t < windowStart || std::isnan(v)) continue;
      inWindow[0] = 1;
      kept.push_back(row);
      headline.push_back(set.pick_worst ? v : 0.0 + v);
      edge.push_back(0);
      continue;
    }
    InstanceHeadline h;
    InstanceHeadlineAt(set, result.values, row, t, &states, &h);
    if (t < windowStart || !h.has_value) continue;
    for (size_t i = 0; i < n; ++i)
      if (Has(result, i, row)) inWindow[i] = 1;
    bool chosen = false;
    if (direction != 0 && h.chosen >= 1 && static_cast<size_t>(h.chosen) < n) {
      chosen = true;
      ++s->chosen_instance_count;
      const size_t key = static_cast<size_t>(h.chosen);
      if (std::find(chosenKeys.begin(), chosenKeys.end(), key) == chosenKeys.end()) chosenKeys.push_back(key);
    }
    kept.push_back(row);
    headline.push_back(h.value);
    edge.push_back(chosen && h.chosen != previousChosen ? 1 : 0);
    previousChosen = chosen ? h.chosen : -1;
    newestChosen = h.chosen >= 0 ? static_cast<size_t>(h.chosen) : 0;
  }

  if (s->chosen_instance_count > 0) {
    std::vector<std::string> chosenNames;
    for (size_t key : chosenKeys) chosenNames.push_back(set.names[key - 1]);
    s->instances_phrase = InstancesPhrase(chosenNames);
  }
  const int mode = direction == 1 ? 1 : direction == 2 ? 2 : 0;
  std::string caption = InstanceAggregateCaption(keys, s->series_key, inWindow, mode, newestChosen);
  bool ownShown = false;
  for (size_t i = 1; i < n; ++i) ownShown = ownShown || (plan.own[i] && inWindow[i]);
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

  auto timeOf = [&result, &kept](size_t r) { return result.timestamps[kept[r]]; };
  int64_t step = s->interval_s > 0 ? s->interval_s : 0;
  if (step <= 0 && kept.size() >= 2) {
    std::vector<int64_t> diffs;
    diffs.reserve(kept.size() - 1);
    for (size_t i = 1; i < kept.size(); ++i) diffs.push_back(timeOf(i) - timeOf(i - 1));
    std::nth_element(diffs.begin(), diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 2), diffs.end());
    step = diffs[diffs.size() / 2];
  }
  if (step <= 0) step = 60;
  s->typical_step_s = step;
  const double gapLimit = 1.5 * static_cast<double>(step);
  const int64_t rounded = RoundUpToStep(tick, step);
  for (size_t i = 1; i < kept.size(); ++i) {
    const int64_t t1 = timeOf(i - 1), t2 = timeOf(i);
    const int32_t took = overrunAt.empty() ? 0 : overrunAt[kept[i - 1]];
    const bool slow = took > 0 && took > rounded && t2 - t1 > rounded;
    if (static_cast<double>(t2 - t1) > gapLimit || slow) {
      s->gap_intervals.push_back(TimeInterval{t1, t2});
      edge[i - 1] = edge[i] = 1;
    }
  }
  const int64_t newest = timeOf(kept.size() - 1);
  if (static_cast<double>(now - newest) > gapLimit) s->gap_intervals.push_back(TimeInterval{newest, now});
  edge.front() = edge.back() = 1;

  std::vector<size_t> shown;
  for (size_t i = 1; i < n; ++i)
    if (inWindow[i]) shown.push_back(i);
  std::sort(shown.begin(), shown.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  for (size_t i : shown) s->instance_names.push_back(set.names[i - 1]);
  s->instance_chart_values.assign(shown.size(), {});
  const size_t stride = kept.size() / kChartPoints + 1;
  const size_t points = (kept.size() + stride - 1) / stride;
  // The newest reading that shows an answer, the device's last response.
  int64_t answered = 0;
  for (size_t r = kept.size(); r-- > 0 && answered == 0;)
    if (ShowsAnswer(*s, headline[r])) answered = timeOf(r);
  s->chart_times.reserve(points);
  s->chart_values.reserve(points);
  for (std::vector<double>& line : s->instance_chart_values) line.reserve(points);
  for (size_t r = 0, nextStride = 0; r < kept.size(); ++r) {
    const bool onStride = r == nextStride;
    if (onStride) nextStride += stride;
    if (!onStride && !edge[r]) continue;
    s->chart_times.push_back(timeOf(r));
    s->chart_values.push_back(headline[r]);
    for (size_t j = 0; j < shown.size(); ++j) s->instance_chart_values[j].push_back(result.values[shown[j]][kept[r]]);
  }
  return answered;
}

// The sensors' series, a batch of sensors per store query: each query reads
// every block of the window once for all the names of its batch, the batch
// kept to about kBatchCells values.
void LoadBatches(const CTsdbDeviceStore* store, const std::vector<std::string>& stored, int64_t from,
                 int64_t windowStart, int64_t now, int32_t tick, bool reachOnly, DevicePageModel* m) {
  const int64_t rowStep = tick > 0 ? tick : 30;
  const int64_t rowsGuess = std::max<int64_t>(1, (now - from) / rowStep + 1);
  const size_t batchNames = static_cast<size_t>(std::max<int64_t>(1, kBatchCells / rowsGuess));
  std::vector<SeriesPlan> plans(m->sensors.size());
  for (size_t i = 0; i < m->sensors.size(); ++i) PlanSeries(stored, &m->sensors[i], &plans[i]);

  const std::unordered_set<std::string> held(stored.begin(), stored.end());
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> column;
  std::vector<int32_t> takenBy;
  TsdbQueryResult all;
  TsdbQueryResult part;
  for (size_t first = 0; first < plans.size();) {
    names.clear();
    column.clear();
    size_t last = first;
    while (last < plans.size() && (last == first || names.size() + plans[last].query.size() <= batchNames)) {
      SeriesPlan& plan = plans[last++];
      plan.columns.clear();
      for (const std::string& name : plan.query) {
        // A name the store never held reads as a column without values.
        if (!held.count(name)) {
          plan.columns.push_back(kNoColumn);
          continue;
        }
        const auto it = column.emplace(name, names.size());
        if (it.second) names.push_back(name);
        plan.columns.push_back(it.first->second);
      }
    }
    store->Query(&all, from, now, names);
    takenBy.assign(names.size(), -1);
    for (size_t p = first; p < last; ++p) {
      const SeriesPlan& plan = plans[p];
      // The sensor's columns are lent to its own answer and given back.
      part.timestamps.swap(all.timestamps);
      part.values.resize(plan.columns.size());
      for (size_t j = 0; j < plan.columns.size(); ++j) {
        const size_t c = plan.columns[j];
        if (c == kNoColumn) {
          part.values[j].clear();
        } else if (takenBy[c] < 0) {
          takenBy[c] = static_cast<int32_t>(j);
          part.values[j] = std::move(all.values[c]);
        } else {
          part.values[j] = part.values[static_cast<size_t>(takenBy[c])];
        }
      }
      const int64_t newest = SensorSeries(store, plan, part, windowStart, now, tick);
      for (size_t j = 0; j < plan.columns.size(); ++j) {
        const size_t c = plan.columns[j];
        if (c != kNoColumn && takenBy[c] == static_cast<int32_t>(j)) {
          all.values[c] = std::move(part.values[j]);
          takenBy[c] = -1;
        }
      }
      part.timestamps.swap(all.timestamps);
      if (newest > 0 && IsEvidence(*plan.sensor, reachOnly)) m->last_response_at = std::max(m->last_response_at, newest);
    }
    first = last;
  }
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
  LoadBatches(store, stored, from, windowStart, now, m.tick_seconds, reachOnly, &m);
  for (DevicePageSensor& s : m.sensors) {
    for (int64_t dpid : s.skip_dpids) s.skip_labels.push_back(LabelOf(m, dpid));
    for (int64_t dpid : s.overrun_waited_for) s.overrun_waited_labels.push_back(LabelOf(m, dpid));
  }

  if (m.last_response_at > 0) return;
  std::vector<std::string> keys;
  std::vector<const DevicePageSensor*> keyOf;
  for (const DevicePageSensor& s : m.sensors) {
    if (!IsEvidence(s, reachOnly)) continue;
    std::vector<std::string> own;
    InstanceSeriesKeys(stored, s.series_key, &own);
    keys.insert(keys.end(), own.begin(), own.end());
    keyOf.insert(keyOf.end(), own.size(), &s);
  }
  const int64_t since = std::max<int64_t>(0, now - kResponseLookbackS);
  if (keys.empty() || since >= windowStart) return;
  TsdbQueryResult result;
  store->Query(&result, since, windowStart, keys);
  for (size_t row = result.timestamps.size(); row-- > 0;) {
    for (size_t c = 0; c < keys.size(); ++c) {
      if (Has(result, c, row) && ShowsAnswer(*keyOf[c], At(result, c, row))) {
        m.last_response_at = result.timestamps[row];
        return;
      }
    }
  }
}
