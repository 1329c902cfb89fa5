#include "pages/sensors/tab/sensor_list.h"

#include <set>

#include "alerts/incidents/incident_store.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"
#include "discovery/places/probe_places.h"
#include "storage/dbu/dbu.h"
#include "web/format/value_format.h"

namespace {

constexpr char kSep[] = " \xC2\xB7 ";

void AddPart(std::string* text, const std::string& part) {
  if (!text->empty()) *text += kSep;
  *text += part;
}

struct nv_threshold_maps_t {
  ThresholdEntryMap warnMain, critMain, warnOther, critOther, warnUnusual, critUnusual;
  std::string Summary(int64_t key, const std::string& unit) const {
    std::string text;
    auto w = warnMain.find(key);
    if (w != warnMain.end()) AddPart(&text, "warn " + ThresholdEntryText(w->second, unit));
    auto c = critMain.find(key);
    if (c != critMain.end()) AddPart(&text, "crit " + ThresholdEntryText(c->second, unit));
    return ThresholdSummaryAppend(text, warnOther, critOther, warnUnusual, critUnusual, key, unit);
  }
};

int ReadSensorRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 21) return 0;
  auto* list = static_cast<std::vector<DeviceSensorRow>*>(target);
  DeviceSensorRow r;
  auto text = [&](int i) { return CDBU::ColumnText(row, lengths, i); };
  r.dpid = CDBU::ColumnInt64(row, 0);
  r.pid = CDBU::ColumnInt64(row, 1);
  r.code = text(2);
  r.pname = text(3);
  r.unit = text(4);
  r.value_type = text(5);
  r.method = text(6);
  r.enabled = static_cast<int32_t>(CDBU::ColumnInt64(row, 7));
  r.last_status = text(8);
  const std::string config = text(9);
  r.has_wmi_key = !SettingGet(config, "wmi_key", "").empty();
  r.wmi_require_instances = SettingGet(config, "wmi_require_instances", "");
  r.instances_setting = JsonFieldGet(text(10), "instances", "");
  r.poll_interval = CDBU::ColumnInt64(row, 11);
  r.last_value = text(12);
  r.last_polled_at = CDBU::ColumnInt64(row, 13);
  r.avail_role = text(14);
  r.default_poll_interval = CDBU::ColumnInt64(row, 15);
  r.category = text(16);
  r.subcategory = text(17);
  r.mname = text(18);
  r.vantage_pbid = CDBU::ColumnInt64(row, 19);
  r.primary_dpid = CDBU::ColumnInt64(row, 20);
  list->push_back(std::move(r));
  return 0;
}

struct nv_default_rows_t {
  ThresholdEntryMap* main;
  ThresholdEntryMap* other;
  ThresholdEntryMap* unusual;
};

int ReadDefaultThreshold(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  auto* t = static_cast<nv_default_rows_t*>(target);
  const int64_t pid = CDBU::ColumnInt64(row, 0);
  const std::string op = CDBU::ColumnText(row, lengths, 1);
  const std::string value = CDBU::ColumnText(row, lengths, 2);
  if (op == "~") {
    (*t->unusual)[pid] = {"", value};
  } else if (op == ">" || op == "<") {
    (*t->main)[pid] = {op, value};
  } else {
    (*t->other)[pid] = {op, value};
  }
  return 0;
}

struct nv_own_rows_t {
  nv_threshold_maps_t maps;
  std::set<int64_t> dpids;
};

int ReadOwnThreshold(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  auto* t = static_cast<nv_own_rows_t*>(target);
  const int64_t dpid = CDBU::ColumnInt64(row, 0);
  const std::string severity = CDBU::ColumnText(row, lengths, 1);
  const std::string op = CDBU::ColumnText(row, lengths, 2);
  const std::string value = CDBU::ColumnText(row, lengths, 3);
  t->dpids.insert(dpid);
  const bool warning = severity == "warning";
  if (op == "~") {
    (warning ? t->maps.warnUnusual : t->maps.critUnusual)[dpid] = {"", value};
  } else if (op != ">" && op != "<") {
    (warning ? t->maps.warnOther : t->maps.critOther)[dpid] = {op, value};
  } else if (warning) {
    t->maps.warnMain[dpid] = {op, value};
  } else if (severity == "critical") {
    t->maps.critMain[dpid] = {op, value};
  }
  return 0;
}

struct nv_probe_state_t {
  std::string status;
  int64_t paused = 0;
};

int ReadProbeState(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  auto* m = static_cast<std::map<int64_t, nv_probe_state_t>*>(target);
  (*m)[CDBU::ColumnInt64(row, 0)] = {CDBU::ColumnText(row, lengths, 1), CDBU::ColumnInt64(row, 2)};
  return 0;
}

