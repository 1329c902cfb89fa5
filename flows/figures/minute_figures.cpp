// The figures of the minute tables (top talkers and conversations, the
// interface minutes, one address's minutes and conversations, the DSCP
// totals), and the window filter the minute and hour statements share.
#include <sqlite3.h>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/figure_sums.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "service/log/log.h"

namespace {

constexpr int kTalkerConversations = 30;

}  // namespace

FlowFigureRow FlowFigureRowInit() { return FlowFigureRow(); }

std::string FlowSqlBucketExpr(const std::string& column, int64_t step) {
  const std::string n = std::to_string(step);
  return "(" + column + " / " + n + ") * " + n;
}

void AppendFlowFilter(std::string* sql, const std::string& exporter, int64_t to, int64_t probe) {
  *sql += " WHERE bucket_ts >= ?";
  if (to > 0) *sql += " AND bucket_ts < ?";
  if (probe >= 0) *sql += " AND pbid = ?";
  if (!exporter.empty()) *sql += " AND exporter_ip = ?";
}

int CFlowFigures::TopTalkers(int64_t from, const std::string& exporter, int limit, std::vector<FlowFigureRow>* out,
                          int64_t to, int64_t probe) {
  if (!out) return -1;
  // the rows of the window, summed per address in memory (see figure_sums.h)
  std::string sql = "SELECT addr, bytes, packets FROM nv_flow_talker";
  AppendFlowFilter(&sql, exporter, to, probe);
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    BindFlowFilter(&st, exporter, from, to, probe);
    TalkerSums sums;
    if (!sums.Add(&st)) return -1;
    sums.AppendBiggest(static_cast<size_t>(FigureLimitOrDefault(limit)), out);
    return static_cast<int>(out->size());
  });
}

int CFlowFigures::TopConversations(int64_t from, const std::string& exporter, int limit,
                                std::vector<FlowFigureRow>* out, int64_t to, int64_t probe) {
  if (!out) return -1;
  // the rows of the window, summed per conversation in memory (see
  // figure_sums.h)
  std::string sql = "SELECT src, dst, proto, dst_port, dscp, bytes, packets FROM nv_flow_conv";
  AppendFlowFilter(&sql, exporter, to, probe);
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    BindFlowFilter(&st, exporter, from, to, probe);
    ConversationSums sums;
    if (!sums.Add(&st)) return -1;
    sums.AppendBiggest(static_cast<size_t>(FigureLimitOrDefault(limit)), out);
    return static_cast<int>(out->size());
  });
}

int CFlowFigures::InterfaceSeries(int64_t from, const std::string& exporter, std::vector<FlowIfaceRow>* out, int64_t to,
                               int64_t probe) {
  if (!out) return -1;
  std::string sql = "SELECT bucket_ts, exporter_ip, if_index, SUM(in_bytes), SUM(out_bytes) FROM nv_flow_iface";
  AppendFlowFilter(&sql, exporter, to, probe);
  sql += " GROUP BY bucket_ts, exporter_ip, if_index ORDER BY bucket_ts ASC";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    BindFlowFilter(&st, exporter, from, to, probe);
    const bool done = st.Rows([out](sqlite3_stmt* s) {
      FlowIfaceRow r;
      r.ts = FigureInt(s, 0);
      r.exporter = FigureText(s, 1);
      r.if_index = sqlite3_column_int(s, 2);
      r.in_bytes = FigureInt(s, 3);
      r.out_bytes = FigureInt(s, 4);
      out->push_back(std::move(r));
    });
    return done ? static_cast<int>(out->size()) : -1;
  });
}

int CFlowFigures::TalkerSeries(const std::string& address, int64_t from, const std::string& exporter,
                            std::vector<FlowFigureRow>* out, int64_t probe) {
  if (!out || address.empty()) return -1;
  std::string sql = "SELECT bucket_ts, SUM(bytes), SUM(packets) FROM nv_flow_talker WHERE addr = ? AND bucket_ts >= ?";
  if (probe >= 0) sql += " AND pbid = ?";
  if (!exporter.empty()) sql += " AND exporter_ip = ?";
  sql += " GROUP BY bucket_ts ORDER BY bucket_ts ASC";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.Text(address);
    BindFlowFilter(&st, exporter, from, 0, probe);
    const bool done = st.Rows([out](sqlite3_stmt* s) {
      FlowFigureRow r;
      r.ts = FigureInt(s, 0);
      r.bytes = FigureInt(s, 1);
      r.packets = FigureInt(s, 2);
      out->push_back(std::move(r));
    });
    return done ? static_cast<int>(out->size()) : -1;
  });
}

int CFlowFigures::TalkerConversations(const std::string& address, int64_t from, const std::string& exporter, int,
                                   std::vector<FlowFigureRow>* out, int64_t probe) {
  if (!out || address.empty()) return -1;
  std::string sql =
      "SELECT src, dst, proto, dst_port, dscp, SUM(bytes), SUM(packets) FROM nv_flow_conv WHERE (src = ? OR dst = ?) "
      "AND bucket_ts >= ?";
  if (probe >= 0) sql += " AND pbid = ?";
  if (!exporter.empty()) sql += " AND exporter_ip = ?";
  sql += " GROUP BY src, dst, proto, dst_port, dscp ORDER BY SUM(bytes) DESC LIMIT ?";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.Text(address);
    st.Text(address);
    BindFlowFilter(&st, exporter, from, 0, probe);
    st.Int(kTalkerConversations);
    const bool done = st.Rows([out](sqlite3_stmt* s) { out->push_back(FigureConversationRow(s)); });
    return done ? static_cast<int>(out->size()) : -1;
  });
}

