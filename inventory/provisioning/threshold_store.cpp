#include "inventory/provisioning/threshold_store.h"

#include <cstdio>
#include <cstdlib>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/format/value_format.h"

namespace {

int ReadEditRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  ThresholdEditRow r;
  r.severity = CDBU::ColumnText(row, lengths, 0);
  r.op = CDBU::ColumnText(row, lengths, 1);
  r.value = CDBU::ColumnText(row, lengths, 2);
  r.value2 = CDBU::ColumnText(row, lengths, 3);
  r.duration_s = CDBU::ColumnInt64(row, 4);
  r.trigger_count = CDBU::ColumnInt64(row, 5);
  static_cast<std::vector<ThresholdEditRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ResetEditRows(void* user) { static_cast<std::vector<ThresholdEditRow>*>(user)->clear(); }

void AddText(CDBUBindList* values, const std::string& text) {
  values->AddText(text.data(), static_cast<int32_t>(text.size()));
}

int InsertRow(CDBUTransaction* t, int64_t dpid, const ThresholdEditRow& r, int64_t isDefault, const char* step) {
  return InsertThresholdRow(t, r.severity, dpid, r.op, r.value, r.value2, r.duration_s, r.trigger_count, isDefault,
                            step);
}

struct PageSensorRow {
  bool read = false;
  std::string code, name, unit, device;
  int64_t pid = 0;
};

int ReadPageSensor(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<PageSensorRow*>(user);
  if (columns < 5 || r->read) return 0;
  r->read = true;
  r->code = CDBU::ColumnText(row, lengths, 0);
  r->name = CDBU::ColumnText(row, lengths, 1);
  r->unit = CDBU::ColumnText(row, lengths, 2);
  r->pid = CDBU::ColumnInt64(row, 3);
  r->device = CDBU::ColumnText(row, lengths, 4);
  return 0;
}

struct PageFold {
  ThresholdPageModel* model;
  int rows = 0;
};

// Only the ">" and "<" rows count for the page; the last one read gives
// the operator.
int FoldPageRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* f = static_cast<PageFold*>(user);
  if (columns < 4) return 0;
  ++f->rows;
  const std::string severity = CDBU::ColumnText(row, lengths, 0);
  const std::string op = CDBU::ColumnText(row, lengths, 1);
  if (op != ">" && op != "<") return 0;
  ThresholdPageModel* m = f->model;
  m->op = op;
  const int64_t duration = CDBU::ColumnInt64(row, 3);
  if (duration > 0) m->sustain_s = duration;
  const double value = atof(CDBU::ColumnText(row, lengths, 2).c_str());
  if (severity == "warning") {
    m->warning_set = true;
    m->warning = value;
  } else if (severity == "critical") {
    m->critical_set = true;
    m->critical = value;
  }
  return 0;
}

}  // namespace

int ReadThresholdsInForce(CDBU* db, std::vector<ThresholdEditRow>* rows, int64_t dpid, bool* own) {
  if (!rows) return -1;
  rows->clear();
  if (own) *own = false;
  if (!db) return -1;
  char sql[512];
  snprintf(sql, sizeof sql,
           "SELECT severity, operato, tvalue, COALESCE(tvalue2,''), COALESCE(duration_seconds,0), "
           "COALESCE(trigger_count,0) FROM nrvn_s_threshold WHERE dpid=%lld AND enabled=1",
           static_cast<long long>(dpid));
  if (db->Select(sql, -1, ReadEditRow, rows) < 0) {
    rows->clear();
    return -1;
  }
  if (!rows->empty()) {
    if (own) *own = true;
    return 0;
  }
  snprintf(sql, sizeof sql,
           "SELECT d.severity, d.operato, d.tvalue, COALESCE(d.tvalue2,''), COALESCE(d.duration_seconds,0), "
           "COALESCE(d.trigger_count,0) FROM nrvn_s_param_threshold_default d JOIN nrvn_s_device_parameter dp ON "
           "dp.pid=d.pid WHERE dp.dpid=%lld",
           static_cast<long long>(dpid));
  if (db->Select(sql, -1, ReadEditRow, rows) < 0) {
    rows->clear();
    return -1;
  }
  return 0;
}

