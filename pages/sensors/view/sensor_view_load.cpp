// LoadSensorView's database half: the window, the sensor row, its places,
// thresholds, channels and alerts, the names of marked sensors and the
// coverage; the store half is in sensor_view_series.cpp.
#include "pages/sensors/view/sensor_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>

#include "discovery/places/probe_places.h"
#include "pages/sensors/view/sensor_view_rows.h"
#include "collect/results/series_keys.h"
#include "history/watch_beat.h"
#include "probes/central/probe_central.h"
#include "history/coverage/watch_coverage.h"
#include "reports/helpers/inventory/device_group_names.h"
#include "storage/dbu/dbu.h"
#include "service/log/log.h"
#include "web/access/audit_trail.h"

SensorView::SensorView() = default;
SensorView::~SensorView() = default;

namespace {

constexpr int64_t kMaxWindowS = 34560000;   // 400 days
constexpr int64_t kMinWindowS = 120;
constexpr int64_t kAlertListS = 7776000;    // 90 days
constexpr int kAlertListRows = 20;

using sensorview::Int;
using sensorview::ReadRows;
using sensorview::TextRows;

void SortThreshold(SensorView* view, const std::vector<std::string>& row) {
  if (row.size() < 4) return;
  const std::string& severity = row[0];
  const std::string& op = row[1];
  ThresholdLevel level;
  level.set = true;
  level.value = strtod(row[2].c_str(), nullptr);
  level.sustain_s = Int(row[3]);
  if (op == "~") {
    if (severity == "warning") view->warn_unusual = level;
    if (severity == "critical") view->crit_unusual = level;
  } else if (op == ">" || op == "<") {
    view->op = op;
    if (severity == "warning") view->warning = level;
    if (severity == "critical") view->critical = level;
  } else {
    view->other_thresholds.push_back(SensorThresholdRow{severity, op, level.value, level.sustain_s});
  }
}

void ReadPlaces(CDBU* db, SensorView* view) {
  TextRows copies;
  if (view->primary_dpid <= 0) {
    ReadRows(db,
             "SELECT dpid, COALESCE(vantage_pbid,0) FROM nrvn_s_device_parameter WHERE did=" +
                 Int64ToText(view->did) + " AND primary_dpid=" + Int64ToText(view->dpid) + " ORDER BY dpid",
             &copies);
    if (copies.empty()) return;
  }
  ProbeList probes;
  TextRows probeRows;
  int state = ReadRows(db,
                       "SELECT pbid, COALESCE(pbname,''), COALESCE(is_local,0), CASE WHEN COALESCE(status,'')="
                       "'disabled' THEN 1 ELSE 0 END FROM nrvn_s_probe ORDER BY pbid",
                       &probeRows, true);
  if (state == 0) {
    for (const auto& row : probeRows)
      probes[Int(row[0])] = ProbeInfo{row[1], static_cast<int32_t>(Int(row[2])), static_cast<int32_t>(Int(row[3]))};
    state = probeRows.empty() ? 0 : 1;
  }
  if (view->primary_dpid > 0) {
    const int64_t pbid = view->vantage_pbid;
    view->place_label = PlaceLabel(state, pbid, probes);
    if (!IsServerPbid(pbid)) {
      const bool known = probes.count(pbid) > 0;
      if (state < 0 || known) {
        int64_t whole = 0;
        if (CDBU::SelectFirstInt64(db,
                                   "SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" +
                                       Int64ToText(view->did),
                                   &whole) < 0 ||
            whole <= 0)
          whole = 1;
        if (whole == pbid) view->place_note = view->place_label + " now polls the whole device";
      }
      if (state >= 0 && !known) view->place_note = "probe " + Int64ToText(pbid) + " was deleted";
    }
  }
  for (const auto& row : copies) view->other_places.push_back(SensorPlace{Int(row[0]), PlaceLabel(state, Int(row[1]), probes)});
}

// The display names of the sensors the ids name, each distinct id read once.
void ReadSensorNames(CDBU* db, const std::vector<int64_t>& ids, std::vector<std::string>* names) {
  std::map<int64_t, std::string> known;
  names->clear();
  for (int64_t id : ids) {
    if (id <= 0) {
      names->emplace_back();
      continue;
    }
    auto it = known.find(id);
    if (it == known.end()) {
      TextRows rows;
      ReadRows(db,
               "SELECT pd.pname FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid "
               "WHERE dp.dpid=" + Int64ToText(id),
               &rows);
      it = known.emplace(id, rows.empty() || rows[0].empty() ? std::string() : rows[0][0]).first;
    }
    names->push_back(it->second);
  }
}

}  // namespace

