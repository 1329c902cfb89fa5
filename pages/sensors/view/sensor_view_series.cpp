// LoadSensorView's store half: the sensor's value, marker and instance error
// series read across the window widened by a lookback, slices of at most
// 40 days each read a stretch of the store's blocks at a time, and the
// per-column pass over each stretch that turns them into the headline, the
// marks and the per-instance lists. For a long
// window's page the instances' numbers are folded into the chart's buckets
// as the pass goes, and only the shown instance's are kept; with no instance
// shown and a bucketed table the headline is folded too (HeadlineDigest).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <cstring>

#include "collect/results/poll_timing.h"
#include "collect/results/series_keys.h"
#include "collect/results/state_text.h"
#include "collect/settings/threshold_keys.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/sensor_view.h"
#include "pages/sensors/view/sensor_view_rows.h"
#include "reports/helpers/instances/instance_captions.h"
#include "reports/helpers/instances/instance_headline.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "web/format/value_format.h"

namespace sensorview {
namespace {

constexpr int64_t kHoldS = 86400;
constexpr int64_t kMaxLookbackS = 604800;
// The store is read 40 days at a time: a 7- or 30-day window with its
// lookback in one read (each read has a cost of its own), a year in ten.
constexpr int64_t kReadSliceS = 40 * 86400;

std::atomic<int64_t> g_readSliceS{kReadSliceS};

// Marker columns, in the order they follow the value series.
enum Marker { kError, kOverrun, kOverrunInterval, kSkip, kSkipDp, kOverrunOwn, kOverrunBy, kMarkers };

struct Instance {
  std::string name;
  int32_t value_series = -1;  // index among the value series, -1 errors only
  int32_t error_column = -1;
  bool shown = false;
  bool own = false;
  ThresholdLevel warning, critical;
  std::vector<double> values;
  std::vector<int64_t> errors;
  // a long window's page: the line's buckets, and where each failed poll's
  // mark sits, in place of the numbers (but the kept instance's)
  bool keep = true;
  ChartFold line;
  std::vector<InstanceErrorAnchor> anchors;
  size_t anchors_open = 0;  // anchors from here on wait for a number
  bool has_last = false;
  double last = 0;
};

bool Has(const TsdbQueryResult& result, size_t column, size_t row) {
  return column < result.values.size() && row < result.values[column].size() && !std::isnan(result.values[column][row]);
}

double At(const TsdbQueryResult& result, size_t column, size_t row) {
  return Has(result, column, row) ? result.values[column][row] : std::nan("");
}

int32_t WholeSeconds(double v, int32_t low) {
  if (std::isnan(v)) return 0;
  const double cut = std::trunc(v);
  if (cut < low) return low;
  if (cut > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(cut);
}

// The times of a polled row in order; a folded headline keeps of its
// readings only those next to a gap, the first two and the last two, and
// puts one it had passed over back in its place when a gap after it shows.
void KeepTime(std::vector<int64_t>* times, int64_t t) {
  const auto it = std::lower_bound(times->begin(), times->end(), t);
  if (it == times->end() || *it != t) times->insert(it, t);
}

// A bucket of the readings table, filled a reading at a time as
// BucketReadings fills it.
void AddToBucket(std::vector<ReadingBucket>* buckets, bool* open, int64_t length, int64_t t, double v, int32_t grade,
                 int32_t chosen) {
  int64_t start = t - t % length;
  if (t % length < 0) start -= length;
  if (!*open || start != buckets->back().start) {
    buckets->emplace_back();
    buckets->back().start = start;
    *open = true;
  }
  ReadingBucket& b = buckets->back();
  b.worst = std::max(b.worst, grade);
  if (std::isnan(v)) {
    b.missing_instance = chosen;
    b.missing = 0;
    return;
  }
  if (b.count == 0) {
    b.min = b.max = v;
  } else {
    b.min = std::min(b.min, v);
    b.max = std::max(b.max, v);
  }
  b.avg += v;
  ++b.count;
}

int64_t SensorId(double v) { return !std::isnan(v) && v >= 1 && v < 9e15 ? static_cast<int64_t>(v) : 0; }

InstanceThreshold GradeOf(const std::string& op, const ThresholdLevel& warning, const ThresholdLevel& critical) {
  InstanceThreshold t;
  t.warn_set = warning.set;
  t.warn = warning.value;
  t.crit_set = critical.set;
  t.crit = critical.value;
  t.op = op;
  return t;
}

}  // namespace

void ReadSeries(CTsdbStoreSet* stores, int64_t now, SensorView* view) {
  CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(view->did));
  if (!store) return;
  int64_t first = 0, last = 0;
  if (store->TimeRange(&first, &last)) {
    view->has_history = true;
    view->first_sample_at = first;
    view->last_sample_at = last;
  }
  const std::string& key = view->series_key;
  const std::vector<std::string> stored = store->MetricNames();
  std::vector<std::string> series;
  InstanceSeriesKeys(stored, key, &series);
  const size_t valueCount = series.size();
  const size_t markerBase = series.size();
  for (const std::string& marker : {ErrorMarkerKey(key), OverrunMarkerKey(key), OverrunIntervalKey(key),
                                    SkipMarkerKey(key), SkipMarkerDpKey(key), OverrunOwnKey(key), OverrunByKey(key)})
    series.push_back(marker);

