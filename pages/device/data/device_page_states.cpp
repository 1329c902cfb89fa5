// LoadDevicePageStates: the chart range, the device's group, its newest open
// incident and each sensor's latest error incident, the service's coverage
// of the last 30 days with the device's downtime, outages and the cause of
// an outage open since observation began, then the sensor series.
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "alerts/incidents/incident_store.h"
#include "history/coverage/on_off_timeline.h"
#include "history/coverage/watch_coverage_cache.h"
#include "inventory/status/device_status.h"
#include "pages/device/data/device_page_data.h"
#include "pages/device/data/device_page_series.h"
#include "reports/helpers/inventory/device_group_names.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace {

constexpr int64_t kCoverageS = 2592000;

int CollectDeviceAlertRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  DeviceAlertRow a;
  a.dpid = CDBU::ColumnInt64(row, 0);
  a.raised_at = CDBU::ColumnInt64(row, 1);
  a.cleared_at = CDBU::ColumnInt64(row, 2);
  a.severity = CDBU::ColumnText(row, lengths, 3);
  a.message = CDBU::ColumnText(row, lengths, 4);
  static_cast<std::vector<DeviceAlertRow>*>(user)->push_back(std::move(a));
  return 0;
}

// The open incident the page names: its id, its severity and whether it is
// the device-down incident.
struct OpenIncident {
  int64_t aid = 0;
  std::string severity;
  bool deviceDown = false;
  bool acknowledged = false;
};

int CollectOpenIncident(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* o = static_cast<OpenIncident*>(user);
  if (columns < 4 || o->aid > 0) return 0;
  o->aid = CDBU::ColumnInt64(row, 0);
  o->severity = CDBU::ColumnText(row, lengths, 1);
  o->deviceDown = CDBU::ColumnInt64(row, 2) != 0;
  o->acknowledged = CDBU::ColumnText(row, lengths, 3) == "acknowledged";
  return 0;
}

void ResetOpenIncident(void* user) { *static_cast<OpenIncident*>(user) = OpenIncident(); }

void LoadSensorErrors(CDBU* db, int64_t windowStart, DevicePageModel* m) {
  for (DevicePageSensor& s : m->sensors) {
    s.error_raised_at = s.error_cleared_at = 0;
    s.error_severity.clear();
    s.error_text.clear();
  }
  const std::string did = std::to_string(m->did);
  const std::string from = std::to_string(windowStart);
  const std::string sql =
      "SELECT a.dpid, a.raised_at, COALESCE(a.cleared_at,0), COALESCE(a.severity,''), COALESCE(a.message,'') FROM "
      "nrvn_s_alert a WHERE a.did=" + did + " AND a.aid IN (SELECT MAX(b.aid) FROM nrvn_s_alert b WHERE b.did=" + did +
      " AND b.dpid > 0 AND (b.raised_at >= " + from + " OR b.state IN ('active','acknowledged','suppressed') OR "
      "COALESCE(b.cleared_at,0) >= " + from + ") AND b.message LIKE 'error: %' GROUP BY b.dpid)";
  std::vector<DeviceAlertRow> rows;
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), CollectDeviceAlertRow, &rows) < 0) return;
  for (const DeviceAlertRow& a : rows) {
    const std::string text = ErrorTextAfterPrefix(a.message);
    if (text.empty()) continue;
    for (DevicePageSensor& s : m->sensors) {
      if (s.dpid != a.dpid) continue;
      s.error_raised_at = a.raised_at;
      s.error_cleared_at = a.cleared_at;
      s.error_severity = a.severity;
      s.error_text = text;
    }
  }
}

// The down intervals of the device inside the observed span; false when its
// availability history could not be read.
bool DownIntervals(CDBU* db, CEventStore* events, const DevicePageModel& m, const TimeIntervalList& observed,
                   TimeIntervalList* down) {
  int prior = -1;
  std::vector<EventTimelineRow> rows;
  if (events->EventTimeline(m.did, m.primary_address, observed.front().from, &prior, &rows) != 0) return false;
  std::vector<OnOffTransition> transitions;
  transitions.reserve(rows.size());
  for (const EventTimelineRow& r : rows) transitions.push_back(OnOffTransition{r.ts_unix, uint8_t(r.down ? 1 : 0)});
  int32_t initial = prior;
  if (initial < 0) {
    if (!transitions.empty())
      initial = transitions.front().state ? 0 : 1;
    else
      initial = DeviceAvailabilityDown(db, m.did) > 0 ? 1 : 0;
  }
  TimelineOnIntervals(initial, transitions, observed.front().from, observed.back().to, down);
  return true;
}

int32_t OutageCause(const DevicePageModel& m, int64_t now, int64_t cutoff) {
  const int64_t f = m.first_data_at;
  const int64_t w = now - kCoverageS;
  int64_t latest = std::max(f, w);
  if (cutoff > 0) latest = std::max(latest, cutoff);
  if (m.first_observed_from > latest) return 4;
  if (f > w && f >= cutoff) return 3;
  if (cutoff > w) return 2;
  return 1;
}

