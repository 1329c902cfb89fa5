// Totals of a window split between the hourly history (its older part) and
// the minute tables (its newer part): talkers, with or without the probes'
// summaries, DSCP values and applications, and how far back application
// figures reach.
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/figure_sums.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"

namespace {

constexpr int kDefaultLimit = 20;

std::string AppKey(const FlowAppRow& r) {
  return r.app + "|" + std::to_string(r.proto) + "|" + std::to_string(r.port) + "|" + std::to_string(r.cls);
}

}  // namespace

bool FlowAppRowBefore(const FlowAppRow& x, const FlowAppRow& y) {
  if (x.bytes != y.bytes) return x.bytes > y.bytes;
  if (x.app != y.app) return x.app < y.app;
  if (x.proto != y.proto) return x.proto < y.proto;
  if (x.port != y.port) return x.port < y.port;
  return x.cls < y.cls;
}

int ReadTalkerRows(sqlite3* db, nv_flow_talker_query_t* q) {
  FigureStatement st(db, q->sql);
  if (!st) return -1;
  st.Int(q->hour_from);
  st.Int(q->hour_to);
  st.Int(0);
  if (!q->exporter.empty()) st.Text(q->exporter);
  st.Int(q->minute_from);
  if (q->minute_to > 0) st.Int(q->minute_to);
  st.Int(0);
  if (!q->exporter.empty()) st.Text(q->exporter);
  st.Int(q->limit);
  int count = 0;
  const bool done = st.Rows([&](sqlite3_stmt* s) {
    FlowFigureRow r;
    r.src = FigureText(s, 0);
    r.bytes = FigureInt(s, 1);
    r.packets = FigureInt(s, 2);
    q->out->push_back(std::move(r));
    count += 1;
  });
  return done ? count : -1;
}

int ReadTalkerWindowRows(sqlite3* db, nv_flow_talker_query_t* q) {
  FigureStatement st(db, q->sql);
  if (!st) return -1;
  if (q->hour_from < q->hour_to) {
    st.Int(q->hour_from);
    st.Int(q->hour_to);
    if (q->probe >= 0) st.Int(q->probe);
    if (!q->exporter.empty()) st.Text(q->exporter);
  }
  st.Int(q->minute_from);
  if (q->minute_to > 0) st.Int(q->minute_to);
  if (q->probe >= 0) st.Int(q->probe);
  if (!q->exporter.empty()) st.Text(q->exporter);
  if (q->probe != 0) {
    st.Int(q->minute_from);
    if (q->minute_to > 0) st.Int(q->minute_to);
    if (q->probe > 0) st.Int(q->probe);
  }
  TalkerSums sums;
  if (!sums.Add(&st)) return -1;
  q->total_bytes = sums.TotalBytes();
  q->talkers = sums.Addresses();
  return sums.AppendBiggest(static_cast<size_t>(q->limit), q->out);
}

int ReadFlowAppRows(sqlite3* db, nv_flow_app_query_t* q) {
  FigureStatement st(db, q->sql);
  if (!st) return -1;
  BindFlowFilter(&st, q->exporter, q->from, q->to, q->probe);
  int count = 0;
  const bool done = st.Rows([&](sqlite3_stmt* s) {
    FlowAppRow r;
    r.exporter = q->exporter;
    r.app = FigureText(s, 0);
    r.proto = FigureByte(s, 1);
    r.port = FigurePort(s, 2);
    r.cls = FigureByte(s, 3);
    r.bytes = FigureInt(s, 4);
    r.packets = FigureInt(s, 5);
    r.minutes = FigureInt(s, 6);
    q->out->push_back(std::move(r));
    count += 1;
  });
  return done ? count : -1;
}

int ReadAppHistoryBounds(sqlite3* db, nv_flow_app_bounds_t* bounds) {
  FigureStatement st(db,
                     "SELECT (SELECT MIN(bucket_ts) FROM nv_flow_app), (SELECT MIN(bucket_ts) FROM nv_flow_hour_app)");
  if (!st) return -1;
  int rows = 0;
  const bool done = st.Rows([&](sqlite3_stmt* s) {
    rows += 1;
    if (sqlite3_column_type(s, 0) != SQLITE_NULL) bounds->minute = FigureInt(s, 0);
    if (sqlite3_column_type(s, 1) != SQLITE_NULL) bounds->hour = FigureInt(s, 1);
  });
  return done && rows > 0 ? 0 : -1;
}