  std::string op;
  ThresholdLevel warning, critical;
  EffectiveThresholds(*view, &op, &warning, &critical, nullptr);
  const int direction = ThresholdDirection(view->unit, op);
  const auto [polarity, lowerIsBad] = MetricPolarity(UnitClass(view->unit), op);
  view->polarity_kind = polarity;
  view->lower_is_bad = lowerIsBad ? 1 : 0;

  std::vector<Instance> instances;
  std::map<std::string, size_t> byName;
  const std::string valuePrefix = key + ":";
  for (size_t s = 1; s < valueCount; ++s) {
    Instance inst;
    inst.name = series[s].substr(valuePrefix.size());
    inst.value_series = static_cast<int32_t>(s);
    byName.emplace(inst.name, instances.size());
    instances.push_back(std::move(inst));
  }
  const std::string errorPrefix = "?" + key + ":";
  for (const std::string& name : stored) {
    if (name.size() <= errorPrefix.size() || name.compare(0, errorPrefix.size(), errorPrefix) != 0) continue;
    const std::string instanceName = name.substr(errorPrefix.size());
    if (byName.count(instanceName)) continue;
    Instance inst;
    inst.name = instanceName;
    byName.emplace(inst.name, instances.size());
    instances.push_back(std::move(inst));
  }
  std::vector<InstanceThreshold> seriesGrades(valueCount, GradeOf(op, warning, critical));
  for (Instance& inst : instances) {
    inst.error_column = static_cast<int32_t>(series.size());
    series.push_back(InstanceErrorMarkerKey(key, inst.name));
    inst.warning = warning;
    inst.critical = critical;
    bool hasWarn = false, hasCrit = false;
    double warn = 0, crit = 0;
    if (SensorThresholdGet(view->override_json, inst.name, &hasWarn, &warn, &hasCrit, &crit)) {
      inst.own = true;
      inst.warning = ThresholdLevel{hasWarn, hasWarn ? warn : 0, warning.sustain_s};
      inst.critical = ThresholdLevel{hasCrit, hasCrit ? crit : 0, critical.sustain_s};
      if (inst.value_series >= 0) seriesGrades[static_cast<size_t>(inst.value_series)] = GradeOf(op, inst.warning, inst.critical);
    }
  }

  const bool fold = view->fold_instance_lines && view->to - view->from > kChartFoldLongestRawS;
  view->lines_folded = fold;
  bool anyKept = false;
  if (fold) {
    for (Instance& inst : instances) {
      inst.keep = inst.name == view->keep_instance;
      anyKept = anyKept || inst.keep;
      inst.line.Start(view->from, view->to);
    }
  }
  // the headline too (and the shown instance's readings), unless the table
  // lists every reading or the interval would be taken from the readings'
  // spacing
  const int64_t bucketS = ResolutionSeconds(view->res);
  const bool foldHeadline = fold && bucketS > 0 && (view->interval_s > 0 || view->default_interval_s > 0);
  view->headline_folded = foldHeadline;
  HeadlineDigest& digest = view->headline;
  double gapLimit = 0;
  int64_t gapTick = 0;
  ChartGapLimits(*view, &gapLimit, &gapTick);
  if (foldHeadline) digest.line.Start(view->from, view->to);
  HeadlineDigest& kept = view->kept_line;
  if (foldHeadline && anyKept) kept.line.Start(view->from, view->to);
  bool bucketOpen = false, keptOpen = false;
  int64_t keptBefore[2] = {0, 0};  // the last two readings, newest first
  bool keptIn[2] = {false, false};
  int32_t keepNext = 2;
  std::vector<int32_t> noNumberSeries;

