// SensorView: everything the sensor detail page and its CSV export show of
// one sensor over one window, gathered by LoadSensorView in one pass over
// the product database and the device's time-series store. Reads only; the
// texts, readings table and gap spans built from it live beside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pages/sensors/view/chart_fold.h"
#include "pages/sensors/view/readings_table.h"
#include "web/server/db_read_failure.h"

class CDBU;
class CTsdbStoreSet;
struct ProbeInfo;

// One warning or critical level of a sensor.
struct ThresholdLevel {
  bool set = false;
  double value = 0;
  int64_t sustain_s = 0;
};

inline void ThresholdLevelClear(ThresholdLevel* level) { *level = ThresholdLevel{}; }

struct SensorAlertRow {
  int64_t raised_at = 0;
  int64_t cleared_at = 0;  // 0 while open
  std::string severity;
  std::string message;
};

// A threshold row whose comparison the page does not grade with itself.
struct SensorThresholdRow {
  std::string severity;
  std::string op;
  double value = 0;
  int64_t sustain_s = 0;
};

// Where an instance's failure mark sits: the instance's last number before
// the failed poll, its first number at or after it and that number's time.
struct InstanceErrorAnchor {
  double before = 0, after = 0;
  bool has_before = false, has_after = false;
  int64_t after_at = 0;
};

// The headline of a long window kept by its buckets, not per reading: how
// many readings it has, the first and the last, where consecutive ones lie
// further apart than the chart's gap limit (ChartGapLimits), the chart's
// buckets with their points' marks, the readings table's buckets at the
// view's resolution, and the readings without a number with the instances
// they name.
struct HeadlineDigest {
  int64_t count = 0;
  int64_t first_at = 0, last_at = 0;
  double first_value = 0, last_value = 0;
  ChartFoldMark last_mark;
  std::vector<int64_t> gap_starts, gap_ends;
  MarkedChartFold line;
  std::vector<ReadingBucket> buckets;  // newest first, as BucketReadings
  int64_t no_number = 0;
  std::vector<int32_t> no_number_chosen;  // distinct instance indices
};

// Another place the sensor is polled from (a vantage copy). Its namespace
// keeps it apart from the probes' own SensorPlace
// (probes/central/vantages/sensor_places.h), another type of that name in
// the same program: two definitions of one name would let the linker give
// one's vector code to the other's objects.
namespace sensor_view {
struct SensorPlace {
  int64_t dpid = 0;
  std::string label;
};
}  // namespace sensor_view
using sensor_view::SensorPlace;

class SensorView {
 public:
  SensorView();
  ~SensorView();
  SensorView(const SensorView&) = delete;
  SensorView& operator=(const SensorView&) = delete;

