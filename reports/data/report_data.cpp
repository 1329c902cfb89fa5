// The report figures: the monitored-device lists, the alert spans, the
// measured and down intervals of each device, the per-day sums, the sensor
// statistics with their poll plans, and the digest counts.
#include "reports/data/report_data.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "collect/results/series_keys.h"
#include "history/coverage/on_off_timeline.h"
#include "history/coverage/time_interval.h"
#include "history/coverage/watch_coverage.h"
#include "history/coverage/watch_coverage_cache.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/status/device_status.h"
#include "platform/host/monotonic_clock.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"
#include "telemetry/event_store_files.h"

namespace {

constexpr int32_t kDefaultSensorLimit = 500;
constexpr size_t kMaxPlanSqlLength = 2047;

int64_t NowOr(int64_t now) { return now > 0 ? now : static_cast<int64_t>(time(nullptr)); }

struct DeviceRow {
  int64_t did = 0;
  std::string name;
  std::string address;
};

int ReadDeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  DeviceRow d;
  d.did = CDBU::ColumnInt64(row, 0);
  d.name = CDBU::ColumnText(row, lengths, 1);
  d.address = CDBU::ColumnText(row, lengths, 2);
  static_cast<std::vector<DeviceRow>*>(user)->push_back(std::move(d));
  return 0;
}

template <typename T>
void ClearVector(void* user) {
  static_cast<std::vector<T>*>(user)->clear();
}

// *failed is set when the read fails (no rows then): a report of devices
// that could not be read is no report of none.
std::vector<DeviceRow> ReadDevices(CDBU* db, const std::string& sql, bool* failed) {
  std::vector<DeviceRow> rows;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadDeviceRow, &rows,
                            ClearVector<DeviceRow>) < 0) {
    rows.clear();
    *failed = true;
  }
  return rows;
}

std::vector<DeviceRow> MonitoredDevices(CDBU* db, bool* failed) {
  return ReadDevices(db,
                     "SELECT did, display_name, primary_address FROM nrvn_s_device WHERE is_monitored=1 AND " +
                         BuiltinDeviceFilterSql(nullptr) + " ORDER BY display_name",
                     failed);
}

struct AlertSpan {
  int64_t did = 0;
  int64_t raised_at = 0;
  int64_t cleared_at = 0;  // 0 open
  std::string severity;
};

int ReadAlertSpan(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  AlertSpan a;
  a.did = CDBU::ColumnInt64(row, 0);
  a.severity = CDBU::ColumnText(row, lengths, 1);
  a.raised_at = CDBU::ColumnInt64(row, 2);
  a.cleared_at = CDBU::ColumnInt64(row, 3);
  static_cast<std::vector<AlertSpan>*>(user)->push_back(std::move(a));
  return 0;
}

std::unordered_map<int64_t, std::vector<AlertSpan>> ReadAlertsByDevice(CDBU* db, const std::string& sql,
                                                                        bool* failed) {
  std::vector<AlertSpan> spans;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadAlertSpan, &spans,
                            ClearVector<AlertSpan>) < 0) {
    spans.clear();
    *failed = true;
  }
  std::unordered_map<int64_t, std::vector<AlertSpan>> byDevice;
  for (AlertSpan& a : spans) byDevice[a.did].push_back(std::move(a));
  return byDevice;
}

// The severity counter the text names, or null.
int64_t* SeverityCounter(const std::string& severity, int64_t* critical, int64_t* error, int64_t* warning) {
  if (severity == "critical") return critical;
  if (severity == "error") return error;
  if (severity == "warning") return warning;
  return nullptr;
}