struct nv_alert_text_t {
  std::string message;
  int64_t raised_at = 0;
};

int ReadAlertText(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  auto* m = static_cast<std::map<int64_t, nv_alert_text_t>*>(target);
  (*m)[CDBU::ColumnInt64(row, 0)] = {CDBU::ColumnText(row, lengths, 1), CDBU::ColumnInt64(row, 2)};
  return 0;
}

void FillPlaces(CDBU* db, std::vector<DeviceSensorRow>* list, size_t first, int64_t did) {
  ProbeList probes;
  const bool probesRead = ReadProbeList(db, &probes) >= 0;
  std::map<int64_t, nv_probe_state_t> states;
  static const char kStates[] = "SELECT pbid, COALESCE(status,''), COALESCE(paused,0) FROM nrvn_s_probe";
  if (db->Select(kStates, -1, ReadProbeState, &states) < 0) states.clear();
  int64_t wholeProbe = 0;
  const std::string sql =
      "SELECT COALESCE(monitored_by_probe_id,0) FROM nrvn_s_device WHERE did=" + std::to_string(did);
  if (CDBU::SelectFirstInt64(db, sql, &wholeProbe) < 0 || wholeProbe <= 0) wholeProbe = 1;
  for (size_t i = first; i < list->size(); ++i) {
    DeviceSensorRow& r = (*list)[i];
    if (r.primary_dpid <= 0) continue;
    const int64_t p = r.vantage_pbid;
    if (!probesRead) {
      r.place_label = IsServerPbid(p) ? "this server" : "probe " + std::to_string(p);
    } else {
      r.place_label = ProbePlaceLabel(probes, p);
    }
    if (IsServerPbid(p)) continue;
    auto known = probes.find(p);
    if (probesRead && known == probes.end()) {
      r.stopped_reason = "stopped: probe " + std::to_string(p) + " was deleted";
    } else if (p == wholeProbe) {
      r.stopped_reason = "stopped: " + r.place_label + " now polls the whole device";
    } else if (probesRead && known->second.disabled) {
      r.place_state = " (disabled)";
    } else {
      auto s = states.find(p);
      if (s == states.end()) continue;
      if (s->second.status == "disabled") {
        r.place_state = " (disabled)";
      } else if (s->second.paused != 0) {
        r.place_state = " (paused)";
      } else if (s->second.status == "offline") {
        r.place_state = " (offline)";
      }
    }
  }
}

}  // namespace

std::string ThresholdEntryText(const nv_threshold_entry_t& entry, const std::string& unit) {
  // A yes/no or a status code compares its number, which a word would hide.
  const int unitClass = UnitClass(unit);
  double value = 0;
  const bool inUnit = unitClass != kUnitBool && unitClass != kUnitEnum && ParseStrictNumber(entry.value, &value);
  const std::string shown = inUnit ? FormatValueWithUnit(unit, value) : entry.value;
  return entry.op.empty() ? shown : entry.op + " " + shown;
}

std::string ThresholdSummaryAppend(std::string text, const ThresholdEntryMap& warnOther,
                                   const ThresholdEntryMap& critOther, const ThresholdEntryMap& warnUnusual,
                                   const ThresholdEntryMap& critUnusual, int64_t key, const std::string& unit) {
  auto a = warnOther.find(key);
  if (a != warnOther.end()) AddPart(&text, "warn " + ThresholdEntryText(a->second, unit));
  auto b = critOther.find(key);
  if (b != critOther.end()) AddPart(&text, "crit " + ThresholdEntryText(b->second, unit));
  auto c = warnUnusual.find(key);
  if (c != warnUnusual.end()) AddPart(&text, "warn unusual by " + c->second.value + " sigma");
  auto d = critUnusual.find(key);
  if (d != critUnusual.end()) AddPart(&text, "crit unusual by " + d->second.value + " sigma");
  return text;
}

std::string StatusWord(const std::string& status) {
  if (status.empty()) return "not polled";
  if (status == "suppressed") return "suppressed (upstream down)";
  return status;
}

std::string MethodDisplayName(const std::string& code, const std::string& storedName) {
  if (!storedName.empty()) return storedName;
  if (code == "snmp") return "SNMP";
  if (code == "wmi") return "WMI";
  return code;
}

