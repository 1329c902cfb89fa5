// Series by step: the cells of the minute tables, of the probes' summaries
// and of the hourly history, each with the minutes of data it rests on, the
// period of its source and its origin, read by ReadFlowSeriesRows through
// the figure connection.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"

namespace {

// The shapes of a series row: which key columns follow the step start.
enum SeriesShape { kShapeIface = 0, kShapeExporter = 1, kShapeDscp = 2, kShapeApp = 3 };

std::string MinuteSeriesSql(int64_t step, const char* selectTail, const std::string& exporter, int64_t to,
                            int64_t probe, const char* addressClause, const char* groupTail) {
  std::string sql = "SELECT " + FlowSqlBucketExpr("bucket_ts", step) + selectTail;
  AppendFlowFilter(&sql, exporter, to, probe);
  sql += addressClause;
  sql += groupTail;
  return sql;
}

std::string SummarySeriesSql(int64_t step, const char* selectTail, const std::string& exporter, int64_t to,
                             int64_t probe, const char* kindClause, const char* groupTail) {
  std::string sql = "SELECT " + FlowSqlBucketExpr("period_start", step) + selectTail;
  AppendSummaryFilter(&sql, exporter, probe);
  sql += kindClause;
  if (to > 0) sql += " AND period_start + period_s <= ?";
  sql += groupTail;
  return sql;
}

}  // namespace

FlowSeriesRow FlowSeriesRowCopy(const FlowSeriesRow& row) { return row; }

std::string FlowHourSeriesSql(int kind, int64_t step, int64_t to, int64_t probe, const std::string& exporter) {
  static const char* const kTables[4] = {"nv_flow_hour_iface", "nv_flow_hour_exporter", "nv_flow_hour_dscp",
                                         "nv_flow_hour_app"};
  static const char* const kKeys[4] = {"exporter_ip, if_index", "exporter_ip", "dscp", "app, proto, port, cls"};
  static const char* const kSums[4] = {"SUM(in_bytes) AS a, SUM(out_bytes) AS b", "SUM(bytes) AS a, SUM(packets) AS b",
                                       "SUM(bytes) AS a, SUM(packets) AS b", "SUM(bytes) AS a, SUM(packets) AS b"};
  if (kind < 0 || kind > 3) return std::string();
  const std::string keys = kKeys[kind];
  std::string inner = "SELECT bucket_ts AS h, " + keys + ", " + kSums[kind] +
                      ", MIN(60, SUM(minutes)) AS m, MAX(CASE WHEN src = 1 THEN 2 WHEN pbid > 0 THEN 1 ELSE 0 END) "
                      "AS o FROM " +
                      kTables[kind];
  AppendFlowFilter(&inner, exporter, to, probe);
  inner += " GROUP BY bucket_ts, " + keys;
  return "SELECT " + FlowSqlBucketExpr("h", step) + ", " + keys + ", SUM(a), SUM(b), SUM(m), 3600, MAX(o) FROM (" +
         inner + ") GROUP BY 1, " + keys + " ORDER BY 1, " + keys;
}

int ReadFlowSeriesRows(sqlite3* db, nv_flow_query_t* query) {
  if (!query->out) return -1;
  FigureStatement st(db, query->sql);
  if (!st) return -1;
  if (query->summary) {
    st.ContinueAt(BindSummaryFilter(st.get(), query->exporter, query->from, query->probe));
    if (!query->address.empty()) st.Text(query->address);
    if (query->to > 0) st.Int(query->to);
  } else {
    BindFlowFilter(&st, query->exporter, query->from, query->to, query->probe);
    if (!query->address.empty()) st.Text(query->address);
  }
  int count = 0;
  const int shape = query->shape;
  std::vector<FlowSeriesRow>* out = query->out;
  const bool done = st.Rows([&](sqlite3_stmt* s) {
    FlowSeriesRow r;
    int c = 0;
    r.ts = FigureInt(s, c++);
    if (shape == kShapeIface || shape == kShapeExporter) r.exporter = FigureText(s, c++);
    if (shape == kShapeIface) r.if_index = sqlite3_column_int(s, c++);
    if (shape == kShapeDscp) r.dscp = FigureByte(s, c++);
    if (shape == kShapeApp) {
      r.app = FigureText(s, c++);
      r.proto = FigureByte(s, c++);
      r.port = FigurePort(s, c++);
      r.cls = FigureByte(s, c++);
    }
    r.a = FigureInt(s, c++);
    r.b = FigureInt(s, c++);
    r.minutes = static_cast<int32_t>(FigureInt(s, c++));
    r.period = static_cast<int32_t>(FigureInt(s, c++));
    r.origin = static_cast<int32_t>(FigureInt(s, c++));
    out->push_back(std::move(r));
    count += 1;
  });
  return done ? count : -1;
}

