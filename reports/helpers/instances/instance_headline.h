// One headline for a multi-instance sensor at each reading: the lowest or
// highest instance value or the total, the worst instance's severity, and
// the counts of reporting and alerting instances. A silent instance (an
// error marker instead of a value) keeps its last severity for hold_s, but
// never raises the headline above its previous level. Not the captions
// (instance_captions.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTsdbDeviceStore;
struct TsdbQueryResult;

// Thresholds of one instance; an empty op means "<" when lower is bad, else ">".
struct InstanceThreshold {
  bool warn_set = false;
  bool crit_set = false;
  double warn = 0;
  double crit = 0;
  std::string op;
};

// One multi-instance sensor as the page queried it: the first count value
// columns are the instances' series, in instance order.
struct InstanceSet {
  uint32_t count = 0;
  uint32_t aggregate_index = UINT32_MAX;  // column of the sensor's own series, all bits set: none
  uint32_t pick_worst = 0;                // nonzero: the chosen instance's value; 0: the total
  uint32_t low_is_bad = 0;
  int64_t hold_s = 0;
  std::vector<InstanceThreshold> thresholds;  // per instance column
  std::vector<int32_t> value_index;           // per instance: its value column, -1 none
  std::vector<int32_t> error_index;           // per instance: its error-marker column, -1 none
  std::vector<std::string> names;
  std::vector<InstanceThreshold> hold_thresholds;  // for the remembered severities
};

struct InstanceState {
  int32_t severity = -1;  // -1 none
  int64_t since = 0;      // time of the instance's last value
};

// Walked in time order by one request.
struct InstanceStates {
  std::vector<InstanceState> states;
  int32_t headline_severity = -1;  // of the last headline
};

struct InstanceHeadline {
  bool has_value = false;
  bool aggregate_only = false;  // no instance value, but the sensor's own series has one
  bool held = false;
  double value = 0;  // NaN when a held instance is chosen or nothing answered
  int32_t chosen = -1;
  int32_t severity = 0;  // 0 ok, 1 warning, 2 critical
  int32_t in_alert = 0;
  int32_t known = 0;
  int32_t held_index = -1;
  int32_t held_severity = 0;
  int32_t held_count = 0;
  int32_t unknown_count = 0;
};

using InstanceColumns = std::vector<std::vector<double>>;

// Flags false, value 0, chosen and held_index -1, counts 0.
void InstanceHeadlineInit(InstanceHeadline* headline);
// out: K, then every stored key "K:<instance>", in stored order; the number
// of instance keys.
size_t InstanceSeriesKeys(const std::vector<std::string>& keys, const std::string& base, std::vector<std::string>* out);
// 0 the instances are totalled (bytes, rates, counts), 1 lower is worse,
// 2 higher is worse.
int ThresholdDirection(const std::string& unit, const std::string& op);
// 0 ok, 1 warning, 2 critical; NaN is ok.
int32_t SeverityOfValue(const InstanceThreshold& threshold, bool lowIsBad, double value);
// Over the first count columns at the reading: the chosen (worst, the first
// of equals) instance and its value or the total, the worst severity and the
// counts; true when any instance has a value.
bool InstanceAggregateAt(const InstanceColumns& columns, uint32_t count, size_t reading, bool pickWorst, bool lowIsBad,
                         const std::vector<InstanceThreshold>& thresholds, double* value, int32_t* chosen,
                         int32_t* worst, int32_t* inAlert, int32_t* reporting);
// The silent instances at the reading: held ones (a severity above 0 at
// most hold_s old; the most severe, then the first name byte-wise, is the
// held choice) and lapsed ones; with states, every answering instance's
// state is updated.
void HoldSilentInstances(const InstanceColumns& columns, size_t reading, int64_t time,
                         const std::vector<int32_t>& valueIndex, const std::vector<int32_t>& errorIndex,
                         const std::vector<InstanceThreshold>& holdThresholds, bool lowIsBad, int64_t holdS,
                         InstanceStates* states, const std::vector<std::string>& names, int32_t* heldIndex,
                         int32_t* heldSeverity, int32_t* heldCount, int32_t* unknownCount);
void InstanceHeadlineAt(const InstanceSet& set, const InstanceColumns& columns, size_t reading, int64_t time,
                        InstanceStates* states, InstanceHeadline* out);
// Primes states for a window (query result of keys): when an instance is
// silent before its first value in the window, the readings from hold_s
// before that back to the window start are replayed from the device store,
// so that it holds the severity it had before the window.
void WarmInstanceStates(const CTsdbDeviceStore* store, const TsdbQueryResult& window,
                        const std::vector<std::string>& keys, const InstanceSet& set, InstanceStates* states);
