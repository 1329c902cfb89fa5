// The "composite" collector and the reader of a source sensor's last result.
#include "collect/composite/composite_collector.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/settings_text.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct SourceRow {
  bool row = false;
  std::string value;
  std::string status;
  int64_t polledAt = 0;
};

int TakeSourceRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  auto* out = static_cast<SourceRow*>(user);
  if (out->row || columnCount < 3) return 0;
  out->row = true;
  out->value = CDBU::ColumnText(row, lengths, 0);
  out->status = CDBU::ColumnText(row, lengths, 1);
  out->polledAt = CDBU::ColumnInt64(row, 2);
  return 0;
}

// The numeric start of a value text; false when it starts with no number.
bool ValueNumber(const std::string& text, double* out) {
  size_t p = 0;
  while (p < text.size() && isspace(static_cast<unsigned char>(text[p]))) ++p;
  size_t q = p;
  if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
  char* end = nullptr;
  double v = strtod(text.c_str() + p, &end);
  const bool number = q < text.size() && (isdigit(static_cast<unsigned char>(text[q])) || text[q] == '.') &&
                      end != text.c_str() + p;
  *out = number ? v : 0;
  return number;
}

bool ResolveOverDb(void* db, int64_t dpid, SourceReading* out) {
  return ReadSourceSensor(static_cast<CDBU*>(db), dpid, out);
}

// Remembers whether any source read failed.
struct TrackedResolver {
  const SourceResolver* inner;
  bool failed = false;
};

bool ResolveTracked(void* context, int64_t dpid, SourceReading* out) {
  auto* t = static_cast<TrackedResolver*>(context);
  bool ok = t->inner->fn(t->inner->context, dpid, out);
  if (!ok) t->failed = true;
  return ok;
}

}  // namespace

bool ReadSourceSensor(CDBU* db, int64_t dpid, SourceReading* out) {
  if (!db || !out) return false;
  *out = SourceReading{};
  static const char kSql[] =
      "SELECT COALESCE(last_value,''), COALESCE(last_status,''), COALESCE(last_polled_at,0) FROM "
      "nrvn_s_device_parameter WHERE dpid=?";
  CDBUBindList binds;
  binds.AddInt64(dpid);
  SourceRow row;
  if (db->SelectBound(kSql, static_cast<int32_t>(sizeof kSql - 1), &binds, TakeSourceRow, &row) < 0) {
    *out = SourceReading{};
    return false;
  }
  out->numeric = ValueNumber(row.value, &out->value);
  out->status = row.status;
  if (!row.row || row.polledAt <= 0) {
    *out = SourceReading{};
    return true;
  }
  out->found = true;
  int64_t age = static_cast<int64_t>(time(nullptr)) - row.polledAt;
  out->age = age < 0 ? 0 : age;
  return true;
}

SourceResolver SourceResolverOverDb(CDBU* db) { return SourceResolver{ResolveOverDb, db}; }

int CompositeCollector(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (!readings) return -1;
  readings->clear();
  const auto* resolver = static_cast<const SourceResolver*>(context);
  if (job.method != "composite" || !resolver || !resolver->fn) return -1;
  const int32_t stale = SettingGetInt(job.cfg, "stale", 600);
  const bool skip = SettingGet(job.cfg, "missing", "error") == "skip";
  const std::string formula = SettingGetTail(job.cfg, "formula", "");
  if (formula.empty()) return -1;
  TrackedResolver tracked{resolver};
  const SourceResolver wrapped{ResolveTracked, &tracked};
  double value = 0;
  std::string error;
  if (EvaluateFormula(formula, stale, skip, &wrapped, &value, &error) == 0) {
    nv_reading_t r = ReadingInit();
    r.value = value;
    readings->push_back(std::move(r));
    return 0;
  }
  CollectNote note;
  if (tracked.failed) {
    note.code = CollectNote::kNotJudged;
    note.reason = "Not judged: a source sensor of this composite could not be read from the database";
    note.Publish();
    return -3;
  }
  note.code = CollectNote::kFailed;
  note.reason = "The formula could not be computed: " + error;
  note.Publish();
  return -1;
}
