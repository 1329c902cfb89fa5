#include "inventory/provisioning/threshold_store.h"

#include <cstdio>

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

void AddText(CDBUBindList* values, const std::string& text) {
  values->AddText(text.data(), static_cast<int32_t>(text.size()));
}

int InsertRow(CDBUTransaction* t, int64_t dpid, const ThresholdEditRow& r, int64_t isDefault, const char* step) {
  static const std::string kInsert =
      "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, tvalue2, duration_seconds, trigger_count, "
      "is_default, enabled) VALUES (?,?,?,?,?,?,?,?,?)";
  CDBUBindList values;
  values.AddInt64(dpid);
  AddText(&values, r.severity);
  AddText(&values, r.op);
  AddText(&values, r.value);
  AddText(&values, r.value2);
  values.AddInt64(r.duration_s > 0 ? r.duration_s : 0);
  values.AddInt64(r.trigger_count > 0 ? r.trigger_count : 0);
  values.AddInt64(isDefault);
  values.AddInt64(1);
  return t->InsertPrepared(kInsert, &values, nullptr, step);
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
