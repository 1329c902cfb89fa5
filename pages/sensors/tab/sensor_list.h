// The sensors of one device as the sensors tab lists them: definition,
// method, state and last value, interval, a one-line summary of the
// thresholds in the sensor's unit, category, the place an added copy is polled from with why it
// stopped, and the text of the sensor's newest open error alert. Also the
// two wording helpers of those rows. Not the HTML (monitored_table.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDBU;

struct DeviceSensorRow {
  int64_t dpid = 0;
  int64_t pid = 0;
  int64_t did = 0;
  std::string code;
  std::string pname;
  std::string unit;
  std::string value_type;
  std::string method;
  int32_t enabled = 0;
  std::string last_status;
  bool has_wmi_key = false;
  std::string wmi_require_instances;
  std::string instances_setting;
  std::string last_value;
  int64_t last_polled_at = 0;
  int64_t poll_interval = 0;
  std::string thresholds_text;
  std::string avail_role;
  int32_t avail_candidate = 0;
  std::string candidate_role;
  int64_t default_poll_interval = 0;
  std::string error_message;
  int64_t error_raised_at = 0;
  int32_t slow_collect_s = 0;
  int64_t slow_note_at = 0;
  int32_t slow_interval_s = 0;
  std::string category;
  std::string subcategory;
  std::string mname;
  int64_t vantage_pbid = 0;
  int64_t primary_dpid = 0;
  std::string place_label;
  std::string place_state;
  std::string stopped_reason;
  int32_t own_thresholds = 0;
};

// Appends one row per sensor of the device, by name then dpid: 0, or 1
// without a database or list or for did <= 0 (list untouched), or -1 when
// the sensors could not be read (none appended). A later statement that
// fails leaves the fields it fills empty.
int32_t LoadDeviceSensorList(CDBU* db, std::vector<DeviceSensorRow>* list, int64_t did);
// "not polled", "suppressed (upstream down)" or the status itself.
std::string StatusWord(const std::string& status);
// The stored name; else "SNMP", "WMI" or the code.
std::string MethodDisplayName(const std::string& code, const std::string& storedName);

// One stored threshold: its operator (empty for an unusual-value level) and
// its value text, as the thresholds tables hold them.
struct nv_threshold_entry_t {
  std::string op;
  std::string value;
};
using ThresholdEntryMap = std::map<int64_t, nv_threshold_entry_t>;
// "> 200 ms": the operator and the value in the sensor's unit (a value that
// is not a number as stored).
std::string ThresholdEntryText(const nv_threshold_entry_t& entry, const std::string& unit);
// text with key's entries of the four maps appended in that order, each
// after " · " once text is not empty; values in the sensor's unit.
std::string ThresholdSummaryAppend(std::string text, const ThresholdEntryMap& warnOther,
                                   const ThresholdEntryMap& critOther, const ThresholdEntryMap& warnUnusual,
                                   const ThresholdEntryMap& critUnusual, int64_t key, const std::string& unit);
