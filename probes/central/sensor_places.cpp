#include "probes/central/sensor_places.h"

#include <string>
#include <utility>

#include "discovery/places/probe_places.h"
#include "discovery/reach/vantage_view.h"
#include "service/not_built.h"
#include "storage/dbu/dbu.h"

namespace {

struct SensorVantageFields {
  bool found = false;
  int64_t primary = 0;
  int64_t pbid = 0;
};

int ReadVantageRow(void* user, void* row, const unsigned long*, int columns) {
  auto* out = static_cast<SensorVantageFields*>(user);
  if (out->found || columns < 3) return 0;
  out->found = true;
  out->primary = CDBU::ColumnInt64(row, 1);
  out->pbid = CDBU::ColumnInt64(row, 2);
  return 0;
}

}  // namespace

int ReadSensorVantageRow(CDBU* db, int64_t dpid, int64_t* primaryDpid, int64_t* vantagePbid) {
  if (primaryDpid) *primaryDpid = 0;
  if (vantagePbid) *vantagePbid = 0;
  if (!db) return -1;
  if (dpid <= 0) return 0;
  const std::string sql =
      "SELECT did, COALESCE(primary_dpid,0), COALESCE(vantage_pbid,0) FROM nrvn_s_device_parameter WHERE dpid = " +
      std::to_string(dpid);
  SensorVantageFields row;
  if (db->Select(sql.c_str(), -1, ReadVantageRow, &row) < 0) return -1;
  if (!row.found) return 0;
  if (primaryDpid) *primaryDpid = row.primary;
  if (vantagePbid) *vantagePbid = row.pbid;
  return 1;
}

int ListAddedVantages(CDBU* db, std::vector<int64_t>* dpids, int64_t dpid) {
  if (dpids) dpids->clear();
  if (dpid <= 0) return 1;
  if (!db || !dpids) return -1;
  const std::string sql =
      "SELECT dpid FROM nrvn_s_device_parameter WHERE primary_dpid = " + std::to_string(dpid) + " ORDER BY dpid";
  return CDBU::SelectInt64List(db, sql, dpids) < 0 ? -1 : 1;
}

namespace {

struct PlacesRow {
  bool found = false;
  SensorPlaces* out = nullptr;
  int64_t primary = 0;
  int64_t vantage = 0;
  int64_t monitoredBy = 0;
};

int ReadPlacesRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<PlacesRow*>(user);
  if (r->found || columns < 9) return 0;
  r->found = true;
  r->out->dpid = CDBU::ColumnInt64(row, 0);
  r->out->did = CDBU::ColumnInt64(row, 1);
  r->primary = CDBU::ColumnInt64(row, 2);
  r->vantage = CDBU::ColumnInt64(row, 3);
  r->monitoredBy = CDBU::ColumnInt64(row, 4);
  r->out->code = CDBU::ColumnText(row, lengths, 5);
  r->out->method = CDBU::ColumnText(row, lengths, 6);
  r->out->guid = CDBU::ColumnText(row, lengths, 7);
  r->out->node_kind = CDBU::ColumnText(row, lengths, 8);
  return 0;
}

struct VantagesRows {
  std::vector<std::pair<int64_t, int64_t>> rows;
};

int ReadVantagesRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  static_cast<VantagesRows*>(user)->rows.emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1));
  return 0;
}

int ReadPlacesOf(CDBU* db, SensorPlaces* out, int64_t dpid, PlacesRow* row) {
  *out = SensorPlaces();
  *row = PlacesRow();
  row->out = out;
  const std::string sql =
      "SELECT dp.dpid, dp.did, COALESCE(dp.primary_dpid,0), COALESCE(dp.vantage_pbid,0), "
      "COALESCE(d.monitored_by_probe_id,0), COALESCE(pd.code,''), COALESCE(cm.code,''), COALESCE(d.guid,''), "
      "COALESCE(d.node_kind,'') FROM nrvn_s_device_parameter dp LEFT JOIN nrvn_s_device d ON d.did=dp.did LEFT JOIN "
      "nrvn_s_parameter_def pd ON pd.pid=dp.pid LEFT JOIN nrvn_s_collection_method cm ON cm.mid=pd.mid WHERE dp.dpid=" +
      std::to_string(dpid);
  if (db->Select(sql.c_str(), -1, ReadPlacesRow, row) < 0) return -1;
  return row->found ? 1 : 0;
}

// The place id of a device's own polling: 1 for this server.
int64_t OwnPlace(int64_t monitoredBy) { return monitoredBy > 1 ? monitoredBy : 1; }

void AppendJsonText(std::string* json, const char* key, const std::string& value, bool first = false) {
  if (!first) *json += ',';
  *json += '"';
  *json += key;
  *json += "\":\"";
  *json += JsonEscapeHtmlSafe(value);
  *json += '"';
}

}  // namespace