namespace {

int RunSeries(FlowStore* store, std::string sql, const std::string& exporter, const std::string& address,
              int64_t from, int64_t to, int64_t probe, bool summary, int shape, std::vector<FlowSeriesRow>* out) {
  nv_flow_query_t q;
  q.sql = std::move(sql);
  q.exporter = exporter;
  q.address = address;
  q.from = from;
  q.to = to;
  q.probe = probe;
  q.summary = summary;
  q.shape = shape;
  q.out = out;
  return store->RunFigureQuery(ReadFlowSeriesRows, &q);
}


// The series of the application, DSCP and interface minute tables at a step
// of whole hours, read from their hour sums for the hours the sums hold
// whole and from the minute rows for the rest of the window (its first and
// last part hours and the hours marked cut), in one read transaction, merged
// into the rows the minute statement alone would answer, in its order.
using SeriesKey = std::tuple<int64_t, std::string, int32_t, uint8_t, std::string, uint8_t, uint16_t, uint8_t>;

SeriesKey KeyOfRow(const FlowSeriesRow& r) {
  return SeriesKey(r.ts, r.exporter, r.if_index, r.dscp, r.app, r.proto, r.port, r.cls);
}

void MergeRow(std::map<SeriesKey, FlowSeriesRow>* merged, FlowSeriesRow&& row) {
  auto [it, added] = merged->try_emplace(KeyOfRow(row));
  if (added) {
    it->second = std::move(row);
    return;
  }
  FlowSeriesRow& m = it->second;
  m.a += row.a;
  m.b += row.b;
  m.minutes += row.minutes;
  m.origin = std::max(m.origin, row.origin);
}

// The hour sums of [from, to) but the cut hours, each hour's rows of one key
// (the shape's key columns) summed and their minute bits joined.
bool ReadHourSums(sqlite3* db, int shape, int64_t from, int64_t to, int64_t step, const std::string& exporter,
                  int64_t probe, const std::set<int64_t>& cut, std::map<SeriesKey, FlowSeriesRow>* merged) {
  const bool app = shape == kShapeApp;
  std::string sql = app ? "SELECT hour_ts, '', 0, app, proto, port, cls, bytes, packets, minute_bits, pbid FROM "
                          "nv_flow_app_hours"
                    : shape == kShapeIface
                        ? "SELECT hour_ts, exporter_ip, if_index, '', 0, 0, 0, in_bytes, out_bytes, minute_bits, "
                          "pbid FROM nv_flow_iface_hours"
                        : "SELECT hour_ts, exporter_ip, dscp, '', 0, 0, 0, bytes, packets, minute_bits, pbid FROM "
                          "nv_flow_dscp_hours";
  sql += " WHERE hour_ts >= ? AND hour_ts < ?";
  if (probe >= 0) sql += " AND pbid = ?";
  if (!exporter.empty()) sql += " AND exporter_ip = ?";
  FigureStatement st(db, sql);
  if (!st) return false;
  st.Int(from);
  st.Int(to);
  if (probe >= 0) st.Int(probe);
  if (!exporter.empty()) st.Text(exporter);
  struct Hour {
    int64_t a = 0;
    int64_t b = 0;
    uint64_t bits = 0;
    int32_t origin = 0;
  };
  std::map<SeriesKey, Hour> hours;
  const bool done = st.Rows([&](sqlite3_stmt* s) {
    const int64_t h = FigureInt(s, 0);
    if (cut.count(h)) return;
    const bool iface = shape == kShapeIface;
    SeriesKey key(h, shape == kShapeExporter || iface ? FigureText(s, 1) : std::string(),
                  iface ? sqlite3_column_int(s, 2) : 0,
                  shape == kShapeDscp ? FigureByte(s, 2) : uint8_t{0}, app ? FigureText(s, 3) : std::string(),
                  app ? FigureByte(s, 4) : uint8_t{0}, app ? FigurePort(s, 5) : uint16_t{0},
                  app ? FigureByte(s, 6) : uint8_t{0});
    Hour& hour = hours[key];
    hour.a += FigureInt(s, 7);
    hour.b += FigureInt(s, 8);
    hour.bits |= static_cast<uint64_t>(FigureInt(s, 9));
    if (FigureInt(s, 10) > 0) hour.origin = 1;
  });
  if (!done) return false;
  for (auto& [key, hour] : hours) {
    FlowSeriesRow r;
    r.ts = std::get<0>(key) / step * step;
    r.exporter = std::get<1>(key);
    r.if_index = std::get<2>(key);
    r.dscp = std::get<3>(key);
    r.app = std::get<4>(key);
    r.proto = std::get<5>(key);
    r.port = std::get<6>(key);
    r.cls = std::get<7>(key);
    r.a = hour.a;
    r.b = hour.b;
    r.minutes = __builtin_popcountll(hour.bits);
    r.period = 60;
    r.origin = hour.origin;
    MergeRow(merged, std::move(r));
  }
  return true;
}

int HourSumSeries(FlowStore* store, const std::string& minuteSql, int shape, int64_t from, int64_t to, int64_t step,
                  const std::string& exporter, int64_t probe, std::vector<FlowSeriesRow>* out) {
  const int64_t first = from <= 0 ? 0 : (from + 3599) / 3600 * 3600;
  const int64_t last = to / 3600 * 3600;
  if (step % 3600 != 0 || to <= 0 || from < 0 || first >= last) {
    return RunSeries(store, minuteSql, exporter, std::string(), from, to, probe, false, shape, out);
  }
  bool summed = false;
  const int rc = store->RunFigureQuery([&](sqlite3* db) {
    const bool transaction = sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) ==
                                                                 SQLITE_OK;
    std::set<int64_t> cut;
    bool ok = false;
    {
      FigureStatement marks(db, "SELECT hour_ts FROM nv_flow_hour_sums_cut WHERE tbl = ? AND hour_ts >= ? AND "
                                "hour_ts < ?");
      if (marks) {
        marks.Int(shape == kShapeApp ? 1 : shape == kShapeIface ? 3 : 2);
        marks.Int(first);
        marks.Int(last);
        ok = marks.Rows([&](sqlite3_stmt* s) { cut.insert(FigureInt(s, 0)); });
      }
    }
    std::map<SeriesKey, FlowSeriesRow> merged;
    ok = ok && ReadHourSums(db, shape, first, last, step, exporter, probe, cut, &merged);
    if (ok) {
      summed = true;
      // the minute rows of the part hours and of the cut ones
      std::vector<std::pair<int64_t, int64_t>> spans;
      if (from < first) spans.emplace_back(from, first);
      for (int64_t h : cut) {
        if (!spans.empty() && spans.back().second == h)
          spans.back().second = h + 3600;
        else
          spans.emplace_back(h, h + 3600);
      }
      if (last < to) {
        if (!spans.empty() && spans.back().second == last)
          spans.back().second = to;
        else
          spans.emplace_back(last, to);
      }
      std::vector<FlowSeriesRow> rows;
      for (const auto& [spanFrom, spanTo] : spans) {
        nv_flow_query_t q;
        q.sql = minuteSql;
        q.exporter = exporter;
        q.from = spanFrom;
        q.to = spanTo;
        q.probe = probe;
        q.shape = shape;
        q.out = &rows;
        if (ReadFlowSeriesRows(db, &q) < 0) {
          ok = false;
          break;
        }
      }
      for (FlowSeriesRow& r : rows) MergeRow(&merged, std::move(r));
      if (ok) {
        for (auto& [key, row] : merged) out->push_back(std::move(row));
      }
    }
    if (transaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return ok ? static_cast<int>(merged.size()) : -1;
  });
  // a file without the hour sums is read from its minute rows
  if (!summed) return RunSeries(store, minuteSql, exporter, std::string(), from, to, probe, false, shape, out);
  return rc;
}
}  // namespace

