// The built-in defaults of a sensor code and the statements that write them.
#include "inventory/provisioning/builtin_sensor_defaults.h"

#include <cstdio>

#include "collect/settings/poll_interval.h"
#include "inventory/catalog/catalog_content.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/query_scalar.h"

namespace {

template <typename Row>
void TakeLevels(const Row& row, BuiltinDefaults* d) {
  d->interval = EffectivePollInterval(row.interval, 60);
  d->op = row.op ? row.op : "";
  d->warnSet = row.hasWarn;
  d->warn = row.warn;
  d->critSet = row.hasCrit;
  d->crit = row.crit;
  d->found = true;
}

void AddText(CDBUBindList* values, const std::string& text) {
  values->AddText(text.data(), static_cast<int32_t>(text.size()));
}

// Rows changed by one bound statement; a failure changes nothing.
int ChangedRows(int rc) { return rc > 0 ? rc : 0; }

int RefreshThresholdValue(CDBU* db, const std::string& code, int64_t did, const char* severity, double value) {
  const std::string v = FormatDoubleG(value);
  const std::string sev = severity;
  CDBUBindList values;
  AddText(&values, v);
  AddText(&values, sev);
  AddText(&values, v);
  AddText(&values, code);
  int changed = ChangedRows(db->UpdatePrepared(
      "UPDATE nrvn_s_param_threshold_default SET tvalue=? WHERE severity=? AND tvalue<>? AND pid IN "
      "(SELECT pid FROM nrvn_s_parameter_def WHERE code=?)",
      -1, &values));
  if (did <= 0) return changed;
  values.Clear();
  AddText(&values, v);
  AddText(&values, sev);
  AddText(&values, v);
  values.AddInt64(did);
  AddText(&values, code);
  changed += ChangedRows(db->UpdatePrepared(
      "UPDATE nrvn_s_threshold SET tvalue=? WHERE is_default=1 AND severity=? AND tvalue<>? AND dpid IN "
      "(SELECT dp.dpid FROM nrvn_s_device_parameter dp  JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid "
      "WHERE dp.did=? AND pd.code=?)",
      -1, &values));
  return changed;
}

}  // namespace

BuiltinDefaults BuiltinSensorDefaults(const std::string& code) {
  BuiltinDefaults d;
  for (int i = 0; i < CatalogWmiTypeCount(); ++i) {
    const catalog_wmi_type_t& row = CatalogWmiTypeAt(i);
    if (code != row.code) continue;
    TakeLevels(row, &d);
    d.wmiClass = row.wmiClass ? row.wmiClass : "";
    d.wmiProperty = row.wmiProperty ? row.wmiProperty : "";
    d.wmiFilter = row.wmiFilter ? row.wmiFilter : "";
    return d;
  }
  for (int i = 0; i < CatalogAddressTypeCount(); ++i) {
    const catalog_address_type_t& row = CatalogAddressTypeAt(i);
    if (code != row.code) continue;
    TakeLevels(row, &d);
    d.wmiClass = row.wmiClass ? row.wmiClass : "";
    d.wmiProperty = row.wmiProperty ? row.wmiProperty : "";
    return d;
  }
  for (int i = 0; i < CatalogConfigTypeCount(); ++i) {
    const catalog_config_type_t& row = CatalogConfigTypeAt(i);
    if (code != row.code) continue;
    TakeLevels(row, &d);
    return d;
  }
  return d;
}

void InsertDefaultThreshold(int64_t dpid, const std::string& op, double value, CDBU* db, const char* severity) {
  if (!db || !severity) return;
  const std::string opText = op.empty() ? std::string(">") : op;
  const std::string valueText = FormatDoubleG(value);
  CDBUBindList values;
  values.AddInt64(dpid);
  values.AddText(severity);
  AddText(&values, opText);
  AddText(&values, valueText);
  values.AddText("", 0);
  values.AddInt64(0);
  values.AddInt64(0);
  values.AddInt64(1);
  values.AddInt64(1);
  static const char kSql[] =
      "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, tvalue2, duration_seconds, trigger_count, "
      "is_default, enabled) VALUES (?,?,?,?,?,?,?,?,?)";
  db->InsertPrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &values, nullptr);
}

void ApplyBuiltinDefaultThresholds(CDBU* db, int64_t did, int64_t pid) {
  if (!db) return;
  char sql[224];
  snprintf(sql, sizeof sql,
           "SELECT dpid FROM nrvn_s_device_parameter WHERE did=%lld AND pid=%lld AND COALESCE(primary_dpid,0)=0 "
           "ORDER BY dpid",
           static_cast<long long>(did), static_cast<long long>(pid));
  const int64_t dpid = QueryScalarInt64(db, sql);
  if (dpid <= 0) return;
  std::string code;
  if (CDBU::SelectFirstText(db, "SELECT code FROM nrvn_s_parameter_def WHERE pid=" + std::to_string(pid), &code) <=
          0 ||
      code.empty())
    return;
  const BuiltinDefaults d = BuiltinSensorDefaults(code);
  if (!d.found || (!d.warnSet && !d.critSet)) return;
  // The count and the inserts under one hold, so a second caller finds the rows.
  CDBUSequenceHold hold(db);
  if (QueryScalarInt64(db, "SELECT COUNT(*) FROM nrvn_s_threshold WHERE dpid=" + std::to_string(dpid) +
                               " AND is_default=1") != 0)
    return;
  if (d.warnSet) InsertDefaultThreshold(dpid, d.op, d.warn, db, "warning");
  if (d.critSet) InsertDefaultThreshold(dpid, d.op, d.crit, db, "critical");
}

int RefreshBuiltinSensorDefaults(CDBU* db, const std::string& code, int64_t did) {
  if (!db || code.empty()) return -1;
  const BuiltinDefaults d = BuiltinSensorDefaults(code);
  if (!d.found) return 0;
  int changed = 0;
  CDBUBindList values;
  values.AddInt64(d.interval);
  AddText(&values, code);
  values.AddInt64(d.interval);
  changed += ChangedRows(db->UpdatePrepared(
      "UPDATE nrvn_s_parameter_def SET default_poll_interval=? WHERE code=? AND COALESCE(default_poll_interval,0)<>?",
      -1, &values));
  if (did > 0) {
    values.Clear();
    values.AddInt64(d.interval);
    values.AddInt64(did);
    AddText(&values, code);
    values.AddInt64(d.interval);
    changed += ChangedRows(db->UpdatePrepared(
        "UPDATE nrvn_s_device_parameter SET poll_interval=? WHERE did=? AND pid IN "
        "(SELECT pid FROM nrvn_s_parameter_def WHERE code=?) AND COALESCE(poll_interval,0)<>?",
        -1, &values));
  }
  if (d.warnSet) changed += RefreshThresholdValue(db, code, did, "warning", d.warn);
  if (d.critSet) changed += RefreshThresholdValue(db, code, did, "critical", d.crit);
  return changed;
}
