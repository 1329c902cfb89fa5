// Remote-probe summaries: a probe's batch of one period stored in
// nv_flow_summary in place of the earlier batch of that period, and the
// figures read back from it. Summary rows always come from a remote probe, so
// a probe id of 0 or below means every probe here.
#include <sqlite3.h>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"

namespace {

constexpr int kTalkerConversations = 30;

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

void AppendSummaryFilter(std::string* sql, const std::string& exporter, int64_t probe) {
  *sql += " WHERE period_start >= ?";
  if (probe > 0) *sql += " AND pbid = ?";
  if (!exporter.empty()) *sql += " AND exporter_ip = ?";
}

int BindSummaryFilter(sqlite3_stmt* st, const std::string& exporter, int64_t from, int64_t probe) {
  int index = 1;
  sqlite3_bind_int64(st, index++, from);
  if (probe > 0) sqlite3_bind_int64(st, index++, probe);
  if (!exporter.empty()) {
    sqlite3_bind_text(st, index++, exporter.c_str(), static_cast<int>(exporter.size()), SQLITE_TRANSIENT);
  }
  return index;
}

int FlowStore::StoreProbeSummary(int64_t probe, int64_t periodStart, int32_t periodSeconds,
                                 const std::vector<FlowSummaryRow>& rows) {
  std::lock_guard<std::mutex> lock(writer_);
  if (!db_) return -1;
  if (rows.empty()) return 0;
  if (!Exec(db_, "BEGIN")) return -1;
  // the delete and the inserts stand or fall together: a failed batch
  // leaves the one stored before it
  bool ok = false;
  {
    FigureStatement del(db_, "DELETE FROM nv_flow_summary WHERE pbid=? AND period_start=?");
    if (del) {
      del.Int(probe);
      del.Int(periodStart);
      ok = del.Rows([](sqlite3_stmt*) {});
    }
  }
  int stored = 0;
  if (ok) {
    FigureStatement ins(db_, "INSERT INTO nv_flow_summary VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    ok = static_cast<bool>(ins);
    for (size_t i = 0; ok && i < rows.size(); ++i) {
      const FlowSummaryRow& r = rows[i];
      sqlite3_reset(ins.get());
      ins.ContinueAt(1);
      ins.Int(probe);
      ins.Int(periodStart);
      ins.Int(periodSeconds);
      ins.Int(r.kind);
      ins.Text(r.exporter_ip);
      ins.Text(r.a);
      ins.Text(r.b);
      ins.Int(r.proto);
      ins.Int(r.dst_port);
      ins.Int(r.dscp);
      ins.Int(static_cast<int64_t>(r.if_index));
      ins.Int(r.bytes);
      ins.Int(r.packets);
      ins.Int(r.out_bytes);
      // a row that cannot be stored is left out of the batch and the count
      if (sqlite3_step(ins.get()) == SQLITE_DONE) stored += 1;
    }
  }
  if (!ok || !Exec(db_, "COMMIT")) {
    Exec(db_, "ROLLBACK");
    return -1;
  }
  return stored;
}

int CFlowFigures::SummaryTopTalkers(int64_t probe, int64_t from, const std::string& exporter, int limit,
                                 std::vector<FlowFigureRow>* out) {
  if (!out) return -1;
  std::string sql = "SELECT a, SUM(bytes), SUM(packets) FROM nv_flow_summary";
  AppendSummaryFilter(&sql, exporter, probe);
  sql += " AND kind=1 GROUP BY a ORDER BY SUM(bytes) DESC LIMIT ?";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.ContinueAt(BindSummaryFilter(st.get(), exporter, from, probe));
    st.Int(FigureLimitOrDefault(limit));
    const bool done = st.Rows([out](sqlite3_stmt* s) {
      FlowFigureRow r;
      r.src = FigureText(s, 0);
      r.bytes = FigureInt(s, 1);
      r.packets = FigureInt(s, 2);
      out->push_back(std::move(r));
    });
    return done ? static_cast<int>(out->size()) : -1;
  });
}

