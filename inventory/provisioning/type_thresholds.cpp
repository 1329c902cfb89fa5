// Copying a device type's enabled thresholds onto its sensors: every row is
// read before the first insert, so a sensor gets all of its type's levels.
#include "inventory/provisioning/type_thresholds.h"

#include <cstdio>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/format/value_format.h"

namespace {

struct TypeThresholdRow {
  int64_t dpid = 0;
  std::string severity, op, value, value2;
  int64_t duration = 0;
};

int ReadTypeThreshold(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 6) return 0;
  TypeThresholdRow r;
  r.dpid = CDBU::ColumnInt64(row, 0);
  r.severity = CDBU::ColumnText(row, lengths, 1);
  r.op = CDBU::ColumnText(row, lengths, 2);
  r.value = CDBU::ColumnText(row, lengths, 3);
  r.value2 = CDBU::ColumnText(row, lengths, 4);
  r.duration = CDBU::ColumnInt64(row, 5);
  static_cast<std::vector<TypeThresholdRow>*>(user)->push_back(std::move(r));
  return 0;
}

void AddText(CDBUBindList* values, const std::string& text) {
  values->AddText(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

int ApplyTypeThresholdsToSensors(CDBU* db, int64_t did, int64_t dtid) {
  if (!db || did <= 0 || dtid <= 0) return 0;
  CDBUSequenceHold hold(db);
  char sql[640];
  snprintf(sql, sizeof sql,
           "SELECT dp.dpid, t.severity, t.operato, t.tvalue, COALESCE(t.tvalue2,''), COALESCE(t.duration_seconds,0) "
           "FROM nrvn_s_device_parameter dp JOIN nrvn_s_device_type_param dtp ON dtp.dtid=%lld AND dtp.pid=dp.pid "
           "JOIN nrvn_s_device_type_threshold t ON t.dtpid=dtp.dtpid AND t.enabled=1 WHERE dp.did=%lld AND NOT "
           "EXISTS (SELECT 1 FROM nrvn_s_threshold x WHERE x.dpid=dp.dpid)",
           static_cast<long long>(dtid), static_cast<long long>(did));
  std::vector<TypeThresholdRow> rows;
  if (db->Select(sql, -1, ReadTypeThreshold, &rows) < 0) rows.clear();
  static const char kInsert[] =
      "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, tvalue2, duration_seconds, trigger_count, "
      "is_default, enabled) VALUES (?,?,?,?,?,?,?,?,?)";
  int inserted = 0;
  for (const TypeThresholdRow& r : rows) {
    CDBUBindList values;
    values.AddInt64(r.dpid);
    AddText(&values, r.severity);
    AddText(&values, r.op);
    AddText(&values, r.value);
    AddText(&values, r.value2);
    values.AddInt64(r.duration > 0 ? r.duration : 0);
    values.AddInt64(0);
    values.AddInt64(0);
    values.AddInt64(1);
    if (db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &values, nullptr) < 0) return -1;
    ++inserted;
  }
  return inserted;
}

int SaveDeviceTypeThresholds(CDBU* db, const std::string& op, int64_t dtpid, bool warnSet, double warn, bool critSet,
                             double crit, int64_t sustainS) {
  if (!db || dtpid <= 0) return -1;
  CDBUSequenceHold hold(db);
  const std::string oper = op == "<" ? "<" : ">";
  const int64_t sustain = sustainS > 0 ? sustainS : 0;
  CDBUTransaction t(db);
  if (t.Begin() < 0) return -1;
  {
    CDBUBindList key;
    key.AddInt64(dtpid);
    if (t.UpdatePrepared("DELETE FROM nrvn_s_device_type_threshold WHERE dtpid=?", &key,
                         "removing the old type threshold") < 0) {
      return -1;
    }
  }
  static const char kInsert[] =
      "INSERT INTO nrvn_s_device_type_threshold (dtpid, severity, operato, tvalue, tvalue2, duration_seconds, "
      "trigger_count, enabled) VALUES (?,?,?,?,?,?,?,?)";
  const struct {
    bool set;
    const char* severity;
    double value;
    const char* step;
  } levels[] = {{warnSet, "warning", warn, "the warning type threshold"},
                {critSet, "critical", crit, "the critical type threshold"}};
  for (const auto& l : levels) {
    if (!l.set) continue;
    CDBUBindList values;
    values.AddInt64(dtpid);
    AddText(&values, l.severity);
    AddText(&values, oper);
    AddText(&values, NumberToText(l.value));
    AddText(&values, std::string());
    values.AddInt64(sustain);
    values.AddInt64(0);
    values.AddInt64(1);
    if (t.InsertPrepared(kInsert, &values, nullptr, l.step) < 0) return -1;
  }
  return t.Commit() < 0 ? -1 : 0;
}