int ResetSensorThresholds(CDBU* db, int64_t dpid) {
  if (!db) return -1;
  CDBUSequenceHold hold(db);
  static const char kDelete[] = "DELETE FROM nrvn_s_threshold WHERE dpid=?";
  CDBUBindList values;
  values.AddInt64(dpid);
  return db->UpdatePrepared(kDelete, static_cast<int32_t>(sizeof kDelete - 1), &values) < 0 ? -1 : 0;
}

int SaveThresholdSet(CDBU* db, const ThresholdSet& set, int64_t dpid) {
  if (!db || dpid <= 0) return -1;
  CDBUSequenceHold hold(db);
  const std::string op = set.op == "<" ? "<" : ">";
  CDBUTransaction t(db);
  if (t.Begin() < 0) return -1;
  CDBUBindList del;
  del.AddInt64(dpid);
  if (t.UpdatePrepared("DELETE FROM nrvn_s_threshold WHERE dpid=?", &del, "removing the old thresholds") < 0) return -1;
  const struct {
    const ThresholdSetLevel* level;
    const char* severity;
    const char* op;
    const char* step;
  } levels[] = {{&set.warning, "warning", op.c_str(), "the warning threshold"},
                {&set.critical, "critical", op.c_str(), "the critical threshold"},
                {&set.unusual_warning, "warning", "~", "the unusual warning"},
                {&set.unusual_critical, "critical", "~", "the unusual critical"}};
  for (const auto& l : levels) {
    if (!l.level->set) continue;
    ThresholdEditRow r;
    r.severity = l.severity;
    r.op = l.op;
    r.value = NumberToText(l.level->value);
    r.duration_s = l.level->sustain_s;
    if (InsertRow(&t, dpid, r, 0, l.step) < 0) return -1;
  }
  for (const ThresholdEditRow& r : set.kept) {
    if (r.op == ">" || r.op == "<" || r.op == "~" || r.severity.empty() || r.op.empty()) continue;
    if (InsertRow(&t, dpid, r, 1, "a kept threshold") < 0) return -1;
  }
  return t.Commit() < 0 ? -1 : 0;
}

int InsertThresholdRow(CDBUTransaction* t, const std::string& severity, int64_t dpid, const std::string& op,
                       const std::string& value, const std::string& value2, int64_t durationS, int64_t triggerCount,
                       int64_t isDefault, const char* step) {
  if (!t) return -1;
  static const std::string kInsert =
      "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, tvalue2, duration_seconds, trigger_count, "
      "is_default, enabled) VALUES (?,?,?,?,?,?,?,?,?)";
  CDBUBindList values;
  values.AddInt64(dpid);
  AddText(&values, severity);
  AddText(&values, op);
  AddText(&values, value);
  AddText(&values, value2);
  values.AddInt64(durationS > 0 ? durationS : 0);
  values.AddInt64(triggerCount > 0 ? triggerCount : 0);
  values.AddInt64(isDefault);
  values.AddInt64(1);
  return t->InsertPrepared(kInsert, &values, nullptr, step);
}

int SensorBelongsToDevice(CDBU* db, int64_t did, int64_t dpid) {
  if (!db) return -1;
  int64_t n = -1;
  char sql[160];
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=%lld AND did=%lld",
           static_cast<long long>(dpid), static_cast<long long>(did));
  if (CDBU::SelectFirstInt64(db, sql, &n) < 0 || n < 0) return -1;
  return n > 0 ? 1 : 0;
}