int CFlowFigures::TalkerConversationTotals(const std::string& address, int64_t from, const std::string& exporter,
                                        int64_t probe, FlowConversationTotals* out) {
  if (!out || address.empty()) return -1;
  *out = FlowConversationTotals();
  std::string sql =
      "SELECT COUNT(*), COALESCE(SUM(b), 0), COALESCE(SUM(CASE WHEN src = ? THEN b ELSE 0 END), 0) FROM (SELECT src, "
      "SUM(bytes) AS b FROM nv_flow_conv WHERE (src = ? OR dst = ?) AND bucket_ts >= ?";
  if (probe >= 0) sql += " AND pbid = ?";
  if (!exporter.empty()) sql += " AND exporter_ip = ?";
  sql += " GROUP BY src, dst, proto, dst_port, dscp)";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.Text(address);
    st.Text(address);
    st.Text(address);
    BindFlowFilter(&st, exporter, from, 0, probe);
    const bool done = st.Rows([out](sqlite3_stmt* s) {
      out->conversations = FigureInt(s, 0);
      out->bytes = FigureInt(s, 1);
      out->sentBytes = FigureInt(s, 2);
    });
    return done ? 0 : -1;
  });
}

int CFlowFigures::TalkerExporterSplit(const std::vector<std::string>& addresses, int64_t from, int64_t probe,
                                   std::map<std::string, FlowTalkerSplit>* out) {
  if (!out) return -1;
  out->clear();
  if (addresses.empty()) return 0;
  std::string sql = "SELECT addr, exporter_ip, SUM(bytes), SUM(packets) FROM nv_flow_talker WHERE bucket_ts >= ?";
  if (probe >= 0) sql += " AND pbid = ?";
  sql += " AND addr IN (";
  for (size_t i = 0; i < addresses.size(); ++i) sql += i ? ",?" : "?";
  sql += ") GROUP BY addr, exporter_ip";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.Int(from);
    if (probe >= 0) st.Int(probe);
    for (const std::string& a : addresses) st.Text(a);
    const bool done = st.Rows([out](sqlite3_stmt* s) {
      FlowTalkerSplit& t = (*out)[FigureText(s, 0)];
      ++t.exporters;
      const int64_t bytes = FigureInt(s, 2);
      const std::string exporter = FigureText(s, 1);
      if (t.exporters == 1 || bytes > t.bytes || (bytes == t.bytes && exporter < t.busiest)) {
        t.busiest = exporter;
        t.bytes = bytes;
        t.packets = FigureInt(s, 3);
      }
    });
    return done ? 0 : -1;
  });
}

int CFlowFigures::ServerTalkerWindow(int64_t from, const std::string& exporter, int limit, std::vector<FlowFigureRow>* top,
                                  std::vector<FlowFigureRow>* all, int64_t* totalBytes, int64_t* totalTalkers,
                                  std::map<std::string, FlowTalkerSplit>* split) {
  if (totalBytes) *totalBytes = 0;
  if (totalTalkers) *totalTalkers = 0;
  if (split) split->clear();
  if (!top) return -1;
  // the rows TopTalkers, TopTalkersAllSources and TalkerExporterSplit read
  // for this server's own talkers, read once; their exporters only for the
  // split, which is made with every exporter
  const bool bySplit = split != nullptr && exporter.empty();
  std::string sql = bySplit ? "SELECT addr, exporter_ip, bytes, packets FROM nv_flow_talker"
                            : "SELECT addr, bytes, packets FROM nv_flow_talker";
  AppendFlowFilter(&sql, exporter, 0, 0);
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    BindFlowFilter(&st, exporter, from, 0, 0);
    TalkerSums sums;
    if (!(bySplit ? sums.AddWithExporters(&st) : sums.Add(&st))) return -1;
    const size_t before = top->size();
    sums.AppendBiggest(static_cast<size_t>(FigureLimitOrDefault(limit)), top);
    if (all) sums.AppendBiggest(kFigureAllSourcesLimit, all);
    if (totalBytes) *totalBytes = sums.TotalBytes();
    if (totalTalkers) *totalTalkers = sums.Addresses();
    if (bySplit) {
      std::vector<std::string> addresses;
      for (size_t i = before; i < top->size(); ++i) addresses.push_back((*top)[i].src);
      sums.ExporterSplit(addresses, split);
    }
    return static_cast<int>(top->size());
  });
}

int CFlowFigures::DscpTotals(int64_t from, const std::string& exporter, std::vector<FlowFigureRow>* out, int64_t to,
                          int64_t probe) {
  if (!out) return -1;
  std::string sql = "SELECT dscp, SUM(bytes), SUM(packets) FROM nv_flow_dscp";
  AppendFlowFilter(&sql, exporter, to, probe);
  sql += " GROUP BY dscp ORDER BY SUM(bytes) DESC";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    BindFlowFilter(&st, exporter, from, to, probe);
    const bool done = st.Rows([out](sqlite3_stmt* s) {
      FlowFigureRow r;
      r.dscp = FigureByte(s, 0);
      r.bytes = FigureInt(s, 1);
      r.packets = FigureInt(s, 2);
      out->push_back(std::move(r));
    });
    return done ? static_cast<int>(out->size()) : -1;
  });
}