  const int64_t byInterval = view->interval_s > 0 ? 3 * view->interval_s : 60;
  const int64_t tick = view->tick_s < 1 ? 30 : view->tick_s;
  const int64_t lookback = std::min(kMaxLookbackS, std::max({byInterval, view->span_s / 10, 3 * tick}));
  const int64_t readFrom = std::max<int64_t>(0, view->from - lookback), readTo = view->to + lookback;
  view->read_until = std::min(readTo, now);
  view->read_done = true;

  InstanceSet set;
  set.count = static_cast<uint32_t>(valueCount);
  set.pick_worst = direction != 0 ? 1 : 0;
  set.low_is_bad = lowerIsBad ? 1 : 0;
  set.hold_s = kHoldS;
  set.thresholds = seriesGrades;
  for (const Instance& inst : instances) {
    set.value_index.push_back(inst.value_series);
    set.error_index.push_back(inst.error_column);
    set.names.push_back(inst.name);
    set.hold_thresholds.push_back(GradeOf(op, inst.warning, inst.critical));
  }
  InstanceStates states;

  std::vector<int32_t> chosenSeries;
  int32_t lastChosen = -2;  // none yet
  std::vector<uint8_t> seriesShown(valueCount, 0);
  double sum = 0;
  int64_t count = 0;
  const int32_t currentInterval =
      view->interval_s >= 1 && view->interval_s <= 2147483647 ? static_cast<int32_t>(view->interval_s) : 0;
  const int64_t slice = std::max<int64_t>(1, g_readSliceS.load());
  bool warmed = false;
  // Each stretch of the store's rows as it comes (a series it does not hold
  // is an empty column).
  const auto passStretch = [&](const TsdbQueryResult& result) {
    if (!warmed && !result.timestamps.empty()) {
      // The states are primed from what the first day of readings asks for
      // (the hold's span): from this stretch when it holds that day, else
      // from a read of that day alone.
      warmed = true;
      const int64_t first = result.timestamps.front();
      if (result.timestamps.back() - first >= kHoldS) {
        WarmInstanceStates(store, result, series, set, &states);
      } else {
        TsdbQueryResult day;
        store->Query(&day, first, std::min(readTo, first + kHoldS), series);
        WarmInstanceStates(store, day, series, set, &states);
      }
    }
    // Whether the stretch holds any instance's error marks at all (most
    // hold none: their rows need not look).
    bool instanceErrors = false;
    for (const Instance& inst : instances)
      instanceErrors = instanceErrors || !result.values[static_cast<size_t>(inst.error_column)].empty();
    for (size_t row = 0; row < result.timestamps.size(); ++row) {
      const int64_t t = result.timestamps[row];
      const bool inside = t >= view->from && t <= view->to;
      InstanceHeadline headline;
      InstanceHeadlineAt(set, result.values, row, t, &states, &headline);
      bool anyInstanceError = false;
      for (Instance& inst : instances) {
        if (!instanceErrors) break;
        if (!Has(result, static_cast<size_t>(inst.error_column), row)) continue;
        inst.errors.push_back(t);
        if (fold) {
          InstanceErrorAnchor anchor;
          anchor.has_before = inst.has_last;
          anchor.before = inst.last;
          inst.anchors.push_back(anchor);
        }
        anyInstanceError = true;
        if (inside) inst.shown = true;
      }
      const bool ownError = Has(result, markerBase + kError, row);
      const bool reading = headline.has_value && inside;
      if (foldHeadline && reading) {
        if (digest.count > 0 && ChartGapAfter(*view, keptBefore[0], t, gapLimit, gapTick)) {
          digest.gap_starts.push_back(keptBefore[0]);
          digest.gap_ends.push_back(t);
          for (int i = 0; i < 2 && i < digest.count; ++i)
            if (!keptIn[i]) KeepTime(&view->polled_times, keptBefore[i]);
          keptIn[0] = keptIn[1] = true;
          keepNext = 2;
        }
        keptBefore[1] = keptBefore[0];
        keptIn[1] = keptIn[0];
        keptBefore[0] = t;
        keptIn[0] = keepNext > 0;
        if (keptIn[0]) {
          view->polled_times.push_back(t);
          --keepNext;
        }
      } else if (ownError || headline.has_value || anyInstanceError) {
        view->polled_times.push_back(t);
      }
      if (ownError && !headline.has_value) view->error_times.push_back(t);
      if (Has(result, markerBase + kSkip, row)) {
        view->skip_times.push_back(t);
        view->skip_dpids.push_back(SensorId(At(result, markerBase + kSkipDp, row)));
      }
      if (Has(result, markerBase + kOverrun, row)) {
        const int32_t seconds = WholeSeconds(At(result, markerBase + kOverrun, row), 1);
        const int32_t own = WholeSeconds(At(result, markerBase + kOverrunOwn, row), 1);
        const int32_t recorded = WholeSeconds(At(result, markerBase + kOverrunInterval, row), 0);
        const int64_t by = SensorId(At(result, markerBase + kOverrunBy, row));
        if (TimeoutFollowsInterval(seconds, recorded, currentInterval)) {
          view->overrun_times.push_back(t);
          view->overrun_seconds.push_back(seconds);
          view->overrun_own_s.push_back(own);
          view->overrun_by.push_back(by);
          if (inside) {
            ++view->overrun_count;
            view->overrun_max_s = std::max(view->overrun_max_s, seconds);
          }
        }
      }
      if (!headline.has_value) continue;
      if (t < view->from) {
        view->has_before = true;
        view->before_at = t;
        view->before_value = headline.value;
        continue;
      }
      if (t > view->to) {
        if (!view->has_after) {
          view->has_after = true;
          view->after_at = t;
          view->after_value = headline.value;
        }
        continue;
      }
      if (foldHeadline) {
        ChartFoldMark mark;
        mark.chosen = headline.chosen;
        mark.in_alarm = headline.in_alert;
        mark.reporting = headline.known;
        mark.failing_quiet = headline.unknown_count;
        if (digest.count == 0) {
          digest.first_at = t;
          digest.first_value = headline.value;
        }
        ++digest.count;
        digest.last_at = t;
        digest.last_value = headline.value;
        digest.last_mark = mark;
        digest.line.Add(t, headline.value, mark);
        AddToBucket(&digest.buckets, &bucketOpen, bucketS, t, headline.value, headline.severity, headline.chosen);
        if (std::isnan(headline.value)) {
          ++digest.no_number;
          if (std::find(noNumberSeries.begin(), noNumberSeries.end(), headline.chosen) == noNumberSeries.end())
            noNumberSeries.push_back(headline.chosen);
        }
      } else {
        view->times.push_back(t);
        view->values.push_back(headline.value);
      }
      for (Instance& inst : instances) {
        const double v =
            inst.value_series >= 0 ? At(result, static_cast<size_t>(inst.value_series), row) : std::nan("");
        if (inst.keep && !foldHeadline) inst.values.push_back(v);
        if (inst.keep && foldHeadline && !std::isnan(v)) {
          if (kept.count == 0) {
            kept.first_at = t;
            kept.first_value = v;
          }
          ++kept.count;
          kept.last_at = t;
          kept.last_value = v;
          kept.line.Add(t, v, ChartFoldMark{});
          AddToBucket(&kept.buckets, &keptOpen, bucketS, t, v, -1, -1);
        }
        if (fold) inst.line.Add(t, v);
        if (std::isnan(v)) continue;
        inst.shown = true;
        if (fold) {
          inst.has_last = true;
          inst.last = v;
          for (; inst.anchors_open < inst.anchors.size(); ++inst.anchors_open) {
            InstanceErrorAnchor& anchor = inst.anchors[inst.anchors_open];
            anchor.has_after = true;
            anchor.after = v;
            anchor.after_at = t;
          }
        }
        if (!view->has_instance_range) {
          view->instance_min = view->instance_max = v;
          view->has_instance_range = true;
        }
        view->instance_min = std::min(view->instance_min, v);
        view->instance_max = std::max(view->instance_max, v);
      }
      for (size_t s = 0; s < valueCount; ++s)
        if (Has(result, s, row)) seriesShown[s] = 1;
      lastChosen = headline.chosen;
      if (!foldHeadline) {
        chosenSeries.push_back(headline.chosen);
        view->severity.push_back(headline.severity);
      }
      // the page shows how many instances fail only for one graded by its
      // failing instances, and never whether a level is held
      if (!foldHeadline && (!fold || polarity == 2)) {
        view->in_alarm.push_back(headline.in_alert);
        view->reporting.push_back(headline.known);
        view->failing_quiet.push_back(headline.unknown_count);
      }
      if (!fold) view->held.push_back(headline.held ? 1 : 0);
      if (std::isnan(headline.value)) continue;
      if (!view->has_stats) {
        view->min = view->max = headline.value;
        view->has_stats = true;
      }
      view->min = std::min(view->min, headline.value);
      view->max = std::max(view->max, headline.value);
      sum += headline.value;
      ++count;
    }
  };
  for (int64_t sliceFrom = readFrom; sliceFrom <= readTo;) {
    const int64_t sliceTo = readTo - sliceFrom >= slice ? sliceFrom + slice - 1 : readTo;
    store->QueryStretches(sliceFrom, sliceTo, series, passStretch);
    sliceFrom = sliceTo + 1;
  }
  if (count > 0) view->avg = sum / static_cast<double>(count);
  if (foldHeadline) {
    for (int i = 0; i < 2 && i < digest.count; ++i)
      if (!keptIn[i]) KeepTime(&view->polled_times, keptBefore[i]);
    for (auto* buckets : {&digest.buckets, &kept.buckets}) {
      for (ReadingBucket& b : *buckets)
        if (b.count > 0) b.avg /= b.count;
      std::reverse(buckets->begin(), buckets->end());
    }
  }
  if (lastChosen != -2) {
    const int mode = direction == 1 ? 1 : direction == 2 ? 2 : 0;
    view->aggregate_caption = InstanceAggregateCaption(std::vector<std::string>(series.begin(), series.begin() + static_cast<long>(valueCount)),
                                                       key, seriesShown, mode,
                                                       lastChosen >= 0 ? static_cast<size_t>(lastChosen) : 0);
  }

