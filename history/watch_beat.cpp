// The run-history beat, the live state under its lock, the observe answer
// and the end of a span.
#include "history/watch_beat.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "history/app_state.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "telemetry/listener_history_beat.h"

namespace {

struct nv_watch_live_t {
  int64_t last_beat = 0;
  int64_t latest_cycle = 0;
  int32_t tick = 30;
  int32_t kind = -1;
  int64_t blind_since = 0;
  int64_t span_id = 0;
  int64_t span_start = 0;
  int64_t stored_beat = 0;
};

std::mutex g_lock;
nv_watch_live_t g_live;

int OpenSpan(CDBU* db, WatchSpanState* state, int64_t now, int32_t tick, int32_t kind) {
  state->wsid = 0;
  char sql[240];
  snprintf(sql, sizeof(sql),
           "INSERT INTO nrvn_s_watch_span (started_at, last_seen_at, tick_s, kind, cycles) VALUES (%lld, %lld, %d, "
           "%d, 1)",
           static_cast<long long>(now), static_cast<long long>(now), tick, kind);
  int64_t id = 0;
  if (db->Insert(sql, -1, &id) < 0) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_live.span_id = g_live.span_start = g_live.stored_beat = 0;
    return -1;
  }
  *state = WatchSpanState{id, kind, now, tick};
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (id > 0) {
      g_live.span_id = id;
      g_live.span_start = now;
      g_live.stored_beat = now;
    } else {
      g_live.span_id = g_live.span_start = g_live.stored_beat = 0;
    }
  }
  LowerDurableWatchSince(db, now);
  return 0;
}

}  // namespace

void ResetWatchLiveState() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_live = nv_watch_live_t();
}

void NoteCycleCompleted(int64_t cycleTime) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_live.latest_cycle = std::max(g_live.latest_cycle, cycleTime);
  }
  ListenerNoteCycleProgress(cycleTime);
}

int WatchBeat(CDBU* db, WatchSpanState* state, int64_t now, int32_t tickS, int32_t blind) {
  if (!db || !state || now <= 0) return -1;
  const int32_t tick = tickS > 0 ? tickS : 30;
  const int32_t kind = blind > 0 ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (kind == 1) {
      if (g_live.kind != 1) g_live.blind_since = now;
    } else {
      g_live.blind_since = 0;
    }
    g_live.last_beat = now;
    g_live.tick = tick;
    g_live.kind = kind;
  }
  ListenerHistoryBeat(db, tick, now);
  if (state->wsid <= 0) return OpenSpan(db, state, now, tick, kind);

  const int64_t gap = now - state->last_seen;
  const int64_t tolerance = static_cast<int64_t>(tick) * 3 / 2;
  if (gap < 0) return OpenSpan(db, state, now, tick, kind);
  if (state->kind == kind) {
    if (gap > tolerance) return OpenSpan(db, state, now, tick, kind);
    char sql[240];
    snprintf(sql, sizeof(sql), "UPDATE nrvn_s_watch_span SET last_seen_at=%lld, cycles=cycles+1, tick_s=%d WHERE wsid=%lld",
             static_cast<long long>(now), tick, static_cast<long long>(state->wsid));
    const int changed = db->Update(sql, -1);
    if (changed == 1) {
      state->tick = tick;
      state->last_seen = now;
      std::lock_guard<std::mutex> lock(g_lock);
      if (g_live.span_id == state->wsid) {
        g_live.stored_beat = now;
      } else {
        g_live.span_id = g_live.span_start = g_live.stored_beat = 0;
      }
      return 0;
    }
    if (changed < 0) {
      static std::atomic<bool> logged{false};
      if (!logged.exchange(true)) {
        LogPrintf("[watch] run-history beat failed (rc=%d) -- will retry next cycle", db->LastErrorCode());
      }
      return -1;
    }
    static std::atomic<bool> vanished{false};
    if (!vanished.exchange(true)) {
      LogPrintf("[watch] run-history row %lld vanished (affected=%d) -- opening a new span",
                static_cast<long long>(state->wsid), changed);
    }
    return OpenSpan(db, state, now, tick, kind);
  }
  if (gap <= tolerance) {
    char sql[200];
    snprintf(sql, sizeof(sql), "UPDATE nrvn_s_watch_span SET tick_s=%d WHERE wsid=%lld",
             static_cast<int32_t>(std::min<int64_t>(gap, 2147483647)), static_cast<long long>(state->wsid));
    db->Update(sql, -1);
  }
  return OpenSpan(db, state, now, tick, kind);
}

void GetObserveState(ObserveState* out, int64_t now) {
  nv_watch_live_t live;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    live = g_live;
  }
  *out = ObserveState();
  out->tick = live.tick > 0 ? live.tick : 30;
  if (live.last_beat <= 0 || live.kind < 0) return;
  const int64_t latest = std::max(live.latest_cycle, live.last_beat);
  out->last_beat = latest;
  if (live.kind == 1) {
    out->blind = 1;
    out->since = live.blind_since > 0 ? live.blind_since : live.last_beat;
    return;
  }
  const int64_t tolerance = static_cast<int64_t>(out->tick) * 3 / 2;
  if ((now >= live.last_beat && now - live.last_beat <= tolerance) || (now >= latest && now - latest <= tolerance)) {
    out->observing = 1;
  } else {
    out->since = std::min(live.last_beat + out->tick, now);
  }
}

int64_t WatchSpanEnd(const WatchSpan& span, bool isCurrent, int64_t now) {
  const int64_t tickAdd = span.tick_s > 0 ? span.tick_s : 0;
  int64_t base = span.last_seen_at + tickAdd;
  if (isCurrent && (span.kind == 0 || span.kind == 1)) {
    const int64_t tolerance = static_cast<int64_t>(span.tick_s > 0 ? span.tick_s : 30) * 3 / 2;
    int64_t last = span.last_seen_at;
    int64_t latest = last;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if (g_live.span_id > 0 && g_live.span_id == span.wsid && g_live.span_start == span.started_at &&
          g_live.kind == span.kind) {
        last = std::max(last, g_live.stored_beat);
        latest = g_live.latest_cycle > last && g_live.latest_cycle - last <= tolerance ? g_live.latest_cycle : last;
      }
    }
    base = last + tickAdd;
    // still being beaten: the span reaches up to now, not into the future
    if ((now >= last && now - last <= tolerance) || (now >= latest && now - latest <= tolerance)) return now;
  }
  return base;
}