int CFlowFigures::StepSeriesIface(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                               std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return HourSumSeries(store_,
                       MinuteSeriesSql(step,
                                       ", exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes), COUNT(DISTINCT "
                                       "bucket_ts), 60, MAX(pbid) > 0 FROM nv_flow_iface",
                                       exporter, to, probe, "",
                                       " GROUP BY 1, exporter_ip, if_index ORDER BY 1, exporter_ip, if_index"),
                       kShapeIface, from, to, step, exporter, probe, out);
}

int CFlowFigures::StepSeriesExporter(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                                  std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return HourSumSeries(store_,
                       MinuteSeriesSql(step,
                                       ", exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
                                       "MAX(pbid) > 0 FROM nv_flow_dscp",
                                       exporter, to, probe, "", " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                       kShapeExporter, from, to, step, exporter, probe, out);
}

int CFlowFigures::StepSeriesDscp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                              std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return HourSumSeries(store_,
                       MinuteSeriesSql(step,
                                       ", dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, MAX(pbid) > 0 "
                                       "FROM nv_flow_dscp",
                                       exporter, to, probe, "", " GROUP BY 1, dscp ORDER BY 1, dscp"),
                       kShapeDscp, from, to, step, exporter, probe, out);
}

int CFlowFigures::StepSeriesApp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                             std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return HourSumSeries(store_,
                       MinuteSeriesSql(step,
                                       ", app, proto, port, cls, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), "
                                       "60, MAX(pbid) > 0 FROM nv_flow_app",
                                       exporter, to, probe, "",
                                       " GROUP BY 1, app, proto, port, cls ORDER BY 1, app, proto, port, cls"),
                       kShapeApp, from, to, step, exporter, probe, out);
}

