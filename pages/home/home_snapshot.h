// The home dashboard's one record of the fleet at one instant: device tally,
// freshness, open incidents, attention rows, run-history coverage of the
// last day, received events and the time-series figures (latency and loss
// trends, the site heat map, the busiest links). Gathered once per render
// or refresh, read by the builtin panels (home_panels.h). Figures that
// cannot be established stay at -1 so the panels can say why.
// Not here: the panel HTML, the routes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "alerts/incidents/severity_words.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_state.h"
#include "web/server/db_read_failure.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;

struct nv_attention_row_t {
  int64_t did = 0;
  std::string status;
  std::string name;
  std::string site;
  double rtt_ms = -1;
  double loss_pct = -1;
  bool rtt_over = false;
  bool loss_over = false;
  int64_t alert_since = 0;
  int64_t observed_at = 0;
  bool stale = false;
  int64_t rtt_polled_at = 0;
  int64_t loss_polled_at = 0;
  bool rtt_stale = false;
  bool loss_stale = false;
};

struct nv_home_incident_t {
  int64_t aid = 0;
  int64_t raised_at = 0;
  std::string severity;
  std::string title;
  std::string detail;
  bool active = false;
};

struct nv_home_event_t {
  int64_t ts = 0;
  std::string type;
  std::string tag_class;
  std::string device;
  std::string detail;
};

struct nv_heat_cell_t {
  int32_t level = 0;
  bool over = false;
  bool no_data = false;
  std::string title;
  bool not_observed = false;
};

struct nv_heat_device_t {
  std::string name;
  std::vector<nv_heat_cell_t> cells;
};

struct nv_heat_site_t {
  std::string name;
  int32_t device_count = 0;
  std::vector<nv_heat_cell_t> cells;
  std::vector<nv_heat_device_t> devices;
};

struct nv_home_link_t {
  std::string label;
  std::string speed;
  int32_t percent = 0;
};

struct nv_home_snapshot_t {
  // Device tally.
  int32_t up = 0, down = 0, warning = 0, degraded = 0, unreachable = 0, other_status = 0;
  int32_t monitored_total = 0;
  int32_t in_maintenance = 0;
  std::string maintenance_until;
  int32_t problem_count = 0;
  int32_t up_stale = 0, awaiting_first_poll = 0;
  // Monitored without a sensor: in the total, not among the up.
  int32_t up_unknown = 0;
  int32_t fresh = 0, with_sensors = 0, without_sensors = 0;
  // Devices the tally leaves out (the server's own and its probes'; -1 not
  // known) and every device the devices page lists.
  int32_t builtin_devices = 0, all_devices = 0;
  bool coverage_ok = false;
  std::string coverage_text;
  // Alerts.
  int32_t alerts_unacked = 0, alerts_open = 0, alerts_acked = 0;
  // Open incidents by the word of their badge (critical and error apart).
  nv_severity_counts_t open_by_severity;
  int32_t warn_latency = 0, warn_capacity = 0;
  std::vector<nv_home_incident_t> incidents;
  // Observation.
  ObserveState observe;
  bool observing = false;
  int64_t generated_at = 0;
  // failed: a read of the product database failed, so the figures it fills
  // are not known (the panels say so). The device tally and attention rows
  // are then those of the status roll-up, last known as of last_known_at
  // (0: none kept, and no device figure is known).
  CDbReadOutcome read;
  int64_t last_known_at = 0;
  int64_t watch_since = 0;
  int64_t unobserved_24h = -1;
  int64_t blind_24h = -1;
  int32_t hour_unobserved[24] = {};
  bool history_context = false;
  // Lists and single figures.
  std::vector<nv_attention_row_t> attention;
  std::string oldest_down;
  int32_t new_devices = -1;
  // A new install: no discovery has run and no device of its own is kept.
  bool first_run = false;
  bool has_ping_sensors = false;
  std::vector<nv_home_event_t> events;
  int32_t event_store_state = -1;
  // Time-series figures.
  std::string heat_mode = "latency";
  std::vector<nv_heat_site_t> heat_sites;
  std::vector<double> latency_series;
  std::vector<double> loss_series;
  double latency_p95 = -1;
  // The mean of the pinged devices' newest loss readings (loss_devices of
  // them, none stale), else the newest hour's mean of the trend.
  double loss_latest = -1;
  int32_t loss_devices = 0;
  bool latency_rising = false;
  bool has_util_series = false;
  std::vector<nv_home_link_t> links;
  std::string newest_sample;
  // Devices past the bound of stores the time-series pass reads (0 none):
  // the total number of devices with stored series.
  int32_t series_devices_total = 0;
};

// One of the five status words the tally counts as monitored: "monitored",
// "warning", "down", "degraded", "unreachable".
bool IsCountedStatusWord(const std::string& status);

// The time-series pass reads at most this many device stores.
constexpr int kHomeSeriesStoreLimit = 300;

void HomeSnapshotInit(nv_home_snapshot_t* snapshot);
// 0, or -1 when snapshot is missing or a read failed (noted in its read;
// with the device roll-up not read, the tally is the last known one). Reads
// only. now <= 0 takes the clock.
int GatherHomeSnapshot(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, nv_home_snapshot_t* snapshot,
                       int64_t now = 0);
// Older than three intervals (the reading's own, else the snapshot tick,
// else 30 s); false for polled_at <= 0.
bool IsReadingStale(int64_t polledAt, int32_t interval, const nv_home_snapshot_t& snapshot, int64_t now);

// Row readers for CDBU::Select.
int Int64PairRowRead(void* user, void* row, const unsigned long* lengths, int columns);  // std::vector<std::pair<int64_t,int64_t>>
struct nv_icmp_reading_t {
  int64_t did = 0;
  std::string code;
  std::string last_value;
  int64_t polled_at = 0;
  int64_t interval = 0;
};
int HomeIncidentRowRead(void* user, void* row, const unsigned long* lengths, int columns);  // std::vector<nv_home_incident_t>
struct nv_interface_speed_t {
  int64_t did = 0;
  std::string ifname;
  std::string speed_bps;
};
int InterfaceSpeedRowRead(void* user, void* row, const unsigned long* lengths, int columns);  // std::vector<nv_interface_speed_t>

// What GatherHomeSnapshot hands the time-series pass.
struct nv_home_series_input_t {
  int64_t now = 0;
  std::map<int64_t, std::string> names;  // did -> display name or address
  std::map<int64_t, std::string> sites;  // did -> site
  std::set<int64_t> ping_devices;        // top-level ping sensor
  std::set<int64_t> loss_without_reading;
  const std::vector<DeviceStatusRow>* status_rows = nullptr;
};
void HomeSeriesPass(CDBU* db, CTsdbStoreSet* stores, const nv_home_series_input_t& input,
                    nv_home_snapshot_t* snapshot);

// The heat map's pieces (home_series.cpp).
nv_heat_cell_t BuildHeatCell(bool lossMode, double value, const std::string& name, int hoursAgo,
                             int32_t unobserved);
std::string FormatHeatValue(bool oneDecimal, double value);
double QuantileOf(std::vector<double>* values, double q);
double MedianOf(std::vector<double>* values);
