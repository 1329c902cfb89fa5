// Metric, event and alert retention in one pass.
#include "telemetry/event_retention.h"

#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace {

bool Stopping(const std::atomic<bool>* stop) { return stop && stop->load(); }

}  // namespace

int PruneEvents(CTsdbStoreSet* stores, CEventStore* events, int32_t metricDays, int32_t eventDays, int64_t now,
                CDBU* db, int32_t alertArchiveDays, const std::atomic<bool>* stop) {
  int total = 0;
  if (stores && metricDays >= 1 && now - static_cast<int64_t>(metricDays) * 86400 > 0) {
    const int segments = stores->ApplyRetention(now - static_cast<int64_t>(metricDays) * 86400);
    if (segments > 0) {
      LogPrintf("[retention] tsdb: %zu segment(s) older than %d day(s) unlinked\n", static_cast<size_t>(segments),
                metricDays);
      total += segments;
    }
  }
  if (Stopping(stop)) return total;
  if (events && eventDays >= 1) {
    const int64_t rows = events->DeleteEventsBefore(now - static_cast<int64_t>(eventDays) * 86400);
    if (rows > 0) {
      LogPrintf("[retention] events: %d row(s) older than %d day(s) pruned\n", static_cast<int>(rows), eventDays);
      total += static_cast<int>(rows);
      int64_t freePages = 0, pages = 0;
      if (!Stopping(stop) && events->CompactIfMostlyFree(&freePages, &pages) == 1)
        LogPrintf("[events] compacted: %lld of %lld pages were free\n", static_cast<long long>(freePages),
                  static_cast<long long>(pages));
    }
  }
  if (Stopping(stop)) return total;
  if (db && alertArchiveDays >= 1) {
    static const char kArchive[] =
        "UPDATE nrvn_s_alert SET archived = 1 WHERE COALESCE(archived, 0) = 0 AND state = 'cleared' AND "
        "NULLIF(cleared_at, 0) IS NOT NULL AND cleared_at < ?";
    CDBUBindList b;
    b.AddInt64(now - static_cast<int64_t>(alertArchiveDays) * 86400);
    db->LockConnection();
    const int archived = db->UpdatePrepared(kArchive, static_cast<int32_t>(sizeof kArchive - 1), &b);
    db->UnlockConnection();
    if (archived > 0) {
      LogPrintf("[retention] alerts: %d cleared alert(s) older than %d day(s) archived\n", archived,
                alertArchiveDays);
      total += archived;
    }
  }
  return total;
}