// The down intervals of a device inside [spanFrom, spanTo) from its
// timeline as the event store answered it; false when it could not be read.
bool DownIntervals(CDBU* db, int64_t did, const EventTimelineAnswer& timeline, int64_t spanFrom, int64_t spanTo,
                   TimeIntervalList* down) {
  down->clear();
  if (did <= 0 || spanTo <= spanFrom || !timeline.read) return false;
  std::vector<OnOffTransition> transitions;
  transitions.reserve(timeline.rows.size());
  for (const EventTimelineRow& r : timeline.rows)
    transitions.push_back(OnOffTransition{r.ts_unix, uint8_t(r.down ? 1 : 0)});
  int32_t initial = timeline.priorState;
  if (initial < 0) {
    if (transitions.empty()) {
      initial = DeviceAvailabilityDown(db, did) > 0 ? 1 : 0;
    } else {
      initial = transitions.front().state ? 0 : 1;
    }
  }
  TimelineOnIntervals(initial, transitions, spanFrom, spanTo, down);
  return true;
}

}  // namespace

void DigestTotalsInit(DigestTotals* totals) {
  if (!totals) return;
  for (int i = 0; i < 8; ++i) totals->kinds[i] = totals->severities[i] = 0;
  totals->channels.clear();
}

int AvailabilityByDevice(CDBU* db, CEventStore* events, int64_t from, int64_t to, std::vector<AvailabilityReportRow>* out,
                         CTsdbStoreSet* stores, int64_t floor, int64_t now) {
  if (!db || !out || to <= from) return -1;
  bool failed = false;
  const std::vector<DeviceRow> devices = MonitoredDevices(db, &failed);
  char sql[256];
  snprintf(sql, sizeof sql,
           "SELECT did, severity, raised_at, COALESCE(cleared_at, 0) FROM nrvn_s_alert WHERE raised_at < %lld AND "
           "(cleared_at IS NULL OR cleared_at > %lld)",
           static_cast<long long>(to), static_cast<long long>(from));
  const auto alerts = ReadAlertsByDevice(db, sql, &failed);
  if (failed) return -1;
  now = NowOr(now);
  WatchCoverage coverage;
  // Without the run history every second would count as measured.
  if (GetWatchCoverage(db, stores, events, now, &coverage) < 0) return -1;
  // The rows and the measured stretch of each device first; then the
  // timelines of the devices measured at all, read in one pass over the
  // event store; then the downtime inside what was measured.
  const size_t firstRow = out->size();
  std::vector<TimeIntervalList> measuredOf(devices.size());
  std::vector<EventTimelineAsk> asks;
  std::vector<size_t> asked;
  for (size_t i = 0; i < devices.size(); ++i) {
    const DeviceRow& d = devices[i];
    AvailabilityReportRow row;
    row.did = d.did;
    row.display_name = d.name;
    row.primary_address = d.address;
    const auto found = alerts.find(d.did);
    if (found != alerts.end()) {
      int64_t sum = 0, resolved = 0;
      for (const AlertSpan& a : found->second) {
        if (int64_t* counter = SeverityCounter(a.severity, &row.critical, &row.error, &row.warning)) ++*counter;
        if (a.cleared_at == 0) ++row.open;
        if (a.cleared_at >= from && a.cleared_at <= to && a.cleared_at > a.raised_at) {
          sum += a.cleared_at - a.raised_at;
          ++resolved;
        }
      }
      if (resolved > 0) row.mttr_s = sum / resolved;
    }
    row.monitored_since = FirstDataTime(coverage, d.did);
    TimeIntervalList& measured = measuredOf[i];
    row.covered_s = coverage.ObservedSeconds(row.monitored_since, from, to, now, floor, &measured);
    if (row.covered_s > 0 && !measured.empty()) {
      row.status = 1;
      if (events && d.did > 0 && measured.back().to > measured.front().from) {
        asks.push_back(EventTimelineAsk{d.did, d.address, measured.front().from});
        asked.push_back(i);
      }
    }
    out->push_back(std::move(row));
  }
  std::vector<EventTimelineAnswer> timelines;
  if (!asks.empty() && events->EventTimelines(asks, &timelines) != 0) timelines.clear();
  for (size_t a = 0; a < timelines.size(); ++a) {
    const size_t i = asked[a];
    AvailabilityReportRow& row = (*out)[firstRow + i];
    const TimeIntervalList& measured = measuredOf[i];
    TimeIntervalList down;
    if (!DownIntervals(db, row.did, timelines[a], measured.front().from, measured.back().to, &down)) continue;
    for (const TimeInterval& interval : down) {
      const int64_t ov = IntervalOverlapSeconds(interval, measured);
      if (ov > 0) {
        row.downtime_s += ov;
        ++row.outages;
      }
    }
    row.downtime_s = std::min(row.downtime_s, row.covered_s);
    row.avail_known = true;
    row.status = 0;
    row.uptime_pct = static_cast<double>(row.covered_s - row.downtime_s) * 100.0 / static_cast<double>(row.covered_s);
  }
  return static_cast<int>(out->size());
}

