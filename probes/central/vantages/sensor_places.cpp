#include "probes/central/vantages/sensor_places.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "discovery/places/probe_places.h"
#include "poll/reach/vantage_view.h"
#include "probes/central/routing/probe_routing.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

constexpr const char* kDefaultProbeMethods[] = {"snmp", "icmp", "tcp",     "sql",  "ssh", "http",
                                                "journey", "ipmi", "dns", "ntp", "wmi"};

// Additions check the cap and the places taken, then write: one at a time.
std::mutex g_placeChange;

struct RowRead {
  bool found = false;
  SensorPlaceRow* out = nullptr;
};

int ReadPlaceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<RowRead*>(user);
  if (r->found || columns < 15) return 0;
  r->found = true;
  SensorPlaceRow& o = *r->out;
  o.dpid = CDBU::ColumnInt64(row, 0);
  o.did = CDBU::ColumnInt64(row, 1);
  o.pid = CDBU::ColumnInt64(row, 2);
  o.primary_dpid = CDBU::ColumnInt64(row, 3);
  o.vantage_pbid = CDBU::ColumnInt64(row, 4);
  o.monitored_by = CDBU::ColumnInt64(row, 5);
  o.code = CDBU::ColumnText(row, lengths, 6);
  o.method = CDBU::ColumnText(row, lengths, 7);
  o.guid = CDBU::ColumnText(row, lengths, 8);
  o.node_kind = CDBU::ColumnText(row, lengths, 9);
  o.is_monitored = CDBU::ColumnInt64(row, 10);
  o.source_device_type_id = CDBU::ColumnInt64(row, 11);
  o.cid = CDBU::ColumnInt64(row, 12);
  o.poll_interval = CDBU::ColumnInt64(row, 13);
  o.config_override = CDBU::ColumnText(row, lengths, 14);
  return 0;
}

int ReadPlaceProbe(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 5) return 0;
  PlaceProbe p;
  p.name = CDBU::ColumnText(row, lengths, 1);
  p.status = CDBU::ColumnText(row, lengths, 2);
  p.paused = CDBU::ColumnInt64(row, 3);
  p.is_local = CDBU::ColumnInt64(row, 4);
  (*static_cast<PlaceProbes*>(user))[CDBU::ColumnInt64(row, 0)] = std::move(p);
  return 0;
}

struct VantageRows {
  std::vector<std::pair<int64_t, int64_t>> rows;
};

int ReadVantageRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  static_cast<VantageRows*>(user)->rows.emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnInt64(row, 1));
  return 0;
}

// The primary row of dpid (a vantage's primary in its place): 1, 0 none or a
// vantage of a vantage, -1 error.
int LoadPrimaryRow(CDBU* db, SensorPlaceRow* row, int64_t dpid) {
  int rc = LoadSensorPlaceRow(db, row, dpid);
  if (rc != 1) return rc;
  if (row->primary_dpid > 0) {
    rc = LoadSensorPlaceRow(db, row, row->primary_dpid);
    if (rc != 1) return rc;
    if (row->primary_dpid > 0) return 0;
  }
  return 1;
}

// The places of a loaded primary: 1, or -1 when the vantages could not be read.
int FillPlaces(CDBU* db, const SensorPlaceRow& row, const PlaceProbes& probes, SensorPlaces* out) {
  *out = SensorPlaces();
  out->dpid = row.dpid;
  out->did = row.did;
  out->pid = row.pid;
  out->device_place = row.monitored_by > 0 ? row.monitored_by : 1;
  out->code = row.code;
  out->method = row.method;
  out->guid = row.guid;
  out->node_kind = row.node_kind;
  out->is_monitored = static_cast<int32_t>(row.is_monitored);
  const int64_t first = row.vantage_pbid > 0 ? row.vantage_pbid : out->device_place;
  out->places.push_back(SensorPlace{row.dpid, first, true, PlaceName(probes, first, false)});
  VantageRows vantages;
  const std::string sql = "SELECT dpid, COALESCE(vantage_pbid,0) FROM nrvn_s_device_parameter WHERE primary_dpid = " +
                          std::to_string(row.dpid) + " ORDER BY dpid";
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadVantageRow, &vantages) < 0) {
    *out = SensorPlaces();
    return -1;
  }
  for (const auto& [dpid, pbid] : vantages.rows)
    out->places.push_back(SensorPlace{dpid, pbid, false, PlaceName(probes, pbid, false)});
  return 1;
}