std::string SensorRangeWord(const std::string& range, int64_t* spanS) {
  static const struct {
    const char* word;
    int64_t span;
  } kRanges[] = {{"7d", 604800}, {"30d", 2592000}, {"90d", 7776000}, {"1y", 31536000}};
  for (const auto& r : kRanges) {
    if (range == r.word) {
      if (spanS) *spanS = r.span;
      return r.word;
    }
  }
  if (spanS) *spanS = 86400;
  return "24h";
}

std::string SensorResolutionWord(int64_t spanS, const std::string& res) {
  if (spanS <= 172800) return res == "5m" || res == "1h" ? res : "raw";
  if (spanS > 864000) return res == "raw" || res == "1h" ? res : "1d";
  return res == "raw" || res == "1d" ? res : "1h";
}

void SelectSensorInstance(SensorView* view, const std::string& inst) {
  view->selected_instance = inst.size() > 256 ? std::string() : inst;
  view->selected_index = -1;
  if (view->selected_instance.empty()) return;
  const auto it = std::find(view->instances.begin(), view->instances.end(), view->selected_instance);
  if (it == view->instances.end()) {
    view->selected_index = -2;
  } else if (view->instances.size() >= 2) {
    view->selected_index = static_cast<int32_t>(it - view->instances.begin());
  }
}

std::string PlaceLabel(int listState, int64_t pbid, const std::map<int64_t, ProbeInfo>& probes) {
  if (IsServerPbid(pbid)) return "this server";
  if (listState < 0) return "probe " + Int64ToText(pbid);
  return ProbePlaceLabel(probes, pbid);
}

int EffectiveThresholds(const SensorView& view, std::string* op, ThresholdLevel* warning, ThresholdLevel* critical,
                        std::vector<SensorThresholdRow>* others) {
  if (view.warning.set || view.critical.set || view.other_thresholds.empty()) {
    if (op) *op = view.op;
    if (warning) *warning = view.warning;
    if (critical) *critical = view.critical;
    if (others) *others = view.other_thresholds;
    return 0;
  }
  const std::string derived = view.other_thresholds.front().op;
  ThresholdLevel w, c;
  std::vector<SensorThresholdRow> rest;
  for (const SensorThresholdRow& row : view.other_thresholds) {
    ThresholdLevel* level = nullptr;
    if (row.op == derived && row.severity == "warning" && !w.set) level = &w;
    if (row.op == derived && row.severity == "critical" && !c.set) level = &c;
    if (level)
      *level = ThresholdLevel{true, row.value, row.sustain_s};
    else
      rest.push_back(row);
  }
  if (op) *op = derived;
  if (warning) *warning = w;
  if (critical) *critical = c;
  if (others) *others = std::move(rest);
  return 1;
}

