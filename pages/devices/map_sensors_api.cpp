// The map panel's sensors answer and the saved map positions.
#include "pages/devices/map_sensors_api.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "alerts/labels/incident_sensor_label.h"
#include "collect/results/series_keys.h"
#include "discovery/places/probe_places.h"
#include "inventory/devices/ingest_store.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_status.h"
#include "pages/devices/map_page.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "pages/frame/row_readers.h"
#include "storage/dbu/dbu.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

struct MapSensorRow {
  int64_t dpid = 0;
  std::string name;
  std::string code;
  std::string unit;
  std::string last_value;
  std::string last_status;
  int64_t last_polled_at = 0;
  int64_t interval = 0;
  int64_t vantage_pbid = 0;
  int64_t primary_dpid = 0;
  int64_t series_dpid = 0;
};

struct MapAlert {
  int64_t aid = 0;
  std::string severity;
  std::string message;
  std::string state;
};

struct DeviceHead {
  std::string ip;
  std::string status;
  int64_t dtid = 0;
};

int ReadDeviceHead(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  auto* head = static_cast<DeviceHead*>(target);
  head->ip = CDBU::ColumnText(row, lengths, 0);
  head->status = CDBU::ColumnText(row, lengths, 1);
  head->dtid = CDBU::ColumnInt64(row, 2);
  return 0;
}

int ReadInt64Row(void* target, void* row, const unsigned long*, int columns) {
  if (columns >= 1) *static_cast<int64_t*>(target) = CDBU::ColumnInt64(row, 0);
  return 0;
}

int ReadMapSensorRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 10) return 0;
  MapSensorRow r;
  r.dpid = CDBU::ColumnInt64(row, 0);
  r.name = CDBU::ColumnText(row, lengths, 1);
  r.code = CDBU::ColumnText(row, lengths, 2);
  r.unit = CDBU::ColumnText(row, lengths, 3);
  r.last_value = CDBU::ColumnText(row, lengths, 4);
  r.last_status = CDBU::ColumnText(row, lengths, 5);
  r.last_polled_at = CDBU::ColumnInt64(row, 6);
  r.interval = CDBU::ColumnInt64(row, 7);
  r.vantage_pbid = CDBU::ColumnInt64(row, 8);
  r.primary_dpid = CDBU::ColumnInt64(row, 9);
  if (columns > 10) r.series_dpid = CDBU::ColumnInt64(row, 10);
  static_cast<std::vector<MapSensorRow>*>(target)->push_back(std::move(r));
  return 0;
}

int ReadMapAlertRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 12) return 0;
  auto* alert = static_cast<MapAlert*>(target);
  // The rows come newest first: the panel shows the newest open alert.
  if (alert->aid > 0) return 0;
  alert->aid = CDBU::ColumnInt64(row, 0);
  alert->severity = CDBU::ColumnText(row, lengths, 1);
  nv_incident_sensor_t sensor = IncidentSensorInit();
  ReadIncidentSensor(row, lengths, 4, &sensor);
  alert->message = PrefixWithLabel(IncidentSensorLabel(sensor), IncidentMessageText(CDBU::ColumnText(row, lengths, 2)));
  alert->state = CDBU::ColumnText(row, lengths, 3);
  return 0;
}

int ReadPositionRow(void* target, void* row, const unsigned long*, int columns) {
  if (columns < 3) return 0;
  auto* out = static_cast<std::string*>(target);
  char item[96];
  snprintf(item, sizeof item, "%s\"%lld\":[%d,%d]", out->size() > 1 ? "," : "",
           static_cast<long long>(CDBU::ColumnInt64(row, 0)), static_cast<int>(CDBU::ColumnInt64(row, 1)),
           static_cast<int>(CDBU::ColumnInt64(row, 2)));
  out->append(item);
  return 0;
}

void ResetPositions(void* target) { *static_cast<std::string*>(target) = "{"; }

void Select(CDBU* db, const std::string& sql, querypostrowcopyfunc fn, void* target, CDbReadOutcome* read) {
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), fn, target) < 0) read->Fail(db);
}

void Quoted(std::string* out, const char* name, std::string_view text) {
  out->append("\"").append(name).append("\":\"");
  JsonEscapeHtmlSafeAppend(out, text);
  out->push_back('"');
}