int CFlowFigures::DscpTotalsWithHours(int64_t hourFrom, int64_t hourTo, const std::string& exporter, int64_t probe,
                                   std::vector<FlowFigureRow>* rows) {
  if (!rows) return -1;
  std::vector<FlowSeriesRow> hourly;
  nv_flow_query_t q;
  q.sql = FlowHourSeriesSql(2, 3600, hourTo, probe, exporter);
  q.exporter = exporter;
  q.from = hourFrom;
  q.to = hourTo;
  q.probe = probe;
  q.shape = 2;
  q.out = &hourly;
  const int read = store_->RunFigureQuery(ReadFlowSeriesRows, &q);
  if (read < 0) return read;
  std::map<uint8_t, FlowFigureRow> totals;
  auto entry = [&totals](uint8_t dscp) -> FlowFigureRow& {
    FlowFigureRow& r = totals[dscp];
    r.dscp = dscp;
    return r;
  };
  for (const FlowFigureRow& r : *rows) {
    FlowFigureRow& t = entry(r.dscp);
    t.bytes += r.bytes;
    t.packets += r.packets;
  }
  std::map<uint8_t, bool> seen;
  for (const FlowSeriesRow& h : hourly) {
    FlowFigureRow& t = entry(h.dscp);
    t.bytes += h.a;
    t.packets += h.b;
    seen[h.dscp] = true;
  }
  std::vector<FlowFigureRow> merged;
  merged.reserve(totals.size());
  for (auto& [dscp, r] : totals) merged.push_back(std::move(r));
  std::stable_sort(merged.begin(), merged.end(),
                   [](const FlowFigureRow& x, const FlowFigureRow& y) { return x.bytes > y.bytes; });
  rows->swap(merged);
  return static_cast<int>(seen.size());
}

int CFlowFigures::TopTalkersWithHours(int64_t hourFrom, int64_t hourTo, int64_t minuteFrom, int64_t to,
                                   const std::string& exporter, int limit, std::vector<FlowFigureRow>* out) {
  if (!out) return -1;
  const std::string byExporter = exporter.empty() ? "" : " AND exporter_ip = ?";
  nv_flow_talker_query_t q;
  q.sql = "SELECT addr, SUM(b), SUM(p) FROM (SELECT addr, bytes AS b, packets AS p FROM nv_flow_hour_talker WHERE "
          "bucket_ts >= ? AND bucket_ts < ? AND pbid = ?" +
          byExporter + " UNION ALL SELECT addr, bytes, packets FROM nv_flow_talker WHERE bucket_ts >= ?" +
          (to > 0 ? " AND bucket_ts < ?" : "") + " AND pbid = ?" + byExporter +
          ") GROUP BY addr ORDER BY SUM(b) DESC, addr LIMIT ?";
  q.exporter = exporter;
  q.hour_from = hourFrom;
  q.hour_to = hourTo;
  q.minute_from = minuteFrom;
  q.minute_to = to;
  q.probe = 0;
  q.limit = limit > 0 ? limit : kDefaultLimit;
  q.out = out;
  return store_->RunFigureQuery(ReadTalkerRows, &q);
}