bool IsDefaultProbeMethod(const std::string& method) {
  for (const char* m : kDefaultProbeMethods)
    if (method == m) return true;
  return false;
}

}  // namespace

int LoadSensorPlaceRow(CDBU* db, SensorPlaceRow* out, int64_t dpid) {
  if (!db || !out) return -1;
  *out = SensorPlaceRow();
  const std::string sql =
      "SELECT dp.dpid, dp.did, dp.pid, COALESCE(dp.primary_dpid,0), COALESCE(dp.vantage_pbid,0), "
      "COALESCE(d.monitored_by_probe_id,0), COALESCE(pd.code,''), COALESCE(cm.code,''), COALESCE(d.guid,''), "
      "COALESCE(d.node_kind,'device'), COALESCE(d.is_monitored,0), COALESCE(dp.source_device_type_id,0), "
      "COALESCE(dp.cid,0), COALESCE(dp.poll_interval,0), COALESCE(dp.collection_config_override,'') FROM "
      "nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did LEFT JOIN nrvn_s_parameter_def pd ON "
      "pd.pid = dp.pid LEFT JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid WHERE dp.dpid = " +
      std::to_string(dpid);
  RowRead read{false, out};
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadPlaceRow, &read) < 0) {
    *out = SensorPlaceRow();
    return -1;
  }
  return read.found ? 1 : 0;
}

int LoadPlaceProbes(CDBU* db, PlaceProbes* out) {
  if (!db || !out) return -1;
  out->clear();
  static const char kSql[] =
      "SELECT pbid, COALESCE(pbname,''), COALESCE(status,''), COALESCE(paused,0), COALESCE(is_local,0) FROM "
      "nrvn_s_probe";
  if (db->Select(kSql, static_cast<int32_t>(sizeof kSql - 1), ReadPlaceProbe, out) < 0) {
    out->clear();
    return -1;
  }
  return 1;
}

std::string PlaceName(const PlaceProbes& probes, int64_t pbid, bool capitalised) {
  if (pbid <= 1) return capitalised ? "This server" : "this server";
  const std::string probe = (capitalised ? "Probe " : "probe ") + std::to_string(pbid);
  const auto it = probes.find(pbid);
  if (it == probes.end()) return probe + " (deleted)";
  return it->second.name.empty() ? probe : it->second.name;
}

int BuildSensorPlaces(CDBU* db, SensorPlaces* out, int64_t dpid, PlaceProbes* probes) {
  if (probes) probes->clear();
  if (out) *out = SensorPlaces();
  if (!probes || !out) return -1;
  if (!db || dpid <= 0) return 0;
  SensorPlaceRow row;
  const int rc = LoadPrimaryRow(db, &row, dpid);
  if (rc != 1) return rc;
  if (LoadPlaceProbes(db, probes) < 0) return -1;
  return FillPlaces(db, row, *probes, out);
}