int32_t LoadDeviceSensorList(CDBU* db, std::vector<DeviceSensorRow>* list, int64_t did) {
  if (!db || !list || did <= 0) return 1;
  const std::string d = std::to_string(did);
  const size_t first = list->size();
  const std::string sensors =
      "SELECT dp.dpid, dp.pid, pd.code, pd.pname, COALESCE(pd.unit,''), pd.value_type, cm.code, dp.enabled, "
      "COALESCE(dp.last_status,''), COALESCE(pd.collection_config,''), "
      "COALESCE(dp.collection_config_override,''), COALESCE(dp.poll_interval,0), COALESCE(dp.last_value,''), "
      "COALESCE(dp.last_polled_at,0), COALESCE(dp.avail_role,''), COALESCE(pd.default_poll_interval,0), "
      "COALESCE(pd.category,''), COALESCE(pd.subcategory,''), COALESCE(cm.mname,''), "
      "COALESCE(dp.vantage_pbid,0), COALESCE(dp.primary_dpid,0) FROM nrvn_s_device_parameter dp "
      "JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid JOIN nrvn_s_collection_method cm ON cm.mid=pd.mid "
      "WHERE dp.did=" + d + " ORDER BY pd.pname, dp.dpid";
  if (db->Select(sensors.c_str(), -1, ReadSensorRow, list) < 0) {
    list->resize(first);
    return -1;
  }
  if (list->size() == first) return 0;
  for (size_t i = first; i < list->size(); ++i) (*list)[i].did = did;

  nv_threshold_maps_t defaults;
  for (const char* severity : {"warning", "critical"}) {
    const bool warning = severity[0] == 'w';
    nv_default_rows_t target{warning ? &defaults.warnMain : &defaults.critMain,
                             warning ? &defaults.warnOther : &defaults.critOther,
                             warning ? &defaults.warnUnusual : &defaults.critUnusual};
    // Each default row once, in the order written (the last one of a type
    // wins), for the types the device carries: a join with the device's
    // sensors would repeat every row per sensor and scan the defaults once
    // per sensor.
    const std::string sql =
        "SELECT ptd.pid, ptd.operato, ptd.tvalue FROM nrvn_s_param_threshold_default ptd WHERE ptd.pid IN "
        "(SELECT dp.pid FROM nrvn_s_device_parameter dp WHERE dp.did=" + d + ") AND ptd.severity='" + severity +
        "' ORDER BY ptd.ptdid";
    if (db->Select(sql.c_str(), -1, ReadDefaultThreshold, &target) < 0) {
      target.main->clear();
      target.other->clear();
      target.unusual->clear();
    }
  }
  for (size_t i = first; i < list->size(); ++i) (*list)[i].thresholds_text = defaults.Summary((*list)[i].pid, (*list)[i].unit);

  nv_own_rows_t own;
  const std::string ownSql =
      "SELECT t.dpid, t.severity, t.operato, t.tvalue FROM nrvn_s_threshold t "
      "JOIN nrvn_s_device_parameter dp ON dp.dpid=t.dpid WHERE dp.did=" + d + " AND t.enabled=1";
  if (db->Select(ownSql.c_str(), -1, ReadOwnThreshold, &own) >= 0 && !own.dpids.empty()) {
    for (size_t i = first; i < list->size(); ++i) {
      DeviceSensorRow& r = (*list)[i];
      if (!own.dpids.count(r.dpid)) continue;
      r.thresholds_text = own.maps.Summary(r.dpid, r.unit);
      r.own_thresholds = 1;
    }
  }

  bool anyPlace = false, anyError = false;
  for (size_t i = first; i < list->size(); ++i) {
    anyPlace = anyPlace || (*list)[i].primary_dpid > 0;
    anyError = anyError || (*list)[i].last_status == "error";
  }
  if (anyPlace) FillPlaces(db, list, first, did);
  if (anyError) {
    std::map<int64_t, nv_alert_text_t> alerts;
    const std::string sql =
        "SELECT a.dpid, COALESCE(a.message,''), COALESCE(a.raised_at,0) FROM nrvn_s_alert a WHERE a.did=" + d +
        " AND a.aid IN (SELECT MAX(b.aid) FROM nrvn_s_alert b WHERE b.did=" + d +
        " AND b.dpid > 0 AND b.state IN ('active','acknowledged') AND b.message LIKE 'error: %' GROUP BY b.dpid)";
    if (db->Select(sql.c_str(), -1, ReadAlertText, &alerts) < 0) alerts.clear();
    for (size_t i = first; i < list->size(); ++i) {
      DeviceSensorRow& r = (*list)[i];
      auto a = alerts.find(r.dpid);
      if (a == alerts.end()) continue;
      r.error_message = ErrorTextAfterPrefix(a->second.message);
      r.error_raised_at = r.error_message.empty() ? 0 : a->second.raised_at;
    }
  }
  return 0;
}