int AlertsByDevice(CDBU* db, std::vector<AlertCountsRow>* out, int64_t from, int64_t to, AlertCountsRow* exempt) {
  if (!db || !out || to <= from) return -1;
  bool failed = false;
  const std::vector<DeviceRow> devices = MonitoredDevices(db, &failed);
  char sql[256];
  snprintf(sql, sizeof sql,
           "SELECT did, severity, raised_at, COALESCE(cleared_at, 0) FROM nrvn_s_alert WHERE raised_at >= %lld AND "
           "raised_at < %lld",
           static_cast<long long>(from), static_cast<long long>(to));
  const auto alerts = ReadAlertsByDevice(db, sql, &failed);
  if (failed) return -1;
  for (const DeviceRow& d : devices) {
    AlertCountsRow row;
    row.did = d.did;
    row.display_name = d.name;
    row.primary_address = d.address;
    const auto found = alerts.find(d.did);
    if (found != alerts.end()) {
      for (const AlertSpan& a : found->second) {
        ++row.raised;
        if (int64_t* counter = SeverityCounter(a.severity, &row.critical, &row.error, &row.warning)) ++*counter;
        if (a.cleared_at == 0) ++row.open;
      }
    }
    out->push_back(std::move(row));
  }
  if (exempt) {
    *exempt = AlertCountsRow{};
    const std::vector<DeviceRow> builtin = ReadDevices(
        db, "SELECT did, display_name, primary_address FROM nrvn_s_device WHERE NOT (" + BuiltinDeviceFilterSql(nullptr) +
                ")",
        &failed);
    if (failed) return -1;
    for (const DeviceRow& d : builtin) {
      const auto found = alerts.find(d.did);
      if (found == alerts.end()) continue;
      for (const AlertSpan& a : found->second) {
        ++exempt->raised;
        if (int64_t* counter = SeverityCounter(a.severity, &exempt->critical, &exempt->error, &exempt->warning))
          ++*counter;
        if (a.cleared_at == 0) ++exempt->open;
      }
    }
  }
  return static_cast<int>(out->size());
}

std::string SensorPlanKey(const std::string& seriesKey, int64_t did) {
  return std::to_string(did) + "|" + seriesKey.substr(0, seriesKey.find(':'));
}

bool IsMarkerSeriesKey(const std::string& seriesKey) {
  return !seriesKey.empty() && (seriesKey[0] == '?' || seriesKey[0] == '!' || seriesKey[0] == '~');
}

namespace {

int ReadPlanRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  SensorPlan plan;
  plan.did = CDBU::ColumnInt64(row, 0);
  const std::string code = CDBU::ColumnText(row, lengths, 1);
  plan.poll_interval = CDBU::ColumnInt64(row, 2);
  plan.created_at = CDBU::ColumnInt64(row, 3);
  plan.series_key = SensorSeriesKey(code, columns >= 15 ? CDBU::ColumnInt64(row, 14) : 0, CDBU::ColumnInt64(row, 4),
                                    CDBU::ColumnInt64(row, 5));
  plan.sensor = IncidentSensorInit();
  if (columns >= 14) ReadIncidentSensor(row, lengths, 6, &plan.sensor);
  static_cast<std::vector<SensorPlan>*>(user)->push_back(std::move(plan));
  return 0;
}

}  // namespace

