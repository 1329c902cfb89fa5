// The prepared statement of one figure query, its parameters bound in order
// and its rows stepped through; private to flows/figures/.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "flows/flow_rows.h"

// Owns one statement; false when it could not be prepared.
class FigureStatement {
 public:
  FigureStatement(sqlite3* db, const std::string& sql) {
    if (db == nullptr ||
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st_);
      st_ = nullptr;
    }
  }
  ~FigureStatement() { sqlite3_finalize(st_); }
  FigureStatement(const FigureStatement&) = delete;
  FigureStatement& operator=(const FigureStatement&) = delete;

  explicit operator bool() const { return st_ != nullptr; }
  sqlite3_stmt* get() const { return st_; }
  // Each binds the next parameter.
  void Text(const std::string& v) {
    sqlite3_bind_text(st_, ++bound_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Int(int64_t v) { sqlite3_bind_int64(st_, ++bound_, v); }
  void ContinueAt(int index) { bound_ = index - 1; }
  // Calls row(statement) for every row; true when the statement ran to its
  // end, false on a step error (the rows before it were handed out).
  template <class Row>
  bool Rows(Row&& row) {
    int rc;
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) row(st_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  int bound_ = 0;
};

// A text column; NULL reads as empty.
inline std::string FigureText(sqlite3_stmt* st, int column) {
  const unsigned char* p = sqlite3_column_text(st, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, column)))
           : std::string();
}
inline int64_t FigureInt(sqlite3_stmt* st, int column) { return sqlite3_column_int64(st, column); }
// Protocol, DSCP and port columns: read as 32-bit integers, narrowed.
inline uint8_t FigureByte(sqlite3_stmt* st, int column) { return static_cast<uint8_t>(sqlite3_column_int(st, column)); }
inline uint16_t FigurePort(sqlite3_stmt* st, int column) {
  return static_cast<uint16_t>(sqlite3_column_int(st, column));
}

// The number of rows a figure answers when the caller gives none (0 or
// less).
constexpr int kFigureDefaultLimit = 20;
inline int FigureLimitOrDefault(int limit) { return limit > 0 ? limit : kFigureDefaultLimit; }
// The talkers a window's every-source figure keeps.
constexpr int kFigureAllSourcesLimit = 5000;

// A conversation of the columns src (or a), dst (or b), proto, dst_port,
// dscp, bytes, packets.
inline FlowFigureRow FigureConversationRow(sqlite3_stmt* s) {
  FlowFigureRow r;
  r.src = FigureText(s, 0);
  r.dst = FigureText(s, 1);
  r.proto = FigureByte(s, 2);
  r.dst_port = FigurePort(s, 3);
  r.dscp = FigureByte(s, 4);
  r.bytes = FigureInt(s, 5);
  r.packets = FigureInt(s, 6);
  return r;
}

// Binds the parameters of AppendFlowFilter after the ones bound so far.
inline void BindFlowFilter(FigureStatement* st, const std::string& exporter, int64_t from, int64_t to,
                           int64_t probe) {
  st->Int(from);
  if (to > 0) st->Int(to);
  if (probe >= 0) st->Int(probe);
  if (!exporter.empty()) st->Text(exporter);
}
