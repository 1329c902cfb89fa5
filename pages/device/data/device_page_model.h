// The records the device page is rendered from: DevicePageModel, everything
// known about one device, its sensors with their thresholds and series, its
// incidents, observed time and downtime; DevicePageSensor, one sensor of it;
// DevicePageViewer, who is looking. Filled per request by the loaders
// (device_page_data.h); the renderer reads them and queries nothing itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/places/probe_places.h"
#include "discovery/places/seen_by.h"
#include "flows/attribution/device_flow_states.h"
#include "history/coverage/time_interval.h"
#include "poll/reach/vantage_view.h"
#include "web/server/db_read_failure.h"

// One sensor of the device page. Every number 0, every flag false, every
// text and list empty until a loader fills it.
struct DevicePageSensor {
  int64_t pid = 0;   // sensor type
  int64_t dpid = 0;  // sensor
  std::string code;
  std::string name;
  std::string method;
  std::string oid;
  std::string unit;
  std::string last_value;
  std::string last_status;
  int64_t last_polled_at = 0;
  int32_t is_walk = 0;

  // Series: the thinned headline inside the chart window (NaN: no value).
  std::vector<int64_t> chart_times;
  std::vector<double> chart_values;
  std::string headline_caption;
  std::vector<TimeInterval> gap_intervals;
  int32_t series_loaded = 0;
  std::vector<int64_t> polled_times;
  int64_t typical_step_s = 0;
  std::vector<int64_t> error_times;
  std::vector<int64_t> overrun_times;
  std::vector<int32_t> overrun_seconds;
  int32_t max_overrun_s = 0;
  std::vector<int64_t> skip_times;
  std::vector<int64_t> skip_dpids;
  std::vector<std::string> skip_labels;
  int32_t polarity_kind = 0;
  std::vector<std::string> instance_names;
  std::vector<std::vector<double>> instance_chart_values;
  std::vector<int32_t> overrun_own;
  std::vector<int64_t> overrun_waited_for;
  std::vector<std::string> overrun_waited_labels;
  int32_t chosen_instance_count = 0;
  std::string instances_phrase;

  // Thresholds in force: the sensor's own enabled rows, else its type's.
  bool warn_set = false;
  double warn_value = 0;
  bool crit_set = false;
  double crit_value = 0;
  std::string threshold_operator;
  bool has_own_thresholds = false;

  std::string avail_role;
  int32_t is_avail_source = 0;
  std::string avail_source_note;
  int64_t interval_s = 0;  // own interval, else the type's default, else 0
  int64_t created_at = 0;

  // The latest error incident.
  int64_t error_raised_at = 0;
  int64_t error_cleared_at = 0;
  std::string error_severity;
  std::string error_text;

  std::string override_config;
  std::string category;
  std::string subcategory;
  int64_t primary_dpid = 0;  // > 0: a copy of that sensor polled from another place
  int64_t vantage_pbid = 0;
  std::string series_key;

  // Unusual-value levels (a number of sigma), from "~" thresholds.
  bool unusual_warn_set = false;
  double unusual_warn_value = 0;
  bool unusual_crit_set = false;
  double unusual_crit_value = 0;
};

// One row of the device's event timeline, as the events builder gave it.
struct TimelineRow {
  int64_t time = 0;
  std::string kind;  // "ALERT", "RECOVERED", "STATE", ...
  std::string text;
  int64_t incident_id = 0;
};

// A threshold row: id is the sensor type for defaults, the sensor for own rows.
struct ThresholdRow {
  int64_t id = 0;
  std::string severity;
  std::string op;
  std::string value;
};

struct DeviceAlertRow {
  int64_t dpid = 0;
  int64_t raised_at = 0;
  int64_t cleared_at = 0;
  std::string severity;
  std::string message;
};

struct DevicePageModel {
  int64_t did = 0;
  std::string asked_id;  // the id as the link gave it, for a page that finds no device
  std::string display_name;
  std::string primary_address;
  std::string vendor;
  std::string model;
  std::string status;  // the roll-up word when monitored and one exists
  int32_t is_monitored = 0;
  std::string node_kind;
  std::string type_name;  // the device type's name, as the devices list shows it; empty when none
  bool found = false;
  std::vector<DevicePageSensor> sensors;  // enabled sensors; a copy right after its primary
  std::string firmware_version;
  std::string serial_number;
  std::string os_name;
  std::string probe_name;  // empty for this server
  int64_t parent_device_id = 0;
  std::string parent_name;
  int32_t child_count = 0;
  int64_t last_seen_at = 0;
  int64_t first_discovered_at = 0;
  // Added by hand: first_discovered_at is when it was added, and only a
  // last_seen_at after it was a discovery's.
  bool is_custom = false;
  std::string range_text = "24h";
  int64_t range_seconds = 86400;
  std::string group_name;
  int64_t open_alert_id = 0;
  // The incident of open_alert_id was acknowledged (none of the device's open
  // ones waits for it).
  bool open_alert_acknowledged = false;
  // The severity of the open device-down incident; empty when none is open.
  std::string down_alert_severity;

  // Downtime over the last 30 days; outages inside the chart range.
  int64_t downtime_seconds = 0;
  int32_t outage_count = 0;
  int32_t ongoing_outage_count = 0;
  int64_t mean_outage_seconds = 0;
  std::vector<TimeInterval> outages;
  bool availability_known = false;
  int64_t observed_seconds = 0;
  int64_t first_data_at = 0;
  int64_t first_observed_from = 0;
  std::vector<TimelineRow> timeline;
  // The received events the timeline kept when the device has more in the
  // window (the newest of them only); 0 when all are in.
  int64_t timeline_received_cap = 0;
  std::vector<TimeInterval> unobserved_intervals;
  int64_t current_outage_from = 0;
  int32_t down_since_observation_start = 0;
  // Why an outage open since observation began is not dated: 1 it predates
  // the 30 days, 2 the retention, 3 the device's first data, 4 the service's
  // first observation.
  int32_t outage_cause = 0;
  int64_t last_response_at = 0;
  int32_t tick_seconds = 0;
  int64_t observed_at = 0;
  int32_t status_stale = 0;

  // The service's own observe state.
  int32_t observing = 1;
  int64_t observe_since = 0;
  int32_t blind = 0;
  int32_t never_beat = 0;

  std::string sys_name;
  int64_t sys_name_seen_at = 0;
  std::string discovery_methods;
  std::string guid;
  int64_t series_computed_at = 0;
  int32_t lookback_extended = 0;
  SeenBySummary seen_by;
  bool probes_loaded = false;
  ProbeList probes;
  std::vector<VantageRow> vantage_rows;
  bool vantage_loaded = false;
  bool flow_status_loaded = false;
  DeviceFlowState flow_status;
  int64_t monitored_by_probe_id = 0;

  // failed: the device (found false) or part of it could not be read. Then,
  // when the status roll-up still holds the device, its last known status
  // and when it was last known (0: not held).
  CDbReadOutcome read;
  int64_t last_known_at = 0;
};

// Who is looking at the page.
struct DevicePageViewer {
  std::string tabs_bar_html;
  std::string tabs_param;
  std::string display_name = "operator";
  std::string tier = "senior";
  bool may_configure_monitoring = true;
  bool may_edit_devices = true;
  int64_t now = 0;
};
