// The bind-history beat, its span cache and beat times, the span reader and
// the purge.
#include "telemetry/listener_history_beat.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "service/log/log.h"
#include "service/text/utf16_units.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "telemetry/listener_registry.h"

namespace {

struct OpenSpan {
  int64_t lsid = 0;
  int64_t last_seen_at = 0;
  int32_t state = -1;
  int32_t tick_s = 0;
};

std::mutex g_cacheLock;
std::map<std::string, OpenSpan>* g_cache = nullptr;

// The beat's own times, as ListenerSpanEnd reads them.
std::mutex g_beatLock;
int64_t g_lastBeat = 0;
int64_t g_progress = 0;

std::atomic<bool> g_beatFailureLogged{false};
std::atomic<bool> g_insertFailureLogged{false};

OpenSpan Cached(const std::string& lname) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  if (!g_cache) return OpenSpan();
  auto it = g_cache->find(lname);
  return it == g_cache->end() ? OpenSpan() : it->second;
}

void Cache(const std::string& lname, const OpenSpan& span) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  if (!g_cache) g_cache = new std::map<std::string, OpenSpan>();
  (*g_cache)[lname] = span;
}

// A new open row: 0, or -1 after the once-per-run log line.
int InsertSpan(CDBU* db, const std::string& lname, int64_t now, int32_t tick, int32_t bound,
               const std::string& detail) {
  static const char kSql[] =
      "INSERT INTO nrvn_s_listener_span (lname, started_at, last_seen_at, tick_s, state, detail) VALUES (?, ?, ?, "
      "?, ?, ?)";
  CDBUBindList b;
  b.AddText(lname.c_str(), static_cast<int32_t>(lname.size()));
  b.AddInt64(now);
  b.AddInt64(now);
  b.AddInt64(tick);
  b.AddInt64(bound);
  b.AddText(detail.c_str(), static_cast<int32_t>(detail.size()));
  int64_t id = 0;
  if (db->InsertPrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &b, &id) >= 0 && id > 0) {
    Cache(lname, OpenSpan{id, now, bound, tick});
    return 0;
  }
  if (!g_insertFailureLogged.exchange(true))
    LogPrintf("[listener] bind-history INSERT failed for '%s' -- this listener has no recorded history this run; "
              "will retry next cycle\n",
              lname.c_str());
  Cache(lname, OpenSpan());
  return -1;
}

int RowFn(void* user, void* row, const unsigned long* lengths, int) {
  auto* rows = static_cast<std::vector<std::pair<ListenerHistoryRow, ListenerSpanRow>>*>(user);
  ListenerHistoryRow r;
  ListenerSpanRow s;
  r.lsid = CDBU::ColumnInt64(row, 0);
  r.lname = CDBU::ColumnText(row, lengths, 1);
  r.started_at = CDBU::ColumnInt64(row, 2);
  s.last_seen_at = CDBU::ColumnInt64(row, 3);
  s.tick_s = static_cast<int32_t>(CDBU::ColumnInt64(row, 4));
  r.state = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
  r.detail = CDBU::ColumnText(row, lengths, 6);
  rows->push_back({std::move(r), s});
  return 0;
}

void ResetRows(void* user) {
  static_cast<std::vector<std::pair<ListenerHistoryRow, ListenerSpanRow>>*>(user)->clear();
}

}  // namespace