int SensorPlaceOptions(CDBU* db, const SensorPlaces& places, int64_t now, std::vector<PlaceOption>* options,
                       std::string* note) {
  if (options) options->clear();
  if (note) note->clear();
  if (!db || !options || places.dpid <= 0) return -1;
  if (!MethodRunsRemotely(nullptr, places.method)) {
    if (note) *note = "central";
    return 1;
  }
  PlaceProbes probes;
  if (LoadPlaceProbes(db, &probes) < 0) return -1;
  DeviceReach reach;
  if (ReadDeviceReach(&reach, db, places.did, now) < 0) return -1;
  std::set<int64_t> taken{places.device_place > 0 ? places.device_place : 1};
  for (const SensorPlace& p : places.places) taken.insert(p.pbid > 0 ? p.pbid : 1);
  std::vector<int64_t> candidates{1};
  for (const auto& [pbid, p] : probes)
    if (pbid > 1 && p.is_local == 0 && p.status != "disabled") candidates.push_back(pbid);
  for (int64_t pbid : candidates) {
    if (taken.count(pbid)) continue;
    PlaceOption o;
    o.pbid = pbid;
    o.name = PlaceName(probes, pbid, false);
    o.kind = pbid == 1 ? "local" : "probe";
    const std::string name = PlaceName(probes, pbid, true);
    o.verdict = "never tried";
    o.line = name + ": never tried";
    for (const VantageRow& v : reach.rows) {
      if (v.pbid == pbid || (pbid == 1 && v.pbid <= 1 && v.kind == "local")) {
        o.verdict = v.verdict;
        o.line = v.line;
        break;
      }
    }
    if (pbid != 1) {
      std::set<std::string> methods;
      const int rc = ReadProbeMethods(db, &methods, pbid);
      if (rc < 0) {
        options->clear();
        return -1;
      }
      const bool runs = rc == 1 ? methods.count(places.method) > 0 : IsDefaultProbeMethod(places.method);
      if (!runs) {
        o.reason = "method";
        o.why = name + " does not run " + (places.method.empty() ? std::string("this kind of") : places.method) +
                " sensors";
        options->push_back(std::move(o));
        continue;
      }
    }
    if (o.verdict == "reached") {
      o.offered = true;
      if (pbid != 1) {
        const PlaceProbe& p = probes[pbid];
        if (p.paused != 0)
          o.mark = "paused";
        else if (p.status == "offline")
          o.mark = "offline";
      }
    } else if (o.verdict == "never tried") {
      o.reason = "never tried";
      o.why = name + " has never tried to reach this device";
    } else {
      o.reason = "not reached";
      o.why = name + " is not known to reach this device (" + o.line + ")";
    }
    options->push_back(std::move(o));
  }
  return 1;
}

int AddSensorPlace(CDBU* db, PlaceChangeOutcome* outcome, int64_t dpid, int64_t target, int64_t now) {
  if (!outcome) return -2;
  *outcome = PlaceChangeOutcome();
  outcome->pbid = target;
  if (!db || dpid <= 0 || target <= 0) return -2;
  std::lock_guard<std::mutex> lock(g_placeChange);
  SensorPlaceRow row;
  int rc = LoadSensorPlaceRow(db, &row, dpid);
  if (rc < 0) return -3;
  if (rc == 0) return -2;
  if (row.primary_dpid > 0) {
    rc = LoadSensorPlaceRow(db, &row, row.primary_dpid);
    if (rc < 0) return -3;
    if (rc == 0 || row.primary_dpid > 0) return -2;
  }
  PlaceProbes probes;
  if (LoadPlaceProbes(db, &probes) < 0) return -3;
  SensorPlaces places;
  if (FillPlaces(db, row, probes, &places) < 0) return -3;
  outcome->dpid = places.dpid;
  outcome->places = static_cast<int32_t>(places.places.size());
  if (outcome->places >= kSensorPlaceCap) {
    outcome->code = "cap";
    return -4;
  }
  for (const SensorPlace& p : places.places) {
    if (p.pbid == target) {
      outcome->code = "place";
      outcome->message = PlaceName(probes, target, true) + " already monitors this sensor";
      return -5;
    }
  }
  std::vector<PlaceOption> options;
  std::string note;
  if (SensorPlaceOptions(db, places, now, &options, &note) != 1) return -3;
  if (note == "central") {
    outcome->code = "central";
    outcome->message = "This sensor is computed by this server for every device";
    return -5;
  }
  const PlaceOption* option = nullptr;
  for (const PlaceOption& o : options)
    if (o.pbid == target) option = &o;
  if (!option) {
    outcome->code = "unknown";
    outcome->message = "Probe " + std::to_string(target) + " is not a place this sensor can be monitored from";
    return -5;
  }
  outcome->name = option->name;
  if (!option->offered) {
    outcome->code = option->reason;
    outcome->message = option->why;
    return -5;
  }
  SensorPlaceRow primary;
  if (LoadSensorPlaceRow(db, &primary, places.dpid) != 1) return -3;
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) return -6;
  CDBUBindList values;
  values.AddInt64(primary.did);
  values.AddInt64(primary.pid);
  values.AddInt64(primary.source_device_type_id);
  values.AddInt64(primary.cid);
  values.AddInt64(primary.poll_interval);
  values.AddText(primary.config_override.c_str(), static_cast<int32_t>(primary.config_override.size()));
  values.AddInt64(now);
  values.AddInt64(target);
  values.AddInt64(primary.dpid);
  int64_t newDpid = 0;
  if (tx.InsertPrepared("INSERT INTO nrvn_s_device_parameter (did, pid, source_device_type_id, cid, poll_interval, "
                        "collection_config_override, rate_state, enabled, last_polled_at, last_value, last_status, "
                        "avail_role, created_at, vantage_pbid, primary_dpid) VALUES (?, ?, ?, ?, ?, ?, '', 1, 0, '', "
                        "'', '', ?, ?, ?)",
                        &values, nullptr, "adding the sensor's new place") < 0)
    return -6;
  const std::string primaryText = std::to_string(primary.dpid);
  if (tx.SelectFirstInt64("SELECT MAX(dpid) FROM nrvn_s_device_parameter WHERE primary_dpid = " + primaryText +
                              " AND vantage_pbid = " + std::to_string(target),
                          &newDpid, "reading the new place's id") < 0)
    return -6;
  if (newDpid <= 0) {
    tx.Fail("the new place was not found after it was added");
    return -6;
  }
  if (tx.Insert("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, tvalue2, duration_seconds, "
                "trigger_count, is_default, enabled) SELECT " +
                    std::to_string(newDpid) +
                    ", severity, operato, tvalue, tvalue2, duration_seconds, trigger_count, is_default, enabled FROM "
                    "nrvn_s_threshold WHERE dpid = " +
                    primaryText,
                "copying the sensor's thresholds") < 0)
    return -6;
  if (tx.Commit() != 0) return -6;
  outcome->new_dpid = newDpid;
  outcome->places += 1;
  return 1;
}