int LoadSensorPlans(CDBU* db, std::map<std::string, SensorPlan>* out, int64_t did) {
  if (!db || !out) return -1;
  std::string sql =
      "SELECT dp.did, pd.code, COALESCE(dp.poll_interval,0), COALESCE(dp.created_at,0) , "
      "COALESCE(dp.vantage_pbid,0), COALESCE(dp.primary_dpid,0) , COALESCE(pd.pname,''), "
      "COALESCE(dp.primary_dpid,0), COALESCE(dp.vantage_pbid,0), COALESCE(dpo.monitored_by_probe_id,0), "
      "COALESCE(pbv.pbid,0), COALESCE(pbv.pbname,''), (SELECT COUNT(*) FROM nrvn_s_device_parameter sb WHERE "
      "sb.did = dp.did AND sb.primary_dpid = dp.dpid), COALESCE(dp.dpid,0), " +
      SensorSeriesDpidSql("dp") +
      " FROM nrvn_s_device_parameter dp JOIN "
      "nrvn_s_parameter_def pd ON pd.pid = dp.pid LEFT JOIN nrvn_s_device dpo ON dpo.did = dp.did LEFT JOIN "
      "nrvn_s_probe pbv ON pbv.pbid = (CASE WHEN COALESCE(dp.vantage_pbid,0) > 0 THEN dp.vantage_pbid ELSE "
      "COALESCE(dpo.monitored_by_probe_id,0) END) WHERE dp.enabled = 1";
  if (did > 0) sql += " AND dp.did = " + std::to_string(did);
  if (sql.size() > kMaxPlanSqlLength) return -1;
  std::vector<SensorPlan> rows;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadPlanRow, &rows,
                            ClearVector<SensorPlan>) < 0) {
    return -1;
  }
  for (SensorPlan& plan : rows) {
    if (plan.series_key.empty()) continue;
    const std::string key = SensorPlanKey(plan.series_key, plan.did);
    auto it = out->find(key);
    if (it == out->end()) {
      out->emplace(key, std::move(plan));
      continue;
    }
    SensorPlan& kept = it->second;
    if (plan.poll_interval > 0 && (kept.poll_interval <= 0 || plan.poll_interval < kept.poll_interval)) {
      kept.poll_interval = plan.poll_interval;
    }
    if (plan.created_at > 0 && (kept.created_at <= 0 || plan.created_at < kept.created_at)) {
      kept.created_at = plan.created_at;
    }
  }
  return 0;
}

int SensorsReportBegin(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit,
                       SensorsReportWork* work) {
  if (!db || !stores || !work || to <= from) return -1;
  *work = SensorsReportWork();
  work->did = did;
  work->from = from;
  work->to = to;
  work->limit = limit < 1 ? kDefaultSensorLimit : limit;
  std::vector<DeviceRow> devices;
  bool failed = false;
  if (did > 0) {
    devices = ReadDevices(db, "SELECT did, display_name, primary_address FROM nrvn_s_device WHERE did=" +
                                  std::to_string(did),
                          &failed);
  } else {
    devices = MonitoredDevices(db, &failed);
  }
  if (failed) return -1;
  for (DeviceRow& d : devices) work->devices.emplace_back(d.did, std::move(d.name));
  // Without the plans every row would read as having no sensor behind it.
  if (LoadSensorPlans(db, &work->plans, did) < 0) return -1;
  // the open stores and those with history in the folder not opened since
  // the start (a device not polled yet in this run still has its history)
  stores->DeviceIds(&work->ids);
  std::map<uint32_t, TsdbTimeRange> ranges;
  stores->DeviceTimeRanges(&ranges);
  for (const auto& [id, range] : ranges) work->ids.push_back(id);
  std::sort(work->ids.begin(), work->ids.end());
  return 0;
}

