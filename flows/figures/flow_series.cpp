// Series by step: the cells of the minute tables, of the probes' summaries
// and of the hourly history, each with the minutes of data it rests on, the
// period of its source and its origin, read by ReadFlowSeriesRows through
// the figure connection.
#include <sqlite3.h>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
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

}  // namespace

int FlowStore::StepSeriesIface(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                               std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   MinuteSeriesSql(step,
                                   ", exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes), COUNT(DISTINCT bucket_ts), "
                                   "60, MAX(pbid) > 0 FROM nv_flow_iface",
                                   exporter, to, probe, "",
                                   " GROUP BY 1, exporter_ip, if_index ORDER BY 1, exporter_ip, if_index"),
                   exporter, std::string(), from, to, probe, false, kShapeIface, out);
}

int FlowStore::StepSeriesExporter(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                                  std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   MinuteSeriesSql(step,
                                   ", exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
                                   "MAX(pbid) > 0 FROM nv_flow_dscp",
                                   exporter, to, probe, "", " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, std::string(), from, to, probe, false, kShapeExporter, out);
}

int FlowStore::StepSeriesDscp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                              std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   MinuteSeriesSql(step,
                                   ", dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, MAX(pbid) > 0 "
                                   "FROM nv_flow_dscp",
                                   exporter, to, probe, "", " GROUP BY 1, dscp ORDER BY 1, dscp"),
                   exporter, std::string(), from, to, probe, false, kShapeDscp, out);
}

int FlowStore::StepSeriesApp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                             std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   MinuteSeriesSql(step,
                                   ", app, proto, port, cls, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
                                   "MAX(pbid) > 0 FROM nv_flow_app",
                                   exporter, to, probe, "",
                                   " GROUP BY 1, app, proto, port, cls ORDER BY 1, app, proto, port, cls"),
                   exporter, std::string(), from, to, probe, false, kShapeApp, out);
}

int FlowStore::StepSeriesTalker(const std::string& address, int64_t from, int64_t to, int64_t step,
                                const std::string& exporter, int64_t probe, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out || address.empty()) return -1;
  return RunSeries(this,
                   MinuteSeriesSql(step,
                                   ", exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT bucket_ts), 60, "
                                   "MAX(pbid) > 0 FROM nv_flow_talker",
                                   exporter, to, probe, " AND addr = ?",
                                   " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, address, from, to, probe, false, kShapeExporter, out);
}

int FlowStore::SummaryStepSeriesIface(int64_t probe, int64_t from, int64_t to, int64_t step,
                                      const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   SummarySeriesSql(step,
                                    ", exporter_ip, if_index, SUM(bytes), SUM(out_bytes), COUNT(DISTINCT period_start) "
                                    "* MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=3",
                                    " GROUP BY 1, exporter_ip, if_index ORDER BY 1, exporter_ip, if_index"),
                   exporter, std::string(), from, to, probe, true, kShapeIface, out);
}

int FlowStore::SummaryStepSeriesExporter(int64_t probe, int64_t from, int64_t to, int64_t step,
                                         const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   SummarySeriesSql(step,
                                    ", exporter_ip, SUM(bytes), 0, COUNT(DISTINCT period_start) * MAX(period_s) / 60, "
                                    "MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=3",
                                    " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, std::string(), from, to, probe, true, kShapeExporter, out);
}

int FlowStore::SummaryStepSeriesDscp(int64_t probe, int64_t from, int64_t to, int64_t step,
                                     const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this,
                   SummarySeriesSql(step,
                                    ", dscp, SUM(bytes), SUM(packets), COUNT(DISTINCT period_start) * MAX(period_s) / "
                                    "60, MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=4", " GROUP BY 1, dscp ORDER BY 1, dscp"),
                   exporter, std::string(), from, to, probe, true, kShapeDscp, out);
}

int FlowStore::SummaryStepSeriesTalker(int64_t probe, const std::string& address, int64_t from, int64_t to,
                                       int64_t step, const std::string& exporter, std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out || address.empty()) return -1;
  return RunSeries(this,
                   SummarySeriesSql(step,
                                    ", exporter_ip, SUM(bytes), SUM(packets), COUNT(DISTINCT period_start) * "
                                    "MAX(period_s) / 60, MAX(period_s), 2 FROM nv_flow_summary",
                                    exporter, to, probe, " AND kind=1 AND a = ?",
                                    " GROUP BY 1, exporter_ip ORDER BY 1, exporter_ip"),
                   exporter, address, from, to, probe, true, kShapeExporter, out);
}

int FlowStore::HourSeriesIface(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                               std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this, FlowHourSeriesSql(kShapeIface, step, to, probe, exporter), exporter, std::string(), from, to,
                   probe, false, kShapeIface, out);
}

int FlowStore::HourSeriesDscp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                              std::vector<FlowSeriesRow>* out) {
  if (step <= 0 || !out) return -1;
  return RunSeries(this, FlowHourSeriesSql(kShapeDscp, step, to, probe, exporter), exporter, std::string(), from, to,
                   probe, false, kShapeDscp, out);
}