int LoadSensorPlaces(CDBU* db, SensorPlaces* out, int64_t dpid) {
  if (!db || !out) return -1;
  if (dpid <= 0) return 0;
  PlacesRow row;
  int rc = ReadPlacesOf(db, out, dpid, &row);
  if (rc != 1) return rc;
  if (row.primary > 0) {
    // An added vantage: its primary's places are the sensor's places.
    rc = ReadPlacesOf(db, out, row.primary, &row);
    if (rc != 1) return rc;
  }
  ProbeList probes;
  if (ReadProbeList(db, &probes) < 0) return -1;
  const int64_t own = OwnPlace(row.monitoredBy);
  out->places.push_back(SensorPlace{out->dpid, own, ProbePlaceLabel(probes, own), true});
  VantagesRows vantages;
  const std::string sql = "SELECT dpid, COALESCE(vantage_pbid,0) FROM nrvn_s_device_parameter WHERE primary_dpid = " +
                          std::to_string(out->dpid) + " ORDER BY dpid";
  if (db->Select(sql.c_str(), -1, ReadVantagesRow, &vantages) < 0) return -1;
  for (const auto& v : vantages.rows) {
    out->places.push_back(SensorPlace{v.first, v.second, ProbePlaceLabel(probes, v.second), false});
  }
  return 1;
}

int SensorPlaceOptions(CDBU* db, const SensorPlaces& places, int64_t, std::vector<PlaceOption>* options,
                       std::string* refusal) {
  if (!db || !options) return -1;
  options->clear();
  if (refusal) refusal->clear();
  LogNotBuiltOnce("probes", "remote polling places");
  PlaceOption server;
  server.pbid = 1;
  server.name = "this server";
  server.kind = "server";
  bool polls = false;
  for (const SensorPlace& p : places.places) polls = polls || p.pbid <= 1;
  server.offered = !polls;
  if (polls) {
    server.why = "place";
    server.reason = "this server already monitors this sensor";
  }
  server.line = polls ? "This server polls this sensor." : "This server can poll this sensor.";
  options->push_back(server);
  return 1;
}

std::string SensorVantageJson(const SensorPlaces& places, const std::vector<PlaceOption>& options,
                              const std::string& refusal, const std::string& note) {
  std::string json = "{\"ok\":true,\"dpid\":" + std::to_string(places.dpid) + ",\"did\":" + std::to_string(places.did);
  AppendJsonText(&json, "code", places.code);
  AppendJsonText(&json, "method", places.method);
  json += ",\"cap\":" + std::to_string(kSensorPlaceCap) + ",\"used\":" + std::to_string(places.places.size()) +
          ",\"places\":[";
  for (size_t i = 0; i < places.places.size(); ++i) {
    const SensorPlace& p = places.places[i];
    if (i) json += ',';
    json += "{\"dpid\":" + std::to_string(p.dpid) + ",\"pbid\":" + std::to_string(p.pbid);
    AppendJsonText(&json, "name", p.name);
    json += std::string(",\"primary\":") + (p.primary ? "true" : "false") + "}";
  }
  json += "],\"candidates\":[";
  for (size_t i = 0; i < options.size(); ++i) {
    const PlaceOption& o = options[i];
    if (i) json += ',';
    json += "{\"pbid\":" + std::to_string(o.pbid);
    AppendJsonText(&json, "name", o.name);
    AppendJsonText(&json, "kind", o.kind);
    json += std::string(",\"offered\":") + (o.offered ? "true" : "false");
    AppendJsonText(&json, "why", o.why);
    AppendJsonText(&json, "reason", o.reason);
    AppendJsonText(&json, "mark", o.mark);
    AppendJsonText(&json, "verdict", o.verdict);
    AppendJsonText(&json, "line", o.line);
    json += '}';
  }
  json += ']';
  if (!refusal.empty()) AppendJsonText(&json, "refused", refusal);
  AppendJsonText(&json, "seats", note);
  json += '}';
  return json;
}

int AddSensorPlace(CDBU* db, PlaceChangeOutcome* outcome, int64_t dpid, int64_t pbid, int64_t now) {
  if (!db || !outcome) return -3;
  *outcome = PlaceChangeOutcome();
  SensorPlaces places;
  const int rc = LoadSensorPlaces(db, &places, dpid);
  if (rc == 0) return -2;
  if (rc != 1) return -3;
  outcome->places = static_cast<int32_t>(places.places.size());
  for (const SensorPlace& p : places.places) {
    if (p.pbid == pbid || (pbid <= 1 && p.pbid <= 1)) {
      outcome->why = "place";
      outcome->message = p.name + " already monitors this sensor";
      return -5;
    }
  }
  if (outcome->places >= kSensorPlaceCap) {
    outcome->why = "cap";
    return -4;
  }
  std::vector<PlaceOption> options;
  if (SensorPlaceOptions(db, places, now, &options, nullptr) != 1) return -3;
  for (const PlaceOption& o : options) {
    if (o.pbid == pbid && !o.offered) {
      outcome->why = o.why;
      outcome->message = o.reason;
      return -5;
    }
  }
  // No remote probe is a place yet, and this server polls the device.
  outcome->why = "unknown";
  outcome->message = "Probe " + std::to_string(pbid) + " is not a place this sensor can be monitored from";
  return -5;
}

int ListAddedVantagesAt(CDBU* db, std::vector<int64_t>* dpids, int64_t did, int64_t pbid) {
  if (dpids) dpids->clear();
  if (did <= 0 || pbid <= 0) return 1;
  if (!db || !dpids) return -1;
  const std::string sql = "SELECT dpid FROM nrvn_s_device_parameter WHERE did = " + std::to_string(did) +
                          " AND COALESCE(primary_dpid,0) <> 0 AND vantage_pbid = " + std::to_string(pbid) +
                          " ORDER BY dpid";
  return CDBU::SelectInt64List(db, sql, dpids) < 0 ? -1 : 1;
}