  bool found = false;
  // failed: the sensor (found false) or part of what the page shows of it
  // (thresholds, alerts, places, channels) could not be read.
  CDbReadOutcome read;
  int64_t dpid = 0, did = 0, pid = 0;
  std::string device_name, group_name, code, pname, unit, method, oid;
  int32_t is_walk = 0;
  int64_t interval_s = 0, default_interval_s = 0;
  std::string last_value, last_status;
  int64_t last_polled_at = 0;
  std::string range = "24h";
  int64_t span_s = 86400;
  bool custom_window = false;
  int64_t from = 0, to = 0;
  std::string res = "raw";
  std::vector<int64_t> times;
  std::vector<double> values;
  bool has_history = false;
  int64_t first_sample_at = 0, last_sample_at = 0;
  bool has_before = false, has_after = false;
  int64_t before_at = 0, after_at = 0;
  double before_value = 0, after_value = 0;
  std::string aggregate_caption;
  double avg = 0, max = 0, min = 0;
  bool has_stats = false;
  int64_t alerts_in_window = 0;
  std::string op = ">";
  ThresholdLevel warning, critical;
  bool own_thresholds = false;
  std::vector<std::string> channels;
  std::vector<SensorAlertRow> alerts;
  int64_t watch_since = 0;
  int64_t unobserved_s = 0;
  int64_t created_at = 0;
  int32_t tick_s = 30;
  std::vector<int64_t> polled_times;
  int64_t read_until = 0;
  bool read_done = false;
  int64_t paused_since = 0;
  int64_t page = 1, pages = 1, rows_total = 0, row_first = 0, row_last = 0;
  int64_t at = 0, at_found_at = 0;
  bool anchored = false;
  std::vector<int64_t> error_times;
  std::vector<int64_t> overrun_times;
  std::vector<int32_t> overrun_seconds;
  int32_t overrun_max_s = 0, overrun_count = 0;
  std::string probe_name;
  std::vector<int64_t> skip_times;
  std::vector<int64_t> skip_dpids;
  std::vector<std::string> skip_names;
  std::string override_json;
  int32_t polarity_kind = 0, lower_is_bad = 0;
  std::vector<std::string> instances;
  std::vector<std::vector<double>> instance_values;
  std::vector<std::vector<int64_t>> instance_error_times;
  std::vector<ThresholdLevel> instance_warning, instance_critical;
  std::vector<int32_t> instance_own_thresholds;
  std::vector<int32_t> chosen_instance;
  std::vector<int32_t> severity;
  std::vector<int32_t> in_alarm;
  std::vector<int32_t> reporting;
  double instance_min = 0, instance_max = 0;
  bool has_instance_range = false;
  std::string selected_instance;
  int32_t selected_index = -1;
  std::string newest_instance;
  std::vector<int32_t> overrun_own_s;
  std::vector<int64_t> overrun_by;
  std::vector<std::string> overrun_by_names;
  std::vector<int32_t> held;
  std::vector<int32_t> failing_quiet;
  std::vector<int64_t> instance_last_error_at;
  std::vector<std::string> instance_last_error;
  std::string rate_state;
  int64_t alerts_since = 0;
  int64_t vantage_pbid = 0, primary_dpid = 0;
  std::string series_key, place_label, place_note;
  std::vector<SensorPlace> other_places;
  ThresholdLevel warn_unusual, crit_unusual;
  std::string value_type;
  std::vector<SensorThresholdRow> other_thresholds;
  // Asked before LoadSensorView (the page): a window longer than
  // kChartFoldLongestRawS keeps its instances' lines as buckets
  // (instance_lines) and where their failure marks sit
  // (instance_error_anchors, one per instance_error_times entry), not
  // their numbers; instance_values then holds only keep_instance's
  // numbers (the instance the page shows), the others stay empty; held
  // stays empty, and in_alarm, reporting and failing_quiet too unless
  // polarity_kind is 2.
  bool fold_instance_lines = false;
  std::string keep_instance;
  bool lines_folded = false;
  std::vector<ChartFold> instance_lines;
  std::vector<std::vector<InstanceErrorAnchor>> instance_error_anchors;
  // With fold_instance_lines, a long window read at a resolution of 1 h or
  // 1 d (not raw) and a known interval, the headline is kept in headline
  // and not per reading: times, values, severity, chosen_instance (and
  // in_alarm, reporting, failing_quiet) stay empty, and polled_times holds
  // only the readings next to a stretch the chart classifies, besides every
  // poll without a reading in the window. keep_instance's readings with a
  // number are then folded the same way into kept_line (no gaps, no marks)
  // and instance_values holds none.
  bool headline_folded = false;
  HeadlineDigest headline;
  HeadlineDigest kept_line;
};

// How many headline readings the window has, kept or folded.
inline int64_t HeadlineCount(const SensorView& view) {
  return view.headline_folded ? view.headline.count : static_cast<int64_t>(view.times.size());
}

// Fills a freshly constructed view for sensor dpid over the window the
// range word or from/to (or anchor) ask for, at now. stores may be null:
// then nothing is read from the time-series store and read_done stays
// false. 0 filled, or the sensor does not exist (found false); -1 without a
// database or view, or when the sensor could not be read.
int LoadSensorView(CTsdbStoreSet* stores, CDBU* db, int64_t now, int64_t dpid, const std::string& range,
                   const std::string& res, SensorView* view, int64_t from, int64_t to, int64_t anchor);

// The store is read for LoadSensorView a slice of the window at a time (40
// days by default), each slice a stretch of the store's blocks at a time
// (CTsdbDeviceStore::QueryStretches), so that a long window never holds
// more than a stretch of its series at once; the view is the same for any
// slice. Sets the slice's length in seconds (tests; 0 gives the 40 days
// back).
void SetSensorViewReadSliceSeconds(int64_t seconds);

// The page's "inst" value into selected_instance and selected_index: -1
// when none is asked (or one longer than 256 characters), or when the one
// instance is asked; -2 when the asked one is not among the instances; else
// its index.
void SelectSensorInstance(SensorView* view, const std::string& inst);

// The comparison and levels the sensor is graded with: the view's own, or,
// when neither level is set, derived from its other threshold rows (then 1).
// Every output is optional.
int EffectiveThresholds(const SensorView& view, std::string* op, ThresholdLevel* warning, ThresholdLevel* critical,
                        std::vector<SensorThresholdRow>* others);

// The label of a polling place: "this server" for 0 and 1, "probe <id>"
// when the probe list could not be read (state < 0), else the list's label.
std::string PlaceLabel(int listState, int64_t pbid, const std::map<int64_t, ProbeInfo>& probes);

// The page's options words, as LoadSensorView settles them (exposed for the
// page handler, which echoes them).
std::string SensorRangeWord(const std::string& range, int64_t* spanS);
std::string SensorResolutionWord(int64_t spanS, const std::string& res);