// The 32 bucket means of the last day, or empty when no bucket held a reading.
std::string TrendJson(CTsdbStoreSet* stores, int64_t did, const MapSensorRow& row, int64_t now) {
  if (!stores || row.code.empty() || did <= 0 || did > std::numeric_limits<uint32_t>::max()) return std::string();
  CTsdbDeviceStore* store = nullptr;
  try {
    store = stores->GetOrOpen(static_cast<uint32_t>(did));
  } catch (...) {
    return std::string();
  }
  if (!store) return std::string();
  const int64_t start = now - kMapTrendSpan;
  TsdbQueryResult result;
  try {
    store->Query(&result, start, now, {SensorSeriesKey(row.code, row.series_dpid, row.vantage_pbid, row.primary_dpid)});
  } catch (...) {
    return std::string();
  }
  if (result.timestamps.empty() || result.values.empty() || result.values[0].empty()) return std::string();
  double sum[kMapTrendBuckets] = {};
  int count[kMapTrendBuckets] = {};
  bool any = false;
  const auto& values = result.values[0];
  for (size_t i = 0; i < result.timestamps.size(); ++i) {
    const double v = i < values.size() ? values[i] : std::nan("");
    if (std::isnan(v)) continue;
    int64_t bucket = (result.timestamps[i] - start) * kMapTrendBuckets / kMapTrendSpan;
    bucket = std::max<int64_t>(0, std::min<int64_t>(kMapTrendBuckets - 1, bucket));
    sum[bucket] += v;
    ++count[bucket];
    any = true;
  }
  if (!any) return std::string();
  std::string out = "[";
  for (int b = 0; b < kMapTrendBuckets; ++b) {
    if (b) out += ',';
    if (!count[b]) {
      out += "null";
      continue;
    }
    const double mean = sum[b] / count[b];
    if (std::isnan(mean) || std::isinf(mean)) {
      out += "null";
      continue;
    }
    char text[64];
    snprintf(text, sizeof text, mean > -1e15 && mean < 1e15 ? "%.3f" : "%.4g", mean);
    out += text;
  }
  out += ']';
  return out;
}

}  // namespace

