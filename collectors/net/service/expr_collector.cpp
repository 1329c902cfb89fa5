// The "expr" collector: a formula over other sensors of the same device,
// each identifier a sensor type code naming the device's lowest-numbered
// enabled sensor of the type, resolved to that sensor's last stored value
// or, for a sensor with instances, to its newest fresh sample per instance
// in its own series (then the result has one reading per shared instance). The
// identifiers reach the database only as bound values.
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/results/series_keys.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/service/expression.h"
#include "collectors/net/service_collectors.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

using WalkValues = std::map<std::string, double>;

struct LastValueUser {
  CDBU* db = nullptr;
  int64_t did = 0;
};

struct WalkUser {
  const std::map<std::string, double>* scalars = nullptr;
  const std::map<std::string, WalkValues>* walks = nullptr;
  const std::string* instance = nullptr;
};

struct LastValueRow {
  bool found = false;
  std::string value;
  std::string status;
};
int KeepLastValue(void* user, void* row, const unsigned long* lengths, int) {
  auto* r = static_cast<LastValueRow*>(user);
  if (r->found) return 0;
  r->found = true;
  r->value = CDBU::ColumnIsNull(row, 0) ? "" : CDBU::ColumnText(row, lengths, 0);
  r->status = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

}  // namespace

// The last stored value of the device's lowest-numbered enabled sensor of the
// type; false when it is unreadable, failed or not a plain number.
bool ReadSensorLastValue(void* user, const std::string& name, double* value) {
  auto* u = static_cast<LastValueUser*>(user);
  if (!u || !u->db) return false;
  const std::string sql = "SELECT " + CDBU::TopClause(u->db, 1) +
                          "dp.last_value, COALESCE(dp.last_status,'') FROM nrvn_s_device_parameter dp JOIN "
                          "nrvn_s_parameter_def p ON p.pid = dp.pid WHERE dp.did = ? AND p.code = ? AND "
                          "dp.enabled = 1 AND COALESCE(dp.primary_dpid,0) = 0 ORDER BY dp.dpid" +
                          CDBU::LimitClause(u->db, 1);
  CDBUBindList values;
  values.AddInt64(u->did);
  values.AddText(name.data(), static_cast<int32_t>(name.size()));
  LastValueRow row;
  if (u->db->SelectBound(sql.data(), static_cast<int32_t>(sql.size()), &values, KeepLastValue, &row) < 0) return false;
  if (!row.found || row.status == "error" || row.status == "critical" || row.value.empty()) return false;
  const char* start = row.value.c_str();
  char* end = nullptr;
  const double v = strtod(start, &end);
  if (end == start) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  if (value) *value = v;
  return true;
}

// A scalar of the name, else the current instance's value in its walk.
bool ExprWalkResolve(void* user, const std::string& name, double* value) {
  auto* u = static_cast<WalkUser*>(user);
  if (!u) return false;
  auto s = u->scalars->find(name);
  if (s != u->scalars->end()) {
    *value = s->second;
    return true;
  }
  auto w = u->walks->find(name);
  if (w == u->walks->end() || !u->instance) return false;
  auto v = w->second.find(*u->instance);
  if (v == w->second.end()) return false;
  *value = v->second;
  return true;
}

namespace {

int KeepSeriesDpid(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<std::pair<bool, int64_t>*>(user);
  if (r->first || columns < 1) return 0;
  *r = {true, CDBU::ColumnInt64(row, 0)};
  return 0;
}

// The series key of the sensor an identifier names (the one whose last
// value ReadSensorLastValue reads); the code itself when the device has no
// such sensor or it cannot be read (its series, if any, is the code's).
std::string IdentifierSeriesKey(CDBU* db, int64_t did, const std::string& code) {
  if (!db) return code;
  const std::string sql = "SELECT " + CDBU::TopClause(db, 1) + SensorSeriesDpidSql("dp") +
                          " FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def p ON p.pid = dp.pid WHERE "
                          "dp.did = ? AND p.code = ? AND dp.enabled = 1 AND COALESCE(dp.primary_dpid,0) = 0 ORDER BY "
                          "dp.dpid" +
                          CDBU::LimitClause(db, 1);
  CDBUBindList values;
  values.AddInt64(did);
  values.AddText(code.data(), static_cast<int32_t>(code.size()));
  std::pair<bool, int64_t> row(false, 0);
  if (db->SelectBound(sql.data(), static_cast<int32_t>(sql.size()), &values, KeepSeriesDpid, &row) < 0 || !row.first)
    return code;
  return SensorSeriesKey(code, row.second, 0, 0);
}

}  // namespace