int LoadSensorView(CTsdbStoreSet* stores, CDBU* db, int64_t now, int64_t dpid, const std::string& range,
                   const std::string& res, SensorView* view, int64_t from, int64_t to, int64_t anchor) {
  if (!db || !view) return -1;
  view->range = SensorRangeWord(range, &view->span_s);
  if (from > 0 && to > from) {
    if (to > now) to = now;
    if (to - from < kMinWindowS) from = to - kMinWindowS;
    if (to - from > kMaxWindowS) from = to - kMaxWindowS;
  }
  if (from > 0 && to > from) {
    view->custom_window = true;
    view->span_s = to - from;
    view->from = from;
    view->to = to;
  } else {
    view->anchored = anchor > 0 && anchor < now && anchor >= now - kMaxWindowS;
    const int64_t end = view->anchored ? anchor : now;
    view->from = end - view->span_s;
    view->to = end;
  }
  view->res = SensorResolutionWord(view->span_s, res);

  TextRows rows;
  const std::string sensorSql =
      "SELECT dp.dpid, dp.did, dp.pid, COALESCE(d.display_name,''), pd.code, pd.pname, COALESCE(pd.unit,''), "
      "COALESCE(cm.code,''), COALESCE(ps.oid,''), COALESCE(ps.is_walk,0), CASE WHEN COALESCE(dp.poll_interval,0) > 0 "
      "THEN dp.poll_interval ELSE pd.default_poll_interval END, pd.default_poll_interval, COALESCE(dp.last_value,''), "
      "COALESCE(dp.last_status,''), COALESCE(dp.last_polled_at,0), COALESCE(dp.created_at,0), "
      "COALESCE(dp.collection_config_override,''), COALESCE(dp.rate_state,''), COALESCE(dp.vantage_pbid,0), "
      "COALESCE(dp.primary_dpid,0), COALESCE(pd.value_type,''), " +
      SensorSeriesDpidSql("dp") +
      " FROM nrvn_s_device_parameter dp JOIN "
      "nrvn_s_parameter_def pd ON pd.pid=dp.pid JOIN nrvn_s_device d ON d.did=dp.did LEFT JOIN "
      "nrvn_s_collection_method cm ON cm.mid=pd.mid LEFT JOIN nrvn_s_parameter_snmp ps ON ps.pid=dp.pid WHERE "
      "dp.dpid=" + Int64ToText(dpid);
  if (ReadRows(db, sensorSql, &rows) < 0) {
    view->read.Fail(db);
    return -1;
  }
  if (rows.empty() || rows[0].size() < 22) return 0;
  const std::vector<std::string>& r = rows[0];
  view->dpid = Int(r[0]);
  view->did = Int(r[1]);
  view->pid = Int(r[2]);
  view->device_name = r[3];
  view->code = r[4];
  view->pname = r[5];
  view->unit = r[6];
  view->method = r[7];
  view->oid = r[8];
  view->is_walk = static_cast<int32_t>(Int(r[9]));
  view->interval_s = Int(r[10]);
  view->default_interval_s = Int(r[11]);
  view->last_value = r[12];
  view->last_status = r[13];
  view->last_polled_at = Int(r[14]);
  view->created_at = Int(r[15]);
  view->override_json = r[16];
  view->rate_state = r[17];
  view->vantage_pbid = Int(r[18]);
  view->primary_dpid = Int(r[19]);
  view->value_type = r[20];
  view->found = true;
  // What the page shows of the sensor: a read that fails is said there.
  const auto Read = [db, view](const std::string& sql, TextRows* out) {
    if (ReadRows(db, sql, out) < 0) view->read.Fail(db);
  };

  view->series_key = SensorSeriesKey(view->code, Int(r[21]), view->vantage_pbid, view->primary_dpid);
  ReadPlaces(db, view);

  ObserveState observe;
  GetObserveState(&observe, now);
  view->tick_s = observe.tick;
  view->paused_since = !observe.observing && observe.since > 0 ? observe.since : 0;

  std::map<int64_t, std::string> groups;
  if (LoadDeviceGroupNames(db, &groups) != 0) view->read.Fail(db);
  if (const auto it = groups.find(view->did); it != groups.end()) view->group_name = it->second;

  rows.clear();
  Read(
           "SELECT p.pbid, COALESCE(p.pbname,'') FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON "
           "d.did=dp.did JOIN nrvn_s_probe p ON p.pbid=(CASE WHEN COALESCE(dp.vantage_pbid,0) > 0 THEN "
           "dp.vantage_pbid ELSE d.monitored_by_probe_id END) WHERE dp.dpid=" + Int64ToText(dpid) +
               " AND COALESCE(p.is_local,0)=0",
           &rows);
  if (!rows.empty() && rows[0].size() >= 2) {
    const int64_t pbid = Int(rows[0][0]);
    if (pbid > 1 && CanAddVantage(view->method, pbid, 1))
      view->probe_name = rows[0][1].empty() ? "#" + Int64ToText(pbid) : rows[0][1];
  }

  rows.clear();
  Read(
           "SELECT severity, operato, tvalue, COALESCE(duration_seconds,0) FROM nrvn_s_threshold WHERE dpid=" +
               Int64ToText(dpid) + " AND enabled=1",
           &rows);
  // Enabling monitoring copies the type's defaults onto the sensor: rows
  // equal to the type's are still the type default, not an override.
  std::vector<std::vector<std::string>> defaults;
  Read(
           "SELECT severity, operato, tvalue, COALESCE(duration_seconds,0) FROM nrvn_s_param_threshold_default "
           "WHERE pid=" + Int64ToText(view->pid),
           &defaults);
  auto sameRows = [](std::vector<std::vector<std::string>> a, std::vector<std::vector<std::string>> b) {
    auto key = [](std::vector<std::vector<std::string>>* list) {
      for (auto& row : *list)
        if (row.size() > 2) row[2] = Int64ToText(static_cast<int64_t>(std::llround(std::atof(row[2].c_str()) * 1e6)));
      std::sort(list->begin(), list->end());
    };
    key(&a);
    key(&b);
    return a == b;
  };
  view->own_thresholds = !rows.empty() && !sameRows(rows, defaults);
  if (rows.empty()) rows = defaults;
  for (const auto& row : rows) SortThreshold(view, row);

  rows.clear();
  Read( "SELECT ncname FROM nrvn_s_notification_channel WHERE enabled=1 ORDER BY ncid", &rows);
  for (const auto& row : rows)
    if (!row.empty() && !row[0].empty()) view->channels.push_back(row[0]);

  view->alerts_since = now - kAlertListS;
  rows.clear();
  Read(
           "SELECT " + CDBU::TopClause(db, kAlertListRows) +
               "raised_at, COALESCE(cleared_at,0), severity, COALESCE(message,'') FROM nrvn_s_alert WHERE dpid=" +
               Int64ToText(dpid) + " AND raised_at >= " + Int64ToText(view->alerts_since) +
               " AND COALESCE(state,'') <> 'suppressed' ORDER BY raised_at DESC" +
               CDBU::LimitClause(db, kAlertListRows),
           &rows);
  for (const auto& row : rows)
    if (row.size() >= 4) view->alerts.push_back(SensorAlertRow{Int(row[0]), Int(row[1]), row[2], row[3]});
  int64_t count = 0;
  if (CDBU::SelectFirstInt64(db,
                             "SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=" + Int64ToText(dpid) +
                                 " AND raised_at >= " + Int64ToText(view->from) + " AND raised_at <= " +
                                 Int64ToText(view->to) + " AND COALESCE(state,'') <> 'suppressed'",
                             &count) >= 0)
    view->alerts_in_window = count;
  else
    view->read.Fail(db);

  if (stores && view->did > 0 && view->did <= UINT32_MAX) {
    // a store that cannot be opened leaves the record without history, like no store at all
    try {
      sensorview::ReadSeries(stores, now, view);
    } catch (const std::exception& e) {
      LogPrintf("[web] sensor %lld: the history of device %lld could not be read: %s", static_cast<long long>(dpid),
                static_cast<long long>(view->did), e.what());
    }
  }

  ReadSensorNames(db, view->overrun_by, &view->overrun_by_names);
  ReadSensorNames(db, view->skip_dpids, &view->skip_names);

  const int64_t start = std::max(view->has_history ? view->first_sample_at : 0, view->alerts_since);
  WatchCoverage coverage;
  coverage.Load(db, std::min(view->from, start));
  view->watch_since = coverage.watch_since;
  view->unobserved_s =
      view->watch_since > 0 && start < now ? coverage.UnobservedSeconds(start, now, now, 0) : 0;
  return 0;
}