int SensorsReportStep(CTsdbStoreSet* stores, SensorsReportWork* work, int64_t untilMs) {
  if (!stores || !work) return -1;
  const size_t cap = static_cast<size_t>(work->limit);
  const int64_t from = work->from, to = work->to;
  std::vector<SensorRow>* out = &work->rows;
  const std::map<std::string, SensorPlan>& plans = work->plans;
  bool readOne = false;
  while (work->next < work->devices.size()) {
    if (out->size() >= cap) {
      work->next = work->devices.size();
      break;
    }
    if (untilMs > 0 && readOne && static_cast<int64_t>(MonotonicMs()) >= untilMs) return 0;
    const DeviceRow d{work->devices[work->next].first, work->devices[work->next].second, std::string()};
    ++work->next;
    readOne = true;
    if (d.did <= 0 || d.did > UINT32_MAX ||
        !std::binary_search(work->ids.begin(), work->ids.end(), static_cast<uint32_t>(d.did))) {
      continue;
    }
    CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(d.did));
    if (!store) continue;
    std::vector<std::string> keys = store->MetricNames();
    keys.erase(std::remove_if(keys.begin(), keys.end(), IsMarkerSeriesKey), keys.end());
    if (keys.empty()) continue;
    TsdbQueryResult result;
    store->Query(&result, from, to, keys);
    for (size_t k = 0; k < result.metrics.size() && k < result.values.size(); ++k) {
      if (out->size() >= cap) break;
      const std::vector<double>& values = result.values[k];
      SensorRow row;
      double sum = 0;
      for (size_t i = 0; i < values.size() && i < result.timestamps.size(); ++i) {
        const double v = values[i];
        if (std::isnan(v)) continue;
        const int64_t t = result.timestamps[i];
        if (row.samples == 0) {
          row.min = row.max = v;
          row.first_ts = t;
        }
        row.min = std::min(row.min, v);
        row.max = std::max(row.max, v);
        row.last = v;
        row.last_ts = t;
        sum += v;
        ++row.samples;
      }
      if (row.samples == 0) continue;
      row.did = d.did;
      row.device = d.name;
      row.metric = result.metrics[k];
      row.avg = sum / static_cast<double>(row.samples);
      const auto plan = plans.find(SensorPlanKey(row.metric, d.did));
      if (plan != plans.end()) {
        const SensorPlan& p = plan->second;
        if (p.sensor.dpid > 0) {
          const size_t colon = row.metric.find(':');
          const std::string instance = colon == std::string::npos ? std::string() : row.metric.substr(colon + 1);
          const std::string name =
              !p.sensor.pname.empty() && !instance.empty() ? p.sensor.pname + " " + instance : p.sensor.pname;
          row.label = SensorLabelWithPlace(name, p.sensor.primary_dpid, p.sensor.instance_count,
                                           IncidentSensorPlaceText(p.sensor));
        }
        if (p.poll_interval > 0) {
          const int64_t start = std::max(from, p.created_at);
          const int64_t span = to - start;
          if (span > 0) {
            row.expected_samples = std::max<int64_t>(1, span / p.poll_interval);
            row.coverage_pct =
                static_cast<double>(row.samples) * 100.0 / static_cast<double>(row.expected_samples);
          }
        }
      }
      out->push_back(std::move(row));
    }
  }
  return 1;
}

int SensorsReport(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit,
                  std::vector<SensorRow>* out) {
  if (!out) return -1;
  SensorsReportWork work;
  if (SensorsReportBegin(db, stores, did, from, to, limit, &work) < 0) return -1;
  SensorsReportStep(stores, &work, 0);
  for (SensorRow& row : work.rows) out->push_back(std::move(row));
  return static_cast<int>(out->size());
}

