// LoadDevicePageData: the device row, its roll-up status, monitoring probe,
// parent, children, last reported name, endpoints, places and flow status,
// then its enabled sensors with their availability roles and thresholds, as
// one group under the database's sequence lock.
#include "pages/device/data/device_page_data.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "collect/results/series_keys.h"
#include "collect/settings/flat_json.h"
#include "discovery/places/discovered_endpoints.h"
#include "flows/attribution/device_flow_states.h"
#include "inventory/devices/device_text_rules.h"
#include "inventory/provisioning/availability_sources.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_status.h"
#include "pages/frame/row_readers.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "web/server/request_timing.h"

namespace {

// The device row, with the monitoring probe id kept aside (64-bit).
struct DeviceRowTarget {
  DevicePageModel* model;
  int64_t probe_id;
};

int ReadDevicePageDeviceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 15) return 0;
  auto* t = static_cast<DeviceRowTarget*>(user);
  DevicePageModel* m = t->model;
  m->display_name = CDBU::ColumnText(row, lengths, 0);
  m->primary_address = CDBU::ColumnText(row, lengths, 1);
  m->vendor = CDBU::ColumnText(row, lengths, 2);
  m->model = CDBU::ColumnText(row, lengths, 3);
  m->status = CDBU::ColumnText(row, lengths, 4);
  m->node_kind = CDBU::ColumnText(row, lengths, 5);
  m->firmware_version = CDBU::ColumnText(row, lengths, 6);
  m->serial_number = CDBU::ColumnText(row, lengths, 7);
  m->os_name = CDBU::ColumnText(row, lengths, 8);
  t->probe_id = CDBU::ColumnInt64(row, 9);
  m->parent_device_id = CDBU::ColumnInt64(row, 10);
  m->last_seen_at = CDBU::ColumnInt64(row, 11);
  m->first_discovered_at = CDBU::ColumnInt64(row, 12);
  m->is_monitored = static_cast<int32_t>(CDBU::ColumnInt64(row, 13));
  m->guid = CDBU::ColumnText(row, lengths, 14);
  if (columns > 15) m->type_name = CDBU::ColumnText(row, lengths, 15);
  if (columns > 16) m->is_custom = CDBU::ColumnInt64(row, 16) != 0;
  m->found = true;
  return 0;
}

int ReadDevicePageSensorRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 15) return 0;
  DevicePageSensor s;
  s.code = CDBU::ColumnText(row, lengths, 0);
  s.name = CDBU::ColumnText(row, lengths, 1);
  s.unit = CDBU::ColumnText(row, lengths, 2);
  s.method = CDBU::ColumnText(row, lengths, 3);
  s.oid = CDBU::ColumnText(row, lengths, 4);
  s.is_walk = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
  s.last_value = CDBU::ColumnText(row, lengths, 6);
  s.last_status = CDBU::ColumnText(row, lengths, 7);
  s.last_polled_at = CDBU::ColumnInt64(row, 8);
  s.pid = CDBU::ColumnInt64(row, 9);
  s.dpid = CDBU::ColumnInt64(row, 10);
  s.avail_role = CDBU::ColumnText(row, lengths, 11);
  const int64_t own = CDBU::ColumnInt64(row, 12);
  const int64_t byType = CDBU::ColumnInt64(row, 13);
  s.interval_s = own > 0 ? own : byType > 0 ? byType : 0;
  s.created_at = CDBU::ColumnInt64(row, 14);
  if (columns > 15) s.override_config = CDBU::ColumnText(row, lengths, 15);
  if (columns > 17) {
    s.category = CDBU::ColumnText(row, lengths, 16);
    s.subcategory = CDBU::ColumnText(row, lengths, 17);
  }
  if (columns > 18) s.primary_dpid = CDBU::ColumnInt64(row, 18);
  if (columns >= 20) s.vantage_pbid = CDBU::ColumnInt64(row, 19);
  s.series_key = SensorSeriesKey(s.code, columns >= 21 ? CDBU::ColumnInt64(row, 20) : 0, s.vantage_pbid,
                                 s.primary_dpid);
  static_cast<std::vector<DevicePageSensor>*>(user)->push_back(std::move(s));
  return 0;
}

int CollectThresholdRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  ThresholdRow r;
  r.id = CDBU::ColumnInt64(row, 0);
  r.severity = CDBU::ColumnText(row, lengths, 1);
  r.op = CDBU::ColumnText(row, lengths, 2);
  r.value = CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<ThresholdRow>*>(user)->push_back(std::move(r));
  return 0;
}

// The newest endpoint row only.
int ReadSysNameEndpointRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* target = static_cast<std::pair<bool, DiscoveredEndpointRow>*>(user);
  if (columns < 2 || target->first) return 0;
  target->first = true;
  target->second.raw_identifiers = CDBU::ColumnText(row, lengths, 0);
  target->second.discovered_at = CDBU::ColumnInt64(row, 1);
  return 0;
}

// The leading decimal number of a stored threshold value, 0 when none.
double LeadingNumber(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double v = strtod(start, &end);
  return end == start ? 0.0 : v;
}