std::string MapDeviceSensorsJson(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t now, bool* unread) {
  if (unread) *unread = false;
  const std::string id = std::to_string(did);
  CDbReadOutcome read;
  DeviceHead head;
  std::string typeName;
  int64_t parent = 0;
  std::string parentName;
  std::vector<MapSensorRow> sensors;
  MapAlert alert;
  if (db) {
    Select(db,
           "SELECT COALESCE(primary_address,''), COALESCE(status,''), COALESCE(device_type_id,0) FROM nrvn_s_device "
           "WHERE did = " + id,
           ReadDeviceHead, &head, &read);
    if (head.dtid > 0) {
      Select(db,
             "SELECT COALESCE(NULLIF(dtdesc,''), dtname) FROM nrvn_s_device_type WHERE dtid = " +
                 std::to_string(head.dtid),
             ReadFirstColumnText, &typeName, &read);
    }
    Select(db, "SELECT parent_did FROM nrvn_s_dependency WHERE did = " + id, ReadInt64Row, &parent, &read);
    if (parent > 0) {
      Select(db,
             "SELECT COALESCE(NULLIF(display_name,''), primary_address, '') FROM nrvn_s_device WHERE did = " +
                 std::to_string(parent),
             ReadFirstColumnText, &parentName, &read);
    }
    Select(db,
           "SELECT dp.dpid, COALESCE(pd.pname,''), COALESCE(pd.code,''), COALESCE(pd.unit,''), "
           "COALESCE(dp.last_value,''), COALESCE(dp.last_status,''), COALESCE(dp.last_polled_at,0), CASE WHEN "
           "COALESCE(dp.poll_interval,0) > 0 THEN dp.poll_interval ELSE COALESCE(pd.default_poll_interval,0) END, "
           "COALESCE(dp.vantage_pbid,0), COALESCE(dp.primary_dpid,0), " +
               SensorSeriesDpidSql("dp") +
               " FROM nrvn_s_device_parameter dp JOIN "
               "nrvn_s_parameter_def pd ON pd.pid = dp.pid WHERE dp.did = " + id +
               " AND dp.enabled = 1 ORDER BY CASE WHEN COALESCE(dp.primary_dpid,0) > 0 THEN dp.primary_dpid ELSE "
               "dp.dpid END, dp.dpid",
           ReadMapSensorRow, &sensors, &read);
    bool copies = false;
    for (const auto& s : sensors) copies = copies || s.primary_dpid > 0;
    if (copies) {
      ProbeList probes;
      const bool listed = ReadProbeList(db, &probes) >= 0;
      for (auto& s : sensors) {
        if (s.primary_dpid <= 0) continue;
        s.name += " from ";
        if (IsServerPbid(s.vantage_pbid)) s.name += "this server";
        else if (!listed) s.name += "probe " + std::to_string(s.vantage_pbid);
        else s.name += ProbePlaceLabel(probes, s.vantage_pbid);
      }
    }
    Select(db,
           std::string("SELECT a.aid, COALESCE(a.severity,''), COALESCE(a.message,''), COALESCE(a.state,''), ") +
               IncidentSensorColumnsSql() + " FROM nrvn_s_alert a " + IncidentSensorJoinsSql() + " WHERE a.did = " +
               id + " AND a.state IN ('active','acknowledged') ORDER BY a.raised_at DESC",
           ReadMapAlertRow, &alert, &read);
  }
  // Never an empty panel for a device that could not be read.
  if (read.Failed()) {
    if (unread) *unread = true;
    return DbReadFailureJson(read.Failure());
  }
  ObserveState observe;
  (void)LoadObserveState(db, &observe, now);

  std::string out = "{\"ok\":true,\"now\":" + std::to_string(now) + ",\"observe\":" + ObserveStateJson(observe) + ",";
  Quoted(&out, "type", typeName);
  out += ',';
  Quoted(&out, "ip", head.ip);
  out += ',';
  Quoted(&out, "status", head.status);
  out += ',';
  Quoted(&out, "parent", parentName);
  out += ",\"alert\":";
  if (alert.aid > 0) {
    out += "{\"aid\":" + std::to_string(alert.aid) + ",";
    Quoted(&out, "severity", alert.severity);
    out += ',';
    // The badge word of every page, for the panel to show.
    Quoted(&out, "label", SeverityBadge(alert.severity).label);
    out += ',';
    Quoted(&out, "message", alert.message);
    out += ',';
    Quoted(&out, "state", alert.state);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"sensors\":[";
  for (size_t i = 0; i < sensors.size(); ++i) {
    const MapSensorRow& s = sensors[i];
    const int64_t interval = s.interval > 0 ? s.interval : 60;
    const bool stale = s.last_polled_at > 0 && now - s.last_polled_at > 3 * interval;
    if (i) out += ',';
    out += "{\"dpid\":" + std::to_string(s.dpid) + ",";
    Quoted(&out, "name", s.name);
    out += ',';
    Quoted(&out, "status", s.last_status);
    out += ',';
    Quoted(&out, "label", SeverityBadge(s.last_status).label);
    out += ',';
    Quoted(&out, "value", s.last_value);
    out += ',';
    Quoted(&out, "unit", s.unit);
    out += ',';
    // The value as every page shows it, by the one unit table.
    Quoted(&out, "value_text", s.last_value.empty() ? std::string() : FormatValueText(s.last_value, s.unit));
    out += ",\"last_polled\":" + std::to_string(s.last_polled_at) + ",\"interval_s\":" + std::to_string(interval) +
           ",\"stale\":" + (stale ? "1" : "0") + ",";
    Quoted(&out, "as_of", stale ? FormatHourMinute(s.last_polled_at) : std::string());
    const std::string trend = TrendJson(stores, did, s, now);
    if (!trend.empty()) out += ",\"series\":" + trend;
    out += '}';
  }
  out += "]}";
  return out;
}

int HandleMapDeviceSensors(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, int64_t now) {
  const char* text = request->QueryVar("did");
  const int64_t did = text ? ParseDecimalInt64(text) : 0;
  if (did <= 0)
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"did_required\",\"message\":\"No device was named: the request has no device id.\"}");
  bool unread = false;
  const std::string body = MapDeviceSensorsJson(db, stores, did, now, &unread);
  if (unread) return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 503, nullptr);
  return SendJsonString(request, body);
}

std::string MapPositionsJson(CDBU* db, bool* unread) {
  if (unread) *unread = false;
  std::string out = "{";
  if (db) {
    static constexpr char kSql[] = "SELECT did, pos_x, pos_y FROM nrvn_s_device_map_position";
    if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(strlen(kSql)), ReadPositionRow, &out,
                              ResetPositions) < 0) {
      if (unread) *unread = true;
      return DbReadFailureJson(db);
    }
  }
  out += '}';
  return out;
}

int HandleMapPositions(CWebRequest* request, CDBU* db) {
  bool unread = false;
  const std::string body = MapPositionsJson(db, &unread);
  if (unread) return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 503, nullptr);
  return SendJsonString(request, body);
}

int HandleMapPositionSave(CWebRequest* request, CDBU* db) {
  if (request->ReadForm() != 0 && request->Status() != 0) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  const int64_t x = ParseDecimalInt64(GetFormFieldString(request, "x"));
  const int64_t y = ParseDecimalInt64(GetFormFieldString(request, "y"));
  if (did <= 0)
    return SendJsonString(
        request,
        "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}");
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  };
  if (!db) return SendJsonString(request, DbWriteFailureJson("save_failed", db, "The position was not saved"));
  CIngestStoreCDBU store(db);
  if (store.SaveMapPosition(did, clamp32(x), clamp32(y)) != 0) {
    return SendJsonString(request, DbWriteFailureJson("save_failed", db, "The position was not saved"));
  }
  return SendJsonString(request, "{\"ok\":true}");
}