  std::vector<size_t> listed;
  for (size_t i = 0; i < instances.size(); ++i)
    if (instances[i].shown) listed.push_back(i);
  std::sort(listed.begin(), listed.end(), [&](size_t a, size_t b) { return instances[a].name < instances[b].name; });
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> lastErrors;
  ParseRateState(view->rate_state, &lastErrors);
  std::map<int32_t, int32_t> positionOfSeries;
  bool anyOwn = false;
  for (size_t i : listed) {
    Instance& inst = instances[i];
    if (inst.value_series >= 0) positionOfSeries[inst.value_series] = static_cast<int32_t>(view->instances.size());
    view->instances.push_back(inst.name);
    view->instance_values.push_back(std::move(inst.values));
    view->instance_error_times.push_back(std::move(inst.errors));
    if (fold) {
      view->instance_lines.push_back(std::move(inst.line));
      view->instance_error_anchors.push_back(std::move(inst.anchors));
    }
    view->instance_warning.push_back(inst.warning);
    view->instance_critical.push_back(inst.critical);
    view->instance_own_thresholds.push_back(inst.own ? 1 : 0);
    anyOwn = anyOwn || inst.own;
    auto it = lastErrors.find(inst.name);
    if (it == lastErrors.end()) it = lastErrors.find(valuePrefix + inst.name);
    if (it != lastErrors.end() && !it->second.empty()) {
      view->instance_last_error_at.push_back(it->second.back().first);
      view->instance_last_error.push_back(it->second.back().second);
    } else {
      view->instance_last_error_at.push_back(0);
      view->instance_last_error.emplace_back();
    }
  }
  for (int32_t s : chosenSeries) {
    const auto it = positionOfSeries.find(s);
    view->chosen_instance.push_back(it == positionOfSeries.end() ? -1 : it->second);
  }
  auto positionOf = [&](int32_t s) {
    const auto it = positionOfSeries.find(s);
    return it == positionOfSeries.end() ? -1 : it->second;
  };
  if (foldHeadline) {
    digest.line.MapChosen(positionOfSeries);
    digest.last_mark.chosen = positionOf(digest.last_mark.chosen);
    for (ReadingBucket& b : digest.buckets) b.missing_instance = positionOf(b.missing_instance);
    for (int32_t s : noNumberSeries) {
      const int32_t position = positionOf(s);
      if (std::find(digest.no_number_chosen.begin(), digest.no_number_chosen.end(), position) ==
          digest.no_number_chosen.end())
        digest.no_number_chosen.push_back(position);
    }
  }
  if (lastChosen != -2 && positionOf(lastChosen) >= 0)
    view->newest_instance = view->instances[static_cast<size_t>(positionOf(lastChosen))];
  if (anyOwn) {
    for (const char* start : {"lowest of ", "highest of "}) {
      if (view->aggregate_caption.rfind(start, 0) == 0) {
        view->aggregate_caption = "most severe of " + view->aggregate_caption.substr(strlen(start));
        break;
      }
    }
  }
}

}  // namespace sensorview

void SetSensorViewReadSliceSeconds(int64_t seconds) {
  sensorview::g_readSliceS.store(seconds > 0 ? seconds : sensorview::kReadSliceS);
}