void ApplyThreshold(const ThresholdRow& row, DevicePageSensor* s) {
  const double value = LeadingNumber(row.value);
  if (row.op == "~") {
    if (row.severity == "warning") {
      s->unusual_warn_set = true;
      s->unusual_warn_value = value;
    } else if (row.severity == "critical") {
      s->unusual_crit_set = true;
      s->unusual_crit_value = value;
    }
    return;
  }
  if (row.severity != "warning" && row.severity != "critical") return;
  s->threshold_operator = row.op;
  if (row.severity == "warning") {
    s->warn_set = true;
    s->warn_value = value;
  } else {
    s->crit_set = true;
    s->crit_value = value;
  }
}

void LoadThresholds(CDBU* db, int64_t did, std::vector<DevicePageSensor>* sensors) {
  char sql[600];
  std::vector<ThresholdRow> defaults;
  snprintf(sql, sizeof sql,
           "SELECT ptd.pid, ptd.severity, ptd.operato, ptd.tvalue FROM nrvn_s_param_threshold_default ptd JOIN "
           "nrvn_s_device_parameter dp ON dp.pid=ptd.pid WHERE dp.did=%lld AND dp.enabled=1",
           static_cast<long long>(did));
  if (db->Select(sql, -1, CollectThresholdRow, &defaults) < 0) defaults.clear();
  // One row per sensor of the type joins the statement: apply each once.
  for (const ThresholdRow& row : defaults)
    for (DevicePageSensor& s : *sensors)
      if (s.pid == row.id) ApplyThreshold(row, &s);

  std::vector<ThresholdRow> own;
  snprintf(sql, sizeof sql,
           "SELECT t.dpid, t.severity, t.operato, t.tvalue FROM nrvn_s_threshold t JOIN nrvn_s_device_parameter dp "
           "ON dp.dpid=t.dpid WHERE dp.did=%lld AND dp.enabled=1 AND t.enabled=1",
           static_cast<long long>(did));
  if (db->Select(sql, -1, CollectThresholdRow, &own) < 0) return;
  std::set<int64_t> withOwn;
  for (const ThresholdRow& row : own) withOwn.insert(row.id);
  for (DevicePageSensor& s : *sensors) {
    if (!withOwn.count(s.dpid)) continue;
    s.has_own_thresholds = true;
    s.warn_set = s.crit_set = s.unusual_warn_set = s.unusual_crit_set = false;
  }
  for (const ThresholdRow& row : own)
    for (DevicePageSensor& s : *sensors)
      if (s.dpid == row.id) ApplyThreshold(row, &s);
}

void LoadEndpointsAndPlaces(CDBU* db, DevicePageModel* m, int64_t now) {
  std::vector<DiscoveredEndpointRow> endpoints;
  if (ReadDeviceEndpoints(db, &endpoints, m->did) >= 0) {
    m->discovery_methods = EndpointMethodsFromIdentifiers(endpoints);
    SeenByFromEndpoints(&m->seen_by, endpoints);
    m->probes_loaded = ReadProbeList(db, &m->probes) >= 0;
  }
  if (m->probe_name.empty() && !IsServerPbid(m->monitored_by_probe_id)) {
    m->probe_name = m->probes_loaded ? ProbePlaceLabel(m->probes, m->monitored_by_probe_id)
                                     : "probe " + std::to_string(m->monitored_by_probe_id);
  }
  if (m->probes_loaded) {
    DeviceReach reach;
    m->vantage_loaded = ReadVantageReach(endpoints, db, m->did, now, m->probes, &reach) >= 0;
    if (m->vantage_loaded) m->vantage_rows = std::move(reach.rows);
  }
}

}  // namespace