int LoadThresholdPage(CDBU* db, ThresholdPageModel* model, int64_t did, int64_t dpid) {
  if (!db || !model) return -1;
  CDBUSequenceHold hold(db);
  model->did = did;
  model->dpid = dpid;
  char sql[512];
  snprintf(sql, sizeof sql,
           "SELECT pd.code, pd.pname, COALESCE(pd.unit,''), dp.pid, d.display_name FROM nrvn_s_device_parameter dp "
           "JOIN nrvn_s_parameter_def pd ON pd.pid=dp.pid JOIN nrvn_s_device d ON d.did=dp.did WHERE dp.dpid=%lld "
           "AND dp.did=%lld",
           static_cast<long long>(dpid), static_cast<long long>(did));
  PageSensorRow sensor;
  if (db->Select(sql, -1, ReadPageSensor, &sensor) < 0) return -1;
  if (!sensor.read) {
    model->found = false;
    return 0;
  }
  model->found = true;
  model->code = sensor.code;
  model->parameter_name = sensor.name;
  model->unit = sensor.unit;
  model->pid = sensor.pid;
  model->device_name = sensor.device;
  model->op = ">";
  PageFold fold{model};
  snprintf(sql, sizeof sql,
           "SELECT severity, operato, tvalue, COALESCE(duration_seconds,0) FROM nrvn_s_threshold WHERE dpid=%lld AND "
           "enabled=1",
           static_cast<long long>(dpid));
  // A failed read is never "no own rows": the defaults would be shown (and
  // saved) in their place.
  if (db->Select(sql, -1, FoldPageRow, &fold) < 0) return -1;
  if (fold.rows > 0) {
    model->has_own_rows = true;
    return 0;
  }
  // no own rows: the defaults are shown
  snprintf(sql, sizeof sql,
           "SELECT severity, operato, tvalue, COALESCE(duration_seconds,0) FROM nrvn_s_param_threshold_default WHERE "
           "pid=%lld",
           static_cast<long long>(sensor.pid));
  return db->Select(sql, -1, FoldPageRow, &fold) < 0 ? -1 : 0;
}

int SaveSensorThresholds(CDBU* db, const std::string& op, int64_t dpid, bool warnSet, double warn, bool critSet,
                         double crit, int64_t sustainS) {
  return SaveSensorThresholdLevels(db, op, dpid, warnSet, sustainS, critSet, sustainS, warn, crit);
}

int SaveSensorThresholdLevels(CDBU* db, const std::string& op, int64_t dpid, bool warnSet, int64_t warnSustainS,
                              bool critSet, int64_t critSustainS, double warn, double crit) {
  if (!db) return -1;
  CDBUSequenceHold hold(db);
  const std::string oper = op == "<" ? "<" : ">";
  CDBUTransaction t(db);
  if (t.Begin() < 0) return -1;
  char sql[512];
  // enabled rows only, as every reader counts them: a sensor whose own rows
  // are all disabled lives on its inherited defaults
  snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM nrvn_s_threshold WHERE dpid=%lld AND enabled=1",
           static_cast<long long>(dpid));
  int64_t own = 0;
  if (t.SelectFirstInt64(sql, &own, "reading the sensor's own rows") < 0) return -1;
  if (own == 0) {
    snprintf(sql, sizeof sql,
             "SELECT d.severity, d.operato, d.tvalue, COALESCE(d.tvalue2,''), COALESCE(d.duration_seconds,0), "
             "COALESCE(d.trigger_count,0) FROM nrvn_s_param_threshold_default d JOIN nrvn_s_device_parameter dp ON "
             "dp.pid=d.pid WHERE dp.dpid=%lld AND d.operato NOT IN ('>','<')",
             static_cast<long long>(dpid));
    std::vector<ThresholdEditRow> inherited;
    if (t.Select(sql, ReadEditRow, &inherited, ResetEditRows, "reading the inherited rows") < 0) return -1;
    for (const ThresholdEditRow& r : inherited) {
      if (InsertRow(&t, dpid, r, 1, "keeping an inherited threshold") < 0) return -1;
    }
  }
  CDBUBindList del;
  del.AddInt64(dpid);
  if (t.UpdatePrepared("DELETE FROM nrvn_s_threshold WHERE dpid=? AND operato IN ('>','<')", &del,
                       "removing the old override") < 0)
    return -1;
  const struct {
    bool set;
    const char* severity;
    double value;
    int64_t sustain;
    const char* step;
  } levels[] = {{warnSet, "warning", warn, warnSustainS, "the warning threshold"},
                {critSet, "critical", crit, critSustainS, "the critical threshold"}};
  for (const auto& l : levels) {
    if (!l.set) continue;
    if (InsertThresholdRow(&t, l.severity, dpid, oper, NumberToText(l.value), std::string(), l.sustain, 0, 0,
                           l.step) < 0)
      return -1;
  }
  return t.Commit() < 0 ? -1 : 0;
}