// The newest value of each instance series "<key>:<instance>" of the
// device within the last fresh seconds, key the series key of the sensor
// the identifier names.
bool ReadWalkValues(CTsdbStoreSet* stores, CDBU* db, const std::string& code, int64_t did, int fresh,
                    std::map<std::string, double>* out) {
  out->clear();
  if (!stores || did <= 0) return false;
  CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(did));
  if (!store) return false;
  const std::string prefix = IdentifierSeriesKey(db, did, code) + ":";
  std::vector<std::string> kept;
  std::vector<int32_t> columns;
  for (const std::string& name : store->MetricNames()) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const int32_t column = store->MetricIndex(name);
    if (column < 0) continue;
    kept.push_back(name);
    columns.push_back(column);
  }
  if (kept.empty()) return false;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::vector<TsdbRow> rows;
  store->ReadRows(&rows, now - fresh, now + 1, columns);
  for (size_t i = 0; i < kept.size(); ++i) {
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      if (i >= row->values.size() || std::isnan(row->values[i])) continue;
      (*out)[kept[i].substr(prefix.size())] = row->values[i];
      break;
    }
  }
  return !out->empty();
}

int CollectExpr(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  auto* ctx = static_cast<nv_expr_collector_ctx_t*>(context);
  if (!out) return -1;
  out->clear();
  if (job.method != "expr") return -1;
  if (!ctx || !ctx->db) return CollectFailed("Not read: this program gives the expression no database to read from");
  const std::string expr = SettingGet(job.cfg, "expr", "");
  if (expr.empty()) return CollectFailed("Not asked: this expression sensor has no expression");
  if (expr.find_first_of("'\"") != std::string::npos)
    return CollectFailed("Not asked: the expression holds a quote, which it may not");
  int fresh = SettingGetInt(job.cfg, "fresh", 900);
  if (fresh <= 0) fresh = 900;

  LastValueUser last{ctx->db, job.did};
  std::map<std::string, double> scalars;
  std::map<std::string, WalkValues> walks;
  std::vector<std::string> names;
  ExprIdentifiers(expr, &names);
  CTsdbStoreSet* stores = ctx->stores ? ctx->stores(ctx->storesSource) : nullptr;
  for (const std::string& name : names) {
    double v = 0;
    if (ReadSensorLastValue(&last, name, &v)) {
      scalars[name] = v;
      continue;
    }
    if (!stores || !ReadWalkValues(stores, ctx->db, name, job.did, fresh, &walks[name]))
      return CollectFailed("No value: '" + name + "' of the expression has no usable value on this device (no such sensor, disabled, not ok, or no recent number)");
  }

  std::string error;
  if (walks.empty()) {
    double v = 0;
    if (!EvaluateExpression(expr, ReadSensorLastValue, &last, &v, &error)) {
      CollectNoteFromText(error);
      return -1;
    }
    nv_reading_t r;
    r.value = v;
    out->push_back(r);
    return 0;
  }
  // The instances of the first walk (by name) that every walk has.
  const WalkValues& first = walks.begin()->second;
  for (const auto& [instance, unused] : first) {
    bool shared = true;
    for (const auto& [name, values] : walks) shared = shared && values.count(instance) > 0;
    if (!shared) continue;
    WalkUser user{&scalars, &walks, &instance};
    double v = 0;
    if (!EvaluateExpression(expr, ExprWalkResolve, &user, &v, &error)) continue;
    nv_reading_t r;
    r.instance = instance;
    r.label = instance;
    r.value = v;
    out->push_back(r);
  }
  if (out->empty())
    return CollectFailed(!error.empty() ? error
                                        : std::string("No shared instance: the expression's walks have no instance "
                                                      "in common"));
  return 0;
}