int CFlowFigures::SummaryTopConversations(int64_t probe, int64_t from, const std::string& exporter, int limit,
                                       std::vector<FlowFigureRow>* out) {
  if (!out) return -1;
  std::string sql = "SELECT a, b, proto, dst_port, dscp, SUM(bytes), SUM(packets) FROM nv_flow_summary";
  AppendSummaryFilter(&sql, exporter, probe);
  sql += " AND kind=2 GROUP BY a, b, proto, dst_port, dscp ORDER BY SUM(bytes) DESC LIMIT ?";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.ContinueAt(BindSummaryFilter(st.get(), exporter, from, probe));
    st.Int(FigureLimitOrDefault(limit));
    const bool done = st.Rows([out](sqlite3_stmt* s) { out->push_back(FigureConversationRow(s)); });
    return done ? static_cast<int>(out->size()) : -1;
  });
}

int CFlowFigures::SummaryInterfaceSeries(int64_t probe, int64_t from, const std::string& exporter,
                                      std::vector<FlowIfaceRow>* out, int64_t to) {
  if (!out) return -1;
  std::string sql = "SELECT period_start, exporter_ip, if_index, SUM(bytes), SUM(out_bytes) FROM nv_flow_summary";
  AppendSummaryFilter(&sql, exporter, probe);
  sql += " AND kind=3";
  if (to > 0) sql += " AND period_start + period_s <= ?";
  sql += " GROUP BY period_start, exporter_ip, if_index ORDER BY period_start ASC";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.ContinueAt(BindSummaryFilter(st.get(), exporter, from, probe));
    if (to > 0) st.Int(to);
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

int CFlowFigures::SummaryDscpTotals(int64_t probe, int64_t from, const std::string& exporter,
                                 std::vector<FlowFigureRow>* out) {
  if (!out) return -1;
  std::string sql = "SELECT dscp, SUM(bytes), SUM(packets) FROM nv_flow_summary";
  AppendSummaryFilter(&sql, exporter, probe);
  sql += " AND kind=4 GROUP BY dscp ORDER BY SUM(bytes) DESC";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.ContinueAt(BindSummaryFilter(st.get(), exporter, from, probe));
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

int CFlowFigures::SummaryTalkerSeries(int64_t probe, const std::string& address, int64_t from,
                                   const std::string& exporter, std::vector<FlowFigureRow>* out) {
  if (!out || address.empty()) return -1;
  std::string sql = "SELECT period_start, SUM(bytes), SUM(packets) FROM nv_flow_summary";
  AppendSummaryFilter(&sql, exporter, probe);
  sql += " AND kind=1 AND a = ? GROUP BY period_start ORDER BY period_start ASC";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.ContinueAt(BindSummaryFilter(st.get(), exporter, from, probe));
    st.Text(address);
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

int CFlowFigures::SummaryTalkerConversations(int64_t probe, const std::string& address, int64_t from,
                                          const std::string& exporter, int, std::vector<FlowFigureRow>* out) {
  if (!out || address.empty()) return -1;
  std::string sql = "SELECT a, b, proto, dst_port, dscp, SUM(bytes), SUM(packets) FROM nv_flow_summary";
  AppendSummaryFilter(&sql, exporter, probe);
  sql += " AND kind=2 AND (a = ? OR b = ?) GROUP BY a, b, proto, dst_port, dscp ORDER BY SUM(bytes) DESC LIMIT ?";
  return store_->RunFigureQuery([&](sqlite3* db) {
    FigureStatement st(db, sql);
    if (!st) return -1;
    st.ContinueAt(BindSummaryFilter(st.get(), exporter, from, probe));
    st.Text(address);
    st.Text(address);
    st.Int(kTalkerConversations);
    const bool done = st.Rows([out](sqlite3_stmt* s) { out->push_back(FigureConversationRow(s)); });
    return done ? static_cast<int>(out->size()) : -1;
  });
}
