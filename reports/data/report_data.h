// The figures of the reports over a window [from, to) of Unix seconds:
// availability per device and per UTC day, alert counts and the alert
// response clock, per-series sensor statistics with their expected sample
// counts, and the digest's event and notification counts. Every list leaves
// out the service's own built-in devices. Only reads the product database,
// the time-series store, the event store and the coverage snapshot; the
// answers that format these rows are reports/api/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "alerts/labels/incident_sensor_label.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;

// (AvailabilityReportRow: the poll engine's AvailabilityRow is its up/down pass row.)
struct AvailabilityReportRow {
  int64_t did = 0;
  std::string display_name;
  std::string primary_address;
  double uptime_pct = 0;
  int32_t outages = 0;
  int64_t downtime_s = 0;
  int64_t critical = 0;
  int64_t error = 0;
  int64_t warning = 0;
  int64_t open = 0;
  int64_t mttr_s = 0;
  bool avail_known = false;
  int64_t monitored_since = 0;
  int64_t covered_s = 0;
  int32_t status = 2;  // 0 computed, 1 history unreadable, 2 nothing measured
};

struct AlertCountsRow {
  int64_t did = 0;
  std::string display_name;
  std::string primary_address;
  int64_t critical = 0;
  int64_t error = 0;
  int64_t warning = 0;
  int64_t open = 0;
  int64_t raised = 0;
};

struct SensorRow {
  int64_t did = 0;
  std::string device;
  std::string metric;
  double avg = 0, min = 0, max = 0, last = 0;
  int64_t samples = 0;
  int64_t first_ts = 0;
  int64_t last_ts = 0;
  int64_t expected_samples = 0;
  double coverage_pct = -1;
  std::string label;
};

struct SensorPlan {
  int64_t did = 0;
  int64_t poll_interval = 0;
  int64_t created_at = 0;
  std::string series_key;
  nv_incident_sensor_t sensor;
};

struct ChannelCounts {
  std::string ncname;
  std::string ntype;
  int64_t sent = 0;
  int64_t failed = 0;
  int64_t queued = 0;
};

struct DigestTotals {
  int64_t kinds[8] = {};
  int64_t severities[8] = {};
  std::vector<ChannelCounts> channels;
};
void DigestTotalsInit(DigestTotals* totals);

struct DayAvailability {
  int64_t day = 0;
  int64_t downtime = 0;
  std::string worst;
  int64_t worst_downtime = 0;
  bool known = false;
  int64_t covered_s = 0;
  int32_t devices_covered = 0;
};

struct AlertClockFigures {
  int64_t raised = 0;
  int64_t acked = 0;
  int64_t within15 = 0;
  int64_t cleared = 0;
  int64_t autoclear = 0;
  int64_t median_ack = 0;
  int64_t median_clear = 0;
};

// In every operation now 0 means the current time; floor is the history
// floor (RetentionCutoff of the time-series retention), 0 none.

// One row per monitored device, by display name. The number of rows, or -1
// (no database or out vector, or to <= from, or the devices, their alerts
// or the run history could not be read).
int AvailabilityByDevice(CDBU* db, CEventStore* events, int64_t from, int64_t to, std::vector<AvailabilityReportRow>* out,
                         CTsdbStoreSet* stores, int64_t floor, int64_t now = 0);
// Alerts raised inside the window, one row per monitored device. Rows or -1.
// exempt (optional) sums those of the built-in devices, which reports leave
// out, so that the page can say what it does not count.
int AlertsByDevice(CDBU* db, std::vector<AlertCountsRow>* out, int64_t from, int64_t to,
                   AlertCountsRow* exempt = nullptr);
// "<did>|<series key up to its first ':'>".
std::string SensorPlanKey(const std::string& seriesKey, int64_t did);
// The error, overrun and skip marker series ('?', '!', '~').
bool IsMarkerSeriesKey(const std::string& seriesKey);
// The poll plan of the enabled sensors (did 0: all) by SensorPlanKey; the
// smallest positive interval and earliest positive creation per key. 0, or
// -1 when the plans could not be read.
int LoadSensorPlans(CDBU* db, std::map<std::string, SensorPlan>* out, int64_t did);
// The sensors report made a few devices at a time: Begin reads the device
// list, the poll plans and which devices have history (0, or -1 as
// SensorsReport); each Step reads devices' series until the monotonic
// clock reaches untilMs (0: no limit), at least one device per call: 1 when
// every device is read (rows complete), 0 when some are left, -1 without a
// store set or work.
struct SensorsReportWork {
  int64_t did = 0, from = 0, to = 0;
  int32_t limit = 0;
  std::vector<std::pair<int64_t, std::string>> devices;  // did and name, in report order
  std::map<std::string, SensorPlan> plans;
  std::vector<uint32_t> ids;  // devices with a store, sorted
  size_t next = 0;            // the next device to read
  std::vector<SensorRow> rows;
};
int SensorsReportBegin(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit,
                       SensorsReportWork* work);
int SensorsReportStep(CTsdbStoreSet* stores, SensorsReportWork* work, int64_t untilMs);
// One row per stored series with samples; at most limit (below 1: 500).
// Rows or -1 (no database, store set or out vector, or to <= from, or the
// devices or their sensors' plans could not be read).
int SensorsReport(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit,
                  std::vector<SensorRow>* out);
// Event kinds and severities from the event database file (its own
// read-only connection) and the deliveries per channel. 0 or -1.
int DigestCounts(CDBU* db, const std::string& eventsPath, int64_t from, int64_t to, DigestTotals* out);
// One row per UTC day the window touches. 0 or -1.
int DailyAvailability(CDBU* db, CEventStore* events, int64_t from, int64_t to, std::vector<DayAvailability>* out,
                      CTsdbStoreSet* stores, int64_t floor, int64_t now = 0);
// Raise, acknowledge and clear delays of the alerts raised in the window. 0 or -1.
int AlertClock(CDBU* db, AlertClockFigures* out, int64_t from, int64_t to);
