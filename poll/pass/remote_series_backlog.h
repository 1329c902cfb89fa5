// CRemoteSeriesBacklog: the series rows of remote probes' readings that a
// pass could not write (the time-series store refused them, or history
// writes were paused), kept by the poll engine from pass to pass and
// written, at their own times, by the next pass that can. While it holds
// anything, or the last flush failed, the readings the probes sent are not
// let go (the central acknowledged them). Bounded: beyond its most values
// (kMaxValues unless told) the rows kept longest are dropped and counted. Not the local sensors' rows
// (a pass that cannot write those says so and goes on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

class CTsdbStoreSet;

class CRemoteSeriesBacklog {
 public:
  // Device -> time -> key -> value, as a pass gathers them.
  using Rows = std::map<int64_t, std::map<int64_t, std::map<std::string, double>>>;
  static constexpr size_t kMaxValues = 500000;
  explicit CRemoteSeriesBacklog(size_t maxValues = kMaxValues) : maxValues_(maxValues) {}
  size_t MaxValues() const { return maxValues_; }

  // Keeps rows a pass could not write, merged with those kept before (a
  // later value of a key at the same time wins). now: the pass's time.
  void Keep(Rows&& rows, const std::string& why, int64_t now);
  // Writes rows into stores, each device's in time order; the rows a store
  // refused are kept (why: its error). Answers the rows written, adds the
  // devices written to *devices and sets *error (when empty) to the first
  // failure's text.
  size_t Write(CTsdbStoreSet* stores, Rows&& rows, int64_t now, std::string* error, std::set<int64_t>* devices);
  // Writes the rows kept so far, as Write does.
  size_t WriteKept(CTsdbStoreSet* stores, int64_t now, std::string* error, std::set<int64_t>* devices);
  // Whether the pass's flush made every row written before it durable
  // (everything written: the next trouble has its line at once).
  void NoteFlush(bool ok) {
    flushed_ = ok;
    if (Written()) lineAt_ = 0;
  }

  // Nothing kept and the last flush succeeded: every reading taken so far
  // is in the series.
  bool Written() const { return rows_.empty() && flushed_; }
  size_t RowCount() const { return rowCount_; }
  size_t ValueCount() const { return values_; }
  size_t DeviceCount() const { return rows_.size(); }
  // When the oldest row kept now was first kept (0 when none), and why.
  int64_t KeptSince() const { return keptSince_; }
  const std::string& Why() const { return why_; }
  // Rows and values dropped over the bound since the last call.
  size_t TakeDroppedRows(size_t* values);

  // The pass's lines are limited to one a minute while rows wait or
  // flushes fail.
  bool LineDue(int64_t now);

 private:
  void Bound();

  size_t maxValues_;
  Rows rows_;
  size_t rowCount_ = 0;
  size_t values_ = 0;
  bool flushed_ = true;
  int64_t keptSince_ = 0;
  std::string why_;
  size_t droppedRows_ = 0;
  size_t droppedValues_ = 0;
  int64_t lineAt_ = 0;
};