namespace {

int ReadChannelRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  ChannelCounts c;
  c.ncname = CDBU::ColumnText(row, lengths, 0);
  c.ntype = CDBU::ColumnText(row, lengths, 1);
  c.sent = CDBU::ColumnInt64(row, 2);
  c.failed = CDBU::ColumnInt64(row, 3);
  c.queued = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<ChannelCounts>*>(user)->push_back(std::move(c));
  return 0;
}

// The events of every file of the event store in [from, to), by kind and
// severity; a file that cannot be read adds nothing.
void CountEvents(const std::string& path, int64_t from, int64_t to, DigestTotals* out) {
  if (path.empty()) return;
  for (const std::string& file : EventStoreFiles(path)) {
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(conn);
      continue;
    }
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT kind, severity, COUNT(*) FROM nv_event WHERE ts_unix >= ? AND ts_unix < ? GROUP BY kind, severity";
    if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(stmt, 1, from);
      sqlite3_bind_int64(stmt, 2, to);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int64_t kind = sqlite3_column_int64(stmt, 0);
        const int64_t severity = sqlite3_column_int64(stmt, 1);
        const int64_t count = sqlite3_column_int64(stmt, 2);
        if (kind >= 0 && kind <= 7) out->kinds[kind] += count;
        if (severity >= 0 && severity <= 7) out->severities[severity] += count;
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
  }
}

}  // namespace

int DigestCounts(CDBU* db, const std::string& eventsPath, int64_t from, int64_t to, DigestTotals* out) {
  if (!db || !out || to <= from) return -1;
  CountEvents(eventsPath, from, to, out);
  char sql[640];
  snprintf(sql, sizeof sql,
           "SELECT c.ncname, c.ntype, SUM(CASE WHEN l.nstatus='sent' THEN 1 ELSE 0 END), SUM(CASE WHEN "
           "l.nstatus='failed' THEN 1 ELSE 0 END), SUM(CASE WHEN l.nstatus='queued' THEN 1 ELSE 0 END) FROM "
           "nrvn_s_notification_log l JOIN nrvn_s_notification_channel c ON c.ncid=l.ncid WHERE l.sent_at >= %lld "
           "AND l.sent_at < %lld GROUP BY c.ncid ORDER BY c.ncname",
           static_cast<long long>(from), static_cast<long long>(to));
  std::vector<ChannelCounts> channels;
  if (CDBU::SelectWithRetry(db, sql, -1, ReadChannelRow, &channels, ClearVector<ChannelCounts>) < 0) return -1;
  for (ChannelCounts& c : channels) out->channels.push_back(std::move(c));
  return 0;
}