int LoadDevicePageData(CDBU* db, DevicePageModel* model, int64_t did) {
  if (!db || !model) return -1;
  CDBUSequenceHold hold(db);
  DevicePageModel& m = *model;
  m.did = did;
  m.found = false;
  m.sensors.clear();

  char sql[2048];
  int n = snprintf(sql, sizeof sql,
                   "SELECT display_name, primary_address, vendor, model, status, COALESCE(node_kind,''), "
                   "COALESCE(firmware_version,''), COALESCE(serial_number,''), COALESCE(os_name,''), "
                   "COALESCE(monitored_by_probe_id,0), COALESCE(parent_device_id,0), COALESCE(last_seen_at,0), "
                   "COALESCE(first_discovered_at,0), COALESCE(is_monitored,0), COALESCE(guid,''), "
                   "COALESCE((SELECT COALESCE(NULLIF(t.dtdesc,''), t.dtname) FROM nrvn_s_device_type t WHERE t.dtid = "
                   "nrvn_s_device.device_type_id),''), COALESCE(is_custom,0) "
                   "FROM nrvn_s_device WHERE did=%lld",
                   static_cast<long long>(did));
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return -1;
  DeviceRowTarget device{&m, 0};
  if (db->Select(sql, -1, ReadDevicePageDeviceRow, &device) < 0) return -1;
  if (!m.found) return 0;

  const int64_t now = UnixTimeNow();
  ObserveState observe;
  LoadObserveState(db, &observe, now);
  m.observing = observe.observing;
  m.observe_since = observe.since;
  m.blind = observe.blind;
  m.tick_seconds = observe.tick;
  m.never_beat = observe.last_beat <= 0 ? 1 : 0;

  if (m.is_monitored != 0) {
    DeviceStatusRow status;
    if (LoadDeviceStatus(db, &status, did) == 1 && !status.status.empty()) {
      m.status = status.status;
      m.observed_at = status.observed_at;
      m.status_stale = DeviceStatusIsStale(status, m.tick_seconds, now) ? 1 : 0;
    }
  }

  // The probe id stays 64-bit: ids are.
  m.monitored_by_probe_id = device.probe_id;
  if (m.monitored_by_probe_id > 0) {
    snprintf(sql, 160, "SELECT COALESCE(pbname,'') FROM nrvn_s_probe WHERE pbid=%lld",
             static_cast<long long>(m.monitored_by_probe_id));
    db->Select(sql, -1, ReadFirstColumnText, &m.probe_name);
  }
  if (m.parent_device_id > 0) {
    snprintf(sql, 192, "SELECT COALESCE(display_name, primary_address, '') FROM nrvn_s_device WHERE did=%lld",
             static_cast<long long>(m.parent_device_id));
    db->Select(sql, -1, ReadFirstColumnText, &m.parent_name);
  }
  snprintf(sql, 160, "SELECT COUNT(*) FROM nrvn_s_device WHERE parent_device_id=%lld", static_cast<long long>(did));
  int64_t children = 0;
  db->Select(sql, -1, ReadInt64Column, &children);
  m.child_count = static_cast<int32_t>(children);

  const std::string named = "SELECT " + CDBU::TopClause(db, 1) +
                            "COALESCE(raw_identifiers,''), COALESCE(discovered_at,0) FROM "
                            "nrvn_s_discovered_endpoint WHERE resolved_device_id=" + std::to_string(did) +
                            " AND raw_identifiers LIKE '%\"sys!_name\":\"%' ESCAPE '!' ORDER BY discovered_at DESC" +
                            CDBU::LimitClause(db, 1);
  std::pair<bool, DiscoveredEndpointRow> newest{false, {}};
  if (db->Select(named.c_str(), static_cast<int32_t>(named.size()), ReadSysNameEndpointRow, &newest) >= 0 &&
      newest.first) {
    m.sys_name = CollapseWhitespace(JsonFieldGet(newest.second.raw_identifiers, "sys_name", ""));
    m.sys_name_seen_at = newest.second.discovered_at;
  }

  LoadEndpointsAndPlaces(db, &m, now);
  if (m.node_kind != "group") m.flow_status_loaded = CollectOneDeviceFlowState(&m.flow_status, db, did, now) >= 0;

  n = snprintf(sql, sizeof sql,
               "SELECT pd.code, pd.pname, pd.unit, cm.code, COALESCE(ps.oid,''), COALESCE(ps.is_walk,0), "
               "COALESCE(dp.last_value,''), COALESCE(dp.last_status,''), COALESCE(dp.last_polled_at,0), pd.pid, "
               "dp.dpid, COALESCE(dp.avail_role,''), COALESCE(dp.poll_interval,0), "
               "COALESCE(pd.default_poll_interval,0), COALESCE(dp.created_at,0), "
               "COALESCE(dp.collection_config_override,''), COALESCE(pd.category,''), COALESCE(pd.subcategory,''), "
               "COALESCE(dp.primary_dpid,0), COALESCE(dp.vantage_pbid,0), %s FROM nrvn_s_device_parameter dp JOIN "
               "nrvn_s_parameter_def pd ON pd.pid=dp.pid JOIN nrvn_s_collection_method cm ON cm.mid=pd.mid LEFT JOIN "
               "nrvn_s_parameter_snmp ps ON ps.pid=dp.pid WHERE dp.did=%lld AND dp.enabled=1 ORDER BY pd.code, CASE "
               "WHEN COALESCE(dp.primary_dpid,0) > 0 THEN dp.primary_dpid ELSE dp.dpid END, CASE WHEN "
               "COALESCE(dp.primary_dpid,0) > 0 THEN 1 ELSE 0 END, dp.dpid",
               SensorSeriesDpidSql("dp").c_str(), static_cast<long long>(did));
  // A copy follows the sensor it copies also when its id is the lower one.
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return -1;
  if (db->Select(sql, -1, ReadDevicePageSensorRow, &m.sensors) < 0) return -1;

  if (m.is_monitored != 0 && !m.sensors.empty()) {
    std::vector<SensorCandidate> sources;
    if (ListAvailabilitySources(&sources, db, did, false, nullptr, nullptr) >= 0) {
      for (const SensorCandidate& c : sources)
        for (DevicePageSensor& s : m.sensors)
          if (s.pid == c.pid) {
            s.is_avail_source = 1;
            s.avail_source_note = c.note;
          }
    }
  }
  LoadThresholds(db, did, &m.sensors);
  return 0;
}