int CFlowFigures::TopTalkersAllSources(int64_t hourFrom, int64_t hourTo, int64_t minuteFrom, int64_t to,
                                    const std::string& exporter, int64_t probe, int, std::vector<FlowFigureRow>* out,
                                    int64_t* totalBytes, int64_t* totalTalkers) {
  if (totalBytes) *totalBytes = 0;
  if (totalTalkers) *totalTalkers = 0;
  if (!out) return -1;
  const std::string byProbe = probe >= 0 ? " AND pbid = ?" : "";
  const std::string byExporter = exporter.empty() ? "" : " AND exporter_ip = ?";
  // the rows of both parts and the summaries, summed per address in memory
  // with the window's total and distinct talkers (see figure_sums.h)
  std::string sql;
  if (hourFrom < hourTo) {
    sql += "SELECT addr, bytes, packets FROM nv_flow_hour_talker WHERE bucket_ts >= ? AND bucket_ts < ?" + byProbe +
           byExporter + " UNION ALL ";
  }
  sql += "SELECT addr, bytes, packets FROM nv_flow_talker WHERE bucket_ts >= ?";
  if (to > 0) sql += " AND bucket_ts < ?";
  sql += byProbe + byExporter;
  if (probe != 0) {
    sql += " UNION ALL SELECT a, bytes, packets FROM nv_flow_summary WHERE kind = 1 AND period_start >= ?";
    if (to > 0) sql += " AND period_start + period_s <= ?";
    if (probe > 0) sql += " AND pbid = ?";
  }
  nv_flow_talker_query_t q;
  q.sql = std::move(sql);
  q.exporter = exporter;
  q.hour_from = hourFrom;
  q.hour_to = hourTo;
  q.minute_from = minuteFrom;
  q.minute_to = to;
  q.probe = probe;
  q.limit = kFigureAllSourcesLimit;
  q.out = out;
  const int read = store_->RunFigureQuery(ReadTalkerWindowRows, &q);
  if (read >= 0) {
    if (totalBytes) *totalBytes = q.total_bytes;
    if (totalTalkers) *totalTalkers = q.talkers;
  }
  return read;
}

int CFlowFigures::AppTotals(int64_t from, const std::string& exporter, std::vector<FlowAppRow>* out, int64_t to,
                         int64_t probe) {
  if (!out) return -1;
  nv_flow_app_query_t q;
  q.sql =
      "SELECT app, proto, port, cls, SUM(bytes), SUM(packets), COUNT(DISTINCT CASE WHEN cls = 4 THEN bucket_ts || '|' "
      "|| pbid || '|' || exporter_ip ELSE bucket_ts END) FROM nv_flow_app";
  AppendFlowFilter(&q.sql, exporter, to, probe);
  q.sql += " GROUP BY app, proto, port, cls ORDER BY SUM(bytes) DESC, app, proto, port, cls";
  q.exporter = exporter;
  q.from = from;
  q.to = to;
  q.probe = probe;
  q.out = out;
  return store_->RunFigureQuery(ReadFlowAppRows, &q);
}

int CFlowFigures::AppTotalsWithHours(int64_t hourFrom, int64_t hourTo, const std::string& exporter, int64_t probe,
                                  std::vector<FlowAppRow>* rows) {
  if (!rows) return -1;
  std::vector<FlowAppRow> hourly;
  nv_flow_app_query_t q;
  q.sql = "SELECT app, proto, port, cls, SUM(bytes), SUM(packets), SUM(minutes) FROM nv_flow_hour_app";
  AppendFlowFilter(&q.sql, exporter, hourTo, probe);
  q.sql += " GROUP BY app, proto, port, cls";
  q.exporter = exporter;
  q.from = hourFrom;
  q.to = hourTo;
  q.probe = probe;
  q.out = &hourly;
  const int read = store_->RunFigureQuery(ReadFlowAppRows, &q);
  if (read < 0) return read;
  std::vector<FlowAppRow> merged = *rows;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < merged.size(); ++i) index.emplace(AppKey(merged[i]), i);
  for (FlowAppRow& h : hourly) {
    const std::string key = AppKey(h);
    const auto it = index.find(key);
    if (it != index.end()) {
      FlowAppRow& r = merged[it->second];
      r.bytes += h.bytes;
      r.packets += h.packets;
      r.minutes += h.minutes;
    } else {
      index.emplace(key, merged.size());
      merged.push_back(std::move(h));
    }
  }
  std::stable_sort(merged.begin(), merged.end(), FlowAppRowBefore);
  rows->swap(merged);
  return read;
}

int64_t CFlowFigures::AppHistoryStart() {
  nv_flow_app_bounds_t bounds;
  if (store_->RunFigureQuery(ReadAppHistoryBounds, &bounds) < 0) return -1;
  const int64_t m = bounds.minute;
  const int64_t h = bounds.hour;
  if (m <= 0) return h;
  if (h <= 0) return m;
  if (m < h) return m;
  if (m >= h + 3600) return h;
  return store_->MinuteFloor() > h ? h : m;
}