int DailyAvailability(CDBU* db, CEventStore* events, int64_t from, int64_t to, std::vector<DayAvailability>* out,
                      CTsdbStoreSet* stores, int64_t floor, int64_t now) {
  if (!db || !out || to <= from) return -1;
  bool failed = false;
  const std::vector<DeviceRow> devices = ReadDevices(
      db, "SELECT did, COALESCE(display_name,''), COALESCE(primary_address,'') FROM nrvn_s_device WHERE " +
              BuiltinDeviceFilterSql(nullptr),
      &failed);
  if (failed) return -1;
  bool known = events != nullptr;
  now = NowOr(now);
  WatchCoverage coverage;
  if (GetWatchCoverage(db, stores, events, now, &coverage) < 0) return -1;
  struct Kept {
    const DeviceRow* device;
    TimeIntervalList measured;
    TimeIntervalList down;
  };
  std::map<int64_t, Kept> kept;  // by did, ascending
  std::vector<EventTimelineAsk> asks;
  for (const DeviceRow& d : devices) {
    const int64_t first = FirstDataTime(coverage, d.did);
    if (first <= 0) continue;
    TimeIntervalList measured;
    if (coverage.ObservedSeconds(first, from, to, now, floor, &measured) <= 0 || measured.empty()) continue;
    if (events) asks.push_back(EventTimelineAsk{d.did, d.address, measured.front().from});
    kept.emplace(d.did, Kept{&d, std::move(measured), {}});
  }
  // The timelines of the devices kept, read in one pass over the event
  // store.
  std::vector<EventTimelineAnswer> timelines;
  if (!asks.empty() && events->EventTimelines(asks, &timelines) != 0) timelines.assign(asks.size(), {});
  for (size_t a = 0; a < asks.size(); ++a) {
    Kept& k = kept.at(asks[a].did);
    TimeIntervalList down;
    if (DownIntervals(db, asks[a].did, timelines[a], k.measured.front().from, k.measured.back().to, &down)) {
      for (const TimeInterval& interval : down) ClipIntervals(interval, k.measured, &k.down);
      NormalizeIntervals(&k.down);
    } else {
      known = false;
    }
  }
  // floor(from / 86400) rounds toward minus infinity
  int64_t day = from / 86400;
  if (from % 86400 < 0) --day;
  for (day *= 86400; day < to; day += 86400) {
    DayAvailability row;
    row.day = day;
    row.known = known;
    const TimeInterval window{std::max(from, day), std::min(day + 86400, to)};
    for (const auto& [did, k] : kept) {
      const int64_t c = IntervalOverlapSeconds(window, k.measured);
      if (c > 0) {
        row.covered_s += c;
        ++row.devices_covered;
      }
      const int64_t d = IntervalOverlapSeconds(window, k.down);
      if (d > 0) {
        row.downtime += d;
        if (d > row.worst_downtime) {
          row.worst_downtime = d;
          row.worst = k.device->name;
        }
      }
    }
    out->push_back(std::move(row));
    if (day > INT64_MAX - 86400) break;
  }
  return 0;
}

namespace {

struct ClockRow {
  int64_t raised = 0, acked = 0, cleared = 0;
};

int ReadClockRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 3) return 0;
  static_cast<std::vector<ClockRow>*>(user)->push_back(
      ClockRow{CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1), CDBU::ColumnInt64(row, 2)});
  return 0;
}

int64_t UpperMedian(std::vector<int64_t>* delays) {
  if (delays->empty()) return 0;
  std::sort(delays->begin(), delays->end());
  return (*delays)[delays->size() / 2];
}

}  // namespace

int AlertClock(CDBU* db, AlertClockFigures* out, int64_t from, int64_t to) {
  if (!db || !out || to <= from) return -1;
  char sql[400];
  snprintf(sql, sizeof sql,
           "SELECT raised_at, COALESCE(acknowledged_at,0), COALESCE(cleared_at,0) FROM nrvn_s_alert WHERE raised_at "
           ">= %lld AND raised_at < %lld AND did NOT IN (SELECT did FROM nrvn_s_device                 WHERE "
           "COALESCE(guid,'') LIKE 'norvane-%%')",
           static_cast<long long>(from), static_cast<long long>(to));
  std::vector<ClockRow> rows;
  if (CDBU::SelectWithRetry(db, sql, -1, ReadClockRow, &rows, ClearVector<ClockRow>) < 0) return -1;
  *out = AlertClockFigures{};
  std::vector<int64_t> ack, clear;
  for (const ClockRow& r : rows) {
    ++out->raised;
    const bool acked = r.acked > r.raised;
    if (acked) {
      ++out->acked;
      ack.push_back(r.acked - r.raised);
      if (r.acked - r.raised <= 900) ++out->within15;
    }
    if (r.cleared > r.raised) {
      ++out->cleared;
      clear.push_back(r.cleared - r.raised);
      if (!acked) ++out->autoclear;
    }
  }
  out->median_ack = UpperMedian(&ack);
  out->median_clear = UpperMedian(&clear);
  return 0;
}