int CFlowFigures::StepSeriesTalker(const std::string& address, int64_t from, int64_t to, int64_t step,
                                const std::string& exporter, int64_t probe, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out || address.empty()) return -1;
  return RunSeries(store_,
                   MinuteSeriesSql(step,
                                   ", exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
                                   "MAX(pbid) > 0 FROM nv_flow_talker",
                                   exporter, to, probe, " AND addr = ?",
                                   " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, address, from, to, probe, false, kShapeExporter, out);
}

int CFlowFigures::SummaryStepSeriesIface(int64_t probe, int64_t from, int64_t to, int64_t step,
                                      const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(store_,
                   SummarySeriesSql(step,
                                    ", exporter_ip, if_index, SUM(bytes), SUM(out_bytes), COUNT(DISTINCT period_start) "
                                    "* MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=3",
                                    " GROUP BY 1, exporter_ip, if_index ORDER BY 1, exporter_ip, if_index"),
                   exporter, std::string(), from, to, probe, true, kShapeIface, out);
}

int CFlowFigures::SummaryStepSeriesExporter(int64_t probe, int64_t from, int64_t to, int64_t step,
                                         const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(store_,
                   SummarySeriesSql(step,
                                    ", exporter_ip, SUM(bytes), 0, COUNT(DISTINCT period_start) * MAX(period_s) / 60, "
                                    "MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=3",
                                    " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, std::string(), from, to, probe, true, kShapeExporter, out);
}

int CFlowFigures::SummaryStepSeriesDscp(int64_t probe, int64_t from, int64_t to, int64_t step,
                                     const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(store_,
                   SummarySeriesSql(step,
                                    ", dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT period_start) * MAX(period_s) / "
                                    "60, MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=4", " GROUP BY 1, dscp ORDER BY 1, dscp"),
                   exporter, std::string(), from, to, probe, true, kShapeDscp, out);
}

int CFlowFigures::SummaryStepSeriesTalker(int64_t probe, const std::string& address, int64_t from, int64_t to,
                                       int64_t step, const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out || address.empty()) return -1;
  return RunSeries(store_,
                   SummarySeriesSql(step,
                                    ", exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT period_start) * "
                                    "MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=1 AND a = ?",
                                    " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, address, from, to, probe, true, kShapeExporter, out);
}

int CFlowFigures::HourSeriesIface(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                               std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(store_, FlowHourSeriesSql(kShapeIface, step, to, probe, exporter), exporter, std::string(), from, to,
                   probe, false, kShapeIface, out);
}

int CFlowFigures::HourSeriesDscp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                              std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(store_, FlowHourSeriesSql(kShapeDscp, step, to, probe, exporter), exporter, std::string(), from, to,
                   probe, false, kShapeDscp, out);
}
