// NormalizePollIntervalsOnce and its three passes; the last summary that
// changed something is kept in the application state.
#include "inventory/catalog/interval_repair.h"

#include <vector>

#include "collect/settings/poll_interval.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/inventory_start.h"
#include "service/text/utf8_cut.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

const char kStateKey[] = "poll_interval_normalized";
const size_t kStateMax = 250;

struct interval_row_t {
  int64_t id = 0;
  bool isNull = false;
  int64_t interval = 0;
  int64_t fallback = 0;
  std::string code;
  std::string name;
};

int CollectRow(void* user, void* row, const unsigned long* lengths, int columns) {
  interval_row_t r;
  r.id = CDBU::ColumnInt64(row, 0);
  r.isNull = columns >= 2 && CDBU::ColumnIsNull(row, 1);
  r.interval = columns >= 2 && !r.isNull ? CDBU::ColumnInt64(row, 1) : 0;
  r.fallback = columns >= 3 && !CDBU::ColumnIsNull(row, 2) ? CDBU::ColumnInt64(row, 2) : 0;
  if (columns >= 4) r.code = CDBU::ColumnText(row, lengths, 3);
  if (columns >= 5) r.name = CDBU::ColumnText(row, lengths, 4);
  static_cast<std::vector<interval_row_t>*>(user)->push_back(r);
  return 0;
}

}  // namespace

int NormalizeIntervalPass(CDBU* db, const char* select, const char* update, bool useFallback, const char* label,
                          std::string* example, int* errors) {
  std::vector<interval_row_t> rows;
  if (db->Select(select, -1, CollectRow, &rows) < 0) {
    ++*errors;
    return 0;
  }
  int rewritten = 0;
  for (const interval_row_t& r : rows) {
    const int32_t next = EffectivePollInterval(r.isNull ? 0 : r.interval, useFallback ? r.fallback : 60);
    if (!r.isNull && r.interval == next) continue;
    CDBUBindList values;
    values.AddInt64(next);
    values.AddInt64(r.id);
    if (db->UpdatePrepared(update, -1, &values) < 0) {
      ++*errors;
      continue;
    }
    ++rewritten;
    if (example->empty()) {
      const std::string where = !r.name.empty() ? std::string(label) + r.name + "/" + r.code
                                                : r.code + " (catalog default)";
      const std::string old = r.isNull ? std::string("unset") : std::to_string(r.interval) + " s";
      *example = where + ": " + old + " -> " + std::to_string(next) + " s";
    }
  }
  return rewritten;
}

int NormalizePollIntervalsOnce(std::string* summary, CDBU* db, int64_t now) {
  if (summary) summary->clear();
  if (!db) return -1;
  int errors = 0;
  std::string typeExample, templateExample, sensorExample;
  const int types = NormalizeIntervalPass(
      db,
      "SELECT pd.pid, pd.default_poll_interval, 0, pd.code FROM nrvn_s_parameter_def pd WHERE "
      "(pd.default_poll_interval IS NULL OR pd.default_poll_interval < 30 OR pd.default_poll_interval > 86400 OR "
      "pd.default_poll_interval % 30 <> 0) ORDER BY pd.pid",
      "UPDATE nrvn_s_parameter_def SET default_poll_interval=? WHERE pid=?", false, "", &typeExample, &errors);
  const int templates = NormalizeIntervalPass(
      db,
      "SELECT dtp.dtpid, dtp.default_poll_interval, pd.default_poll_interval, pd.code, dt.dtname FROM "
      "nrvn_s_device_type_param dtp LEFT JOIN nrvn_s_parameter_def pd ON pd.pid = dtp.pid LEFT JOIN "
      "nrvn_s_device_type dt ON dt.dtid = dtp.dtid WHERE (dtp.default_poll_interval IS NULL OR "
      "dtp.default_poll_interval < 30 OR dtp.default_poll_interval > 86400 OR dtp.default_poll_interval % 30 <> 0) "
      "ORDER BY dtp.dtpid",
      "UPDATE nrvn_s_device_type_param SET default_poll_interval=? WHERE dtpid=?", true, "device type ",
      &templateExample, &errors);
  const int sensors = NormalizeIntervalPass(
      db,
      "SELECT dp.dpid, dp.poll_interval, pd.default_poll_interval, pd.code, d.display_name FROM "
      "nrvn_s_device_parameter dp LEFT JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid LEFT JOIN nrvn_s_device d ON "
      "d.did = dp.did WHERE (dp.poll_interval IS NULL OR dp.poll_interval < 30 OR dp.poll_interval > 86400 OR "
      "dp.poll_interval % 30 <> 0) ORDER BY dp.dpid",
      "UPDATE nrvn_s_device_parameter SET poll_interval=? WHERE dpid=?", true, "", &sensorExample, &errors);
  const int total = types + templates + sensors;
  if (total == 0) {
    if (errors > 0 && summary)
      *summary = "[poll] could not check sensor intervals against the 30 s step rule (" +
                 FormatCountNoun(errors, "database error", "database errors") + "); retried at the next start";
    return 0;
  }
  std::string text = "[poll] normalized ";
  if (sensors > 0) text += FormatCountNoun(sensors, "sensor interval", "sensor intervals");
  if (types + templates > 0) {
    if (sensors > 0) text += " and ";
    text += FormatCountNoun(types + templates, "catalog/template default", "catalog/template defaults");
  }
  const std::string& example =
      !sensorExample.empty() ? sensorExample : !templateExample.empty() ? templateExample : typeExample;
  text += " to 30 s steps (at least 30 s, at most 86400 s; e.g. " + example + ")";
  if (errors > 0) text += "; " + FormatCountNoun(errors, "write", "writes") + " failed and will be retried at the next start";

  const std::string state = CutUtf8(std::to_string(now) + " " + std::to_string(sensors) + " " +
                                        std::to_string(types + templates) + " " + example,
                                    kStateMax);
  CDBUBindList values;
  values.AddText(state.data(), static_cast<int32_t>(state.size()));
  values.AddText(kStateKey);
  if (db->UpdatePrepared("UPDATE nrvn_s_appstate SET v=? WHERE k=?", -1, &values) <= 0) {
    values.Init();
    values.AddText(kStateKey);
    values.AddText(state.data(), static_cast<int32_t>(state.size()));
    db->InsertPrepared("INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)", -1, &values, nullptr);
  }
  if (summary) *summary = text;
  return total;
}
