// The interval arithmetic of flow coverage: merging and subtracting
// half-open intervals, judging a window from the run intervals, the pause
// rows merged into the gaps, the move onto a later history floor, the
// percentage and the listener word. Windows are cut to +-2^61 s, so no
// length or sum overflows; lengths also saturate at INT64_MAX.
#include <algorithm>
#include <climits>

#include "pages/flows/flow_coverage.h"

namespace {

int64_t Length(int64_t start, int64_t end) {
  if (end <= start) return 0;
  const uint64_t d = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
  return d > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(d);
}

int64_t AddSat(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

int64_t TotalLength(const std::vector<FlowInterval>& list) {
  int64_t sum = 0;
  for (const FlowInterval& i : list) sum = AddSat(sum, Length(i.start, i.end));
  return sum;
}

// Cut to [lo, hi], empty ones dropped.
std::vector<FlowInterval> CutTo(const std::vector<FlowInterval>& list, int64_t lo, int64_t hi) {
  std::vector<FlowInterval> out;
  for (const FlowInterval& i : list) {
    const FlowInterval c{std::max(i.start, lo), std::min(i.end, hi)};
    if (c.end > c.start) out.push_back(c);
  }
  return out;
}

// from + n without overflow (n >= 0).
int64_t Advance(int64_t from, int64_t n) { return from > INT64_MAX - n ? INT64_MAX : from + n; }

}  // namespace

void FlowCoverageInit(FlowCoverage* c) { *c = FlowCoverage(); }

void FlowCoverageDestroy(FlowCoverage* c) {
  c->gaps.clear();
  c->gaps.shrink_to_fit();
}

void FlowCoverageCopy(FlowCoverage* to, const FlowCoverage& from) { *to = from; }

std::vector<FlowInterval> MergeIntervals(std::vector<FlowInterval> list) {
  std::sort(list.begin(), list.end(), [](const FlowInterval& a, const FlowInterval& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<FlowInterval> out;
  for (const FlowInterval& i : list) {
    if (!out.empty() && i.start <= out.back().end) {
      out.back().end = std::max(out.back().end, i.end);
    } else {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<FlowInterval> SubtractIntervals(const std::vector<FlowInterval>& a, const std::vector<FlowInterval>& b) {
  std::vector<FlowInterval> out;
  for (const FlowInterval& x : a) {
    int64_t cur = x.start;
    for (const FlowInterval& y : b) {
      if (cur >= x.end) break;
      if (y.end <= cur) continue;
      if (y.start >= x.end) break;
      if (y.start > cur) out.push_back({cur, y.start});
      cur = std::max(cur, y.end);
    }
    if (cur < x.end) out.push_back({cur, x.end});
  }
  return out;
}

int64_t FlowClampWindowTime(int64_t t) { return std::clamp(t, -kFlowTimeLimit, kFlowTimeLimit); }

void JudgeCoverageWindow(const std::vector<FlowRunInterval>& run, FlowCoverage* out, int64_t from, int64_t to,
                         int64_t historyStart) {
  from = FlowClampWindowTime(from);
  to = FlowClampWindowTime(to);
  out->known = 1;
  out->from = from;
  out->to = to;
  out->history_since = historyStart;
  out->pre_history_s = 0;
  out->covered_s = 0;
  out->gaps.clear();
  if (to <= from) return;
  int64_t judgedStart = historyStart > 0 && historyStart > from ? historyStart : from;
  judgedStart = std::min(judgedStart, to);
  out->pre_history_s = Length(from, judgedStart);
  if (judgedStart >= to) return;
  std::vector<FlowInterval> observing, removing;
  for (const FlowRunInterval& r : run) {
    const FlowInterval c{std::max(r.start, judgedStart), std::min(r.end, to)};
    if (c.end <= c.start) continue;
    (r.observing != 0 ? observing : removing).push_back(c);
  }
  const std::vector<FlowInterval> observed = SubtractIntervals(MergeIntervals(observing), MergeIntervals(removing));
  out->covered_s = TotalLength(observed);
  out->gaps = SubtractIntervals({{judgedStart, to}}, observed);
}

void ApplyPauseIntervals(FlowCoverage* out, const std::vector<FlowInterval>& pauses) {
  if (out->known != 1 || pauses.empty()) return;
  const int64_t judgedStart = Advance(out->from, out->pre_history_s);
  if (judgedStart >= out->to) return;
  std::vector<FlowInterval> cut = CutTo(pauses, judgedStart, out->to);
  if (cut.empty()) return;
  cut = MergeIntervals(cut);
  const int64_t paused = TotalLength(cut);
  std::vector<FlowInterval> all = out->gaps;
  all.insert(all.end(), cut.begin(), cut.end());
  std::vector<FlowInterval> merged = MergeIntervals(all);
  out->covered_s = std::max<int64_t>(0, Length(judgedStart, out->to) - TotalLength(merged));
  out->gaps = std::move(merged);
  out->paused_s = AddSat(out->paused_s, paused);
}

void RaiseCoverageFloor(FlowCoverage* c, int64_t floor) {
  if (c->known == 0 || floor <= 0) return;
  c->history_since = std::max(c->history_since, floor);
  if (c->from >= c->to) return;
  const int64_t h = std::clamp(floor, c->from, c->to);
  if (h <= Advance(c->from, c->pre_history_s)) return;
  c->pre_history_s = Length(c->from, h);
  c->gaps = CutTo(c->gaps, h, c->to);
  c->covered_s = std::max<int64_t>(0, Length(h, c->to) - TotalLength(c->gaps));
  c->paused_s = std::min(c->paused_s, TotalLength(c->gaps));
}

double FlowCoveragePercent(const FlowCoverage& c) {
  const int64_t window = Length(c.from, c.to);
  if (window <= 0) return 0;
  const __int128 judged = static_cast<__int128>(window) - c.pre_history_s;
  if (judged <= 0) return -1;
  const double pct = static_cast<double>(c.covered_s) * 100.0 / static_cast<double>(judged);
  return std::clamp(pct, 0.0, 100.0);
}

const char* ListenerStateWord(const std::vector<FlowListenerState>& listeners) {
  if (listeners.empty()) return "none";
  for (const FlowListenerState& l : listeners) {
    if (l.bound) return "bound";
  }
  return "failed";
}