int ListenerHistoryBeat(CDBU* db, int32_t tickS, int64_t now) {
  if (!db || now <= 0) return -1;
  const int32_t tick = tickS > 0 ? tickS : 30;
  {
    std::lock_guard<std::mutex> lock(g_beatLock);
    g_lastBeat = now;
  }
  std::vector<ListenerEntry> entries;
  if (ListRunningListeners(&entries) == 0) return 0;
  const int64_t window = 3 * static_cast<int64_t>(tick);
  int count = 0;
  bool failed = false;
  for (const ListenerEntry& e : entries) {
    if (e.state < 0) continue;
    const int32_t bound = e.state > 0 ? 1 : 0;
    const std::string detail = ClipUtf16Units(e.detail, 160);
    const std::string lname = ListenerNameKey(e.key);
    const OpenSpan open = Cached(lname);
    bool insert = false;
    if (open.lsid <= 0) {
      insert = true;
    } else {
      const int64_t gap = now - open.last_seen_at;
      if (bound != open.state) {
        if (gap >= 0 && gap <= window) {
          char sql[128];
          snprintf(sql, sizeof sql, "UPDATE nrvn_s_listener_span SET tick_s=%d WHERE lsid=%lld",
                   static_cast<int32_t>(std::min<int64_t>(gap, 2147483647)), static_cast<long long>(open.lsid));
          db->Update(sql, -1);
        }
        insert = true;
      } else if (gap < 0 || gap > window) {
        insert = true;
      } else if (gap == 0 && open.tick_s == tick) {
        ++count;
      } else {
        char sql[160];
        snprintf(sql, sizeof sql, "UPDATE nrvn_s_listener_span SET last_seen_at=%lld, tick_s=%d WHERE lsid=%lld",
                 static_cast<long long>(now), tick, static_cast<long long>(open.lsid));
        const int changed = db->Update(sql, -1);
        if (changed == 1) {
          Cache(lname, OpenSpan{open.lsid, now, open.state, tick});
          ++count;
        } else if (changed == 0) {
          insert = true;  // the row was purged while open
        } else {
          if (!g_beatFailureLogged.exchange(true))
            LogPrintf("[listener] bind-history beat failed (rc=%d) -- will retry next cycle\n", db->LastErrorCode());
          failed = true;
        }
      }
    }
    if (insert) {
      if (InsertSpan(db, lname, now, tick, bound, detail) == 0)
        ++count;
      else
        failed = true;
    }
  }
  return failed ? -1 : count;
}

int64_t ListenerSpanEnd(const ListenerSpanRow& row, bool latest, int64_t now) {
  const int64_t end = row.last_seen_at + std::max<int32_t>(row.tick_s, 0);
  if (!latest) return end;
  const int64_t t = row.tick_s > 0 ? 3 * static_cast<int64_t>(row.tick_s) : 30;
  if (now <= end) return end;
  if (now - row.last_seen_at <= t) return now;
  int64_t lastBeat = 0, progress = 0;
  {
    std::lock_guard<std::mutex> lock(g_beatLock);
    lastBeat = g_lastBeat;
    progress = g_progress;
  }
  if (lastBeat > 0 && lastBeat == row.last_seen_at && progress > row.last_seen_at &&
      progress - row.last_seen_at <= t && now - progress <= t)
    return now;
  return end;
}

int LoadListenerSpans(CDBU* db, const char* lnameFilter, int64_t from, int64_t to, int64_t now,
                      std::vector<ListenerHistoryRow>* out) {
  if (!db || !out) return -1;
  out->clear();
  static const char kSql[] =
      "SELECT lsid, lname, started_at, last_seen_at, tick_s, state, COALESCE(detail,'') FROM nrvn_s_listener_span "
      "ORDER BY started_at, lsid";
  std::vector<std::pair<ListenerHistoryRow, ListenerSpanRow>> rows;
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), RowFn, &rows, ResetRows) < 0)
    return -1;
  std::map<std::string, int64_t> latest;
  for (const auto& [r, s] : rows) {
    int64_t& id = latest[r.lname];
    id = std::max(id, r.lsid);
  }
  const std::string filter = lnameFilter ? lnameFilter : "";
  for (const auto& [r, s] : rows) {
    if (!filter.empty() && r.lname != filter) continue;
    const int64_t end = std::min(ListenerSpanEnd(s, latest[r.lname] == r.lsid, now), now);
    if (end > r.started_at && end >= from && r.started_at <= to) {
      out->push_back(r);
      out->back().end = end;
    }
  }
  std::stable_sort(out->begin(), out->end(), [](const ListenerHistoryRow& a, const ListenerHistoryRow& b) {
    return a.started_at != b.started_at ? a.started_at < b.started_at : a.lname < b.lname;
  });
  return static_cast<int>(out->size());
}

int PurgeListenerSpans(CDBU* db, int64_t cutoff) {
  if (!db || cutoff <= 0) return 0;
  char sql[128];
  snprintf(sql, sizeof sql, "DELETE FROM nrvn_s_listener_span WHERE last_seen_at + tick_s < %lld",
           static_cast<long long>(cutoff));
  return db->Delete(sql, -1);
}

void ListenerNoteCycleProgress(int64_t cycleTime) {
  std::lock_guard<std::mutex> lock(g_beatLock);
  g_progress = std::max(g_progress, cycleTime);
}

void ResetListenerHistoryState() {
  {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (g_cache) g_cache->clear();
  }
  std::lock_guard<std::mutex> lock(g_beatLock);
  g_lastBeat = g_progress = 0;
  g_beatFailureLogged = false;
  g_insertFailureLogged = false;
}