int ReadSensorLink(CDBU* db, int64_t dpid, int64_t* primaryDpid, int64_t* vantagePbid) {
  if (primaryDpid) *primaryDpid = 0;
  if (vantagePbid) *vantagePbid = 0;
  if (!db || dpid <= 0) return 0;
  struct Link {
    bool found = false;
    int64_t primary = 0;
    int64_t pbid = 0;
  } link;
  const std::string sql =
      "SELECT did, COALESCE(primary_dpid,0), COALESCE(vantage_pbid,0) FROM nrvn_s_device_parameter WHERE dpid = " +
      std::to_string(dpid);
  const auto read = [](void* user, void* row, const unsigned long*, int columns) -> int {
    auto* l = static_cast<Link*>(user);
    if (l->found || columns < 3) return 0;
    l->found = true;
    l->primary = CDBU::ColumnInt64(row, 1);
    l->pbid = CDBU::ColumnInt64(row, 2);
    return 0;
  };
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), read, &link) < 0) return -1;
  if (!link.found) return 0;
  if (primaryDpid) *primaryDpid = link.primary;
  if (vantagePbid) *vantagePbid = link.pbid;
  return 1;
}

int ListVantageCopies(CDBU* db, std::vector<int64_t>* dpids, int64_t primaryDpid) {
  if (dpids) dpids->clear();
  if (primaryDpid <= 0) return 1;
  if (!db || !dpids) return -1;
  const std::string sql = "SELECT dpid FROM nrvn_s_device_parameter WHERE primary_dpid = " +
                          std::to_string(primaryDpid) + " ORDER BY dpid";
  return CDBU::SelectInt64List(db, sql, dpids) < 0 ? -1 : 1;
}

int ListProbeVantageCopies(CDBU* db, std::vector<int64_t>* dpids, int64_t did, int64_t pbid) {
  if (dpids) dpids->clear();
  if (did <= 0 || pbid <= 0) return 1;
  if (!db || !dpids) return -1;
  const std::string sql = "SELECT dpid FROM nrvn_s_device_parameter WHERE did = " + std::to_string(did) +
                          " AND COALESCE(primary_dpid,0) <> 0 AND vantage_pbid = " + std::to_string(pbid) +
                          " ORDER BY dpid";
  return CDBU::SelectInt64List(db, sql, dpids) < 0 ? -1 : 1;
}
