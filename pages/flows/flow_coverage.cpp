// Flow coverage judged from the run history, the listeners' bind history
// and the flow store's pause rows, and the coverage fragment of the figure
// answers. The pause rows are read on the store's read-only figure
// connection, so a page never waits behind a minute flush.
#include "pages/flows/flow_coverage.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "history/app_state.h"
#include "history/watch_beat.h"
#include "history/watch_spans.h"
#include "pages/flows/flow_json.h"
#include "telemetry/listener_history_beat.h"

namespace {

std::atomic<int64_t> g_historyReads{0};

struct PauseRead {
  int64_t from = 0;
  int64_t to = 0;
  std::vector<FlowInterval> pauses;
};

struct StatementFinalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

int ReadPauses(sqlite3* db, PauseRead* q) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(
      db,
      "SELECT start_ts, end_ts FROM nv_flow_pause WHERE start_ts < ? AND (end_ts = 0 OR end_ts > ?) ORDER BY start_ts",
      -1, &raw, nullptr);
  Statement st(raw);
  if (prepared != SQLITE_OK) return -1;
  sqlite3_bind_int64(st.get(), 1, q->to);
  sqlite3_bind_int64(st.get(), 2, q->from);
  int rc = 0;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    const int64_t startTs = sqlite3_column_int64(st.get(), 0);
    const int64_t endTs = sqlite3_column_int64(st.get(), 1);
    const int64_t end = endTs <= 0 || endTs > q->to ? q->to : endTs;
    const int64_t start = std::max(startTs, q->from);
    if (end > start) q->pauses.push_back({start, end});
  }
  if (rc != SQLITE_DONE) {
    q->pauses.clear();  // a read cut short applies none
    return -1;
  }
  return static_cast<int>(q->pauses.size());
}

}  // namespace

int64_t FlowCoverageHistoryReads() { return g_historyReads.load(); }

void ListenerDownIntervals(CDBU* db, std::vector<FlowRunInterval>* run, int64_t from, int64_t to,
                           std::vector<FlowInterval>* listeningOut) {
  if (listeningOut) listeningOut->clear();
  std::vector<FlowInterval> listening, down;
  bool any = false;
  for (const char* name : {"netflow", "sflow"}) {
    std::vector<ListenerHistoryRow> rows;
    if (LoadListenerSpans(db, name, from, to, to, &rows) <= 0) continue;
    any = true;
    for (const ListenerHistoryRow& r : rows) {
      const FlowInterval c{std::max(r.started_at, from), std::min(r.end, to)};
      if (c.end <= c.start) continue;
      (r.state == 1 ? listening : down).push_back(c);
    }
  }
  listening = MergeIntervals(std::move(listening));
  if (listeningOut) *listeningOut = listening;
  if (!any || down.empty()) return;
  for (const FlowInterval& i : SubtractIntervals(MergeIntervals(down), listening)) {
    run->push_back({i.start, i.end, 0});
  }
}

void ApplyFlowPauses(FlowStore* store, FlowCoverage* out) {
  if (!store) return;
  PauseRead q;
  q.from = out->from;
  q.to = out->to;
  if (store->RunFigureQuery(ReadPauses, &q) < 0) return;
  ApplyPauseIntervals(out, q.pauses);
}

int ComputeFlowCoverage(CDBU* db, FlowCoverage* out, int64_t from, int64_t to) {
  from = FlowClampWindowTime(from);
  to = FlowClampWindowTime(to);
  FlowCoverageInit(out);
  out->from = from;
  out->to = to;
  if (!db) return 0;
  std::vector<WatchSpan> spans;
  int64_t since = 0;
  g_historyReads.fetch_add(1);
  int n = LoadWatchSpans(db, &spans, &since, from);
  if (n < 0) return 0;
  if (spans.empty()) {
    spans.clear();
    since = 0;
    n = LoadWatchSpans(db, &spans, &since, 0);
    if (n < 0 || spans.empty()) return 0;
  }
  const int64_t latest = LatestServiceSpanId(spans);
  int64_t historyStart = since < 0 ? 0 : since;
  for (const WatchSpan& s : spans) {
    if (historyStart == 0 || s.started_at < historyStart) historyStart = s.started_at;
  }
  // A network-blind span is the service running with no interface but
  // loopback up: it removes time only where no flow listener was recorded
  // listening, for records still arrive over loopback (a local exporter).
  std::vector<FlowRunInterval> run;
  std::vector<FlowInterval> blind;
  for (const WatchSpan& s : spans) {
    const int64_t end = std::min(WatchSpanEnd(s, s.wsid == latest, to), to);
    if (end <= s.started_at) continue;
    run.push_back({s.started_at, end, 1});
    if (s.kind == 1) blind.push_back({s.started_at, end});
  }
  historyStart = std::max(historyStart, AppStateGetInt64(db, "watch_purged_v1"));
  if (FlowStore* store = CoverageFlowStore()) historyStart = std::max(historyStart, store->CeilingFloor());
  std::vector<FlowInterval> listening;
  ListenerDownIntervals(db, &run, from, to, &listening);
  for (const FlowInterval& i : SubtractIntervals(MergeIntervals(std::move(blind)), listening)) {
    run.push_back({i.start, i.end, 0});
  }
  JudgeCoverageWindow(run, out, from, to, historyStart);
  ApplyFlowPauses(CoverageFlowStore(), out);
  return 1;
}

int64_t FlowDataFloor(FlowStore* store) {
  if (!store) return 0;
  const int64_t hourly = store->HourlyHistoryStart();
  if (hourly > 0) return hourly;
  const int64_t minute = store->MinuteFloor();
  return minute > 0 ? minute : 0;
}

std::string FlowDetailSinceJson(FlowStore* store) {
  if (!store) return std::string();
  const int64_t floor = store->MinuteFloor();
  return floor > 0 ? ",\"detail_since\":" + std::to_string(floor) : std::string();
}

std::string FlowCoverageFragment(CDBU* db, FlowStore* store, int64_t from, int64_t to, int64_t probe,
                                 FlowCoverage* copy, int64_t historyFloor) {
  FlowCoverage c;
  c.from = FlowClampWindowTime(from);
  c.to = FlowClampWindowTime(to);
  std::string out;
  if (probe > 0) {
    if (copy) FlowCoverageCopy(copy, c);
    return *FlowCoverageJson(&out, c, "remote");
  }
  const char* word = "unknown";
  if (store) {
    std::vector<FlowListenerState> listeners;
    store->GetReceiverState(&listeners, nullptr);
    word = ListenerStateWord(listeners);
  }
  ComputeFlowCoverage(db, &c, from, to);
  if (store) {
    if (historyFloor < 0) historyFloor = store->MinuteFloor();
    RaiseCoverageFloor(&c, historyFloor);
  }
  if (copy) FlowCoverageCopy(copy, c);
  return *FlowCoverageJson(&out, c, word);
}