void LoadCoverage(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t now, int64_t cutoff,
                  DevicePageModel* m) {
  m->downtime_seconds = m->mean_outage_seconds = 0;
  m->outage_count = m->ongoing_outage_count = 0;
  m->outages.clear();
  m->unobserved_intervals.clear();
  m->availability_known = false;
  m->current_outage_from = 0;
  m->down_since_observation_start = 0;
  m->outage_cause = 0;

  WatchCoverage coverage;
  GetWatchCoverage(db, stores, events, now, &coverage);
  m->first_data_at = FirstDataTime(coverage, m->did);
  TimeIntervalList observed;
  m->observed_seconds = coverage.ObservedSeconds(m->first_data_at, now - kCoverageS, now, now, cutoff, &observed);
  m->first_observed_from = m->observed_seconds > 0 && !observed.empty() ? observed.front().from : 0;
  for (size_t i = 1; i < observed.size(); ++i)
    if (observed[i].from > observed[i - 1].to) m->unobserved_intervals.push_back({observed[i - 1].to, observed[i].from});
  if (!observed.empty() && observed.back().to < now) m->unobserved_intervals.push_back({observed.back().to, now});

  if (m->observed_seconds <= 0 || !events || m->did <= 0 || observed.empty() ||
      observed.back().to <= observed.front().from)
    return;
  TimeIntervalList down;
  if (!DownIntervals(db, events, *m, observed, &down)) return;
  m->availability_known = true;
  const int64_t windowStart = now - m->range_seconds;
  int64_t downtime = 0, closedTotal = 0, closedCount = 0;
  for (const TimeInterval& d : down) {
    const int64_t seen = IntervalOverlapSeconds(d, observed);
    if (seen <= 0) continue;
    ++m->outage_count;
    downtime += seen;
    if (d.to < now) {
      closedTotal += seen;
      ++closedCount;
    } else {
      ++m->ongoing_outage_count;
      m->current_outage_from = d.from;
      if (d.from > m->first_observed_from) {
        m->down_since_observation_start = 0;
      } else {
        m->down_since_observation_start = 1;
        m->outage_cause = OutageCause(*m, now, cutoff);
      }
    }
    TimeIntervalList pieces;
    ClipIntervals(d, observed, &pieces);
    for (const TimeInterval& p : pieces)
      if (p.to > windowStart) m->outages.push_back({std::max(p.from, windowStart), p.to});
  }
  m->downtime_seconds = std::min(downtime, m->observed_seconds);
  m->mean_outage_seconds = closedCount > 0 ? closedTotal / closedCount : 0;
}

}  // namespace

int LoadDevicePageStates(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t now, const std::string& range,
                         DevicePageModel* model, int64_t retentionCutoff) {
  if (!db || !model) return -1;
  DevicePageModel& m = *model;
  if (range == "7d") {
    m.range_text = "7d";
    m.range_seconds = 604800;
  } else if (range == "30d") {
    m.range_text = "30d";
    m.range_seconds = 2592000;
  } else {
    m.range_text = "24h";
    m.range_seconds = 86400;
  }
  const int64_t windowStart = now - m.range_seconds;
  m.last_response_at = 0;

  std::map<int64_t, std::string> groups;
  if (LoadDeviceGroupNames(db, &groups) == 0) {
    const auto it = groups.find(m.did);
    if (it != groups.end()) m.group_name = it->second;
  }
  m.open_alert_id = 0;
  m.open_alert_acknowledged = false;
  m.down_alert_severity.clear();
  // The device-down incident (no sensor of its own) before any sensor's:
  // it is the one the banner and its button speak of while the device is down.
  // Then one still to acknowledge before one acknowledged.
  const std::string open =
      "SELECT " + CDBU::TopClause(db, 1) +
      "aid, severity, CASE WHEN dpid = 0 AND triggered_value = 'norvane:device.down' THEN 1 ELSE 0 END, state FROM "
      "nrvn_s_alert WHERE did=" +
      std::to_string(m.did) +
      " AND state IN ('active','acknowledged') AND COALESCE(archived,0) = 0 ORDER BY CASE WHEN "
      "dpid = 0 AND triggered_value = 'norvane:device.down' THEN 0 ELSE 1 END, CASE WHEN state = 'active' THEN 0 "
      "ELSE 1 END, aid DESC" +
      CDBU::LimitClause(db, 1);
  OpenIncident incident;
  if (CDBU::SelectWithRetry(db, open.c_str(), static_cast<int32_t>(open.size()), CollectOpenIncident, &incident,
                            ResetOpenIncident) >= 0 &&
      incident.aid > 0) {
    m.open_alert_id = incident.aid;
    m.open_alert_acknowledged = incident.acknowledged;
    if (incident.deviceDown) m.down_alert_severity = incident.severity;
  }
  LoadSensorErrors(db, windowStart, &m);
  LoadCoverage(db, stores, events, now, retentionCutoff, &m);
  if (stores && m.did > 0 && m.did <= std::numeric_limits<uint32_t>::max())
    LoadDevicePageSeries(stores->GetOrOpen(static_cast<uint32_t>(m.did)), now, &m);
  return 0;
}
