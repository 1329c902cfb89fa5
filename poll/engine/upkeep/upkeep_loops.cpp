// The local probe's upkeep loop (automatic sweep and reachability pass every
// interval, interface scan of new flow exporters and flow-silence checks
// every 60 s) and its purge loop (retention once an hour).
#include <chrono>
#include <ctime>

#include "collectors/mgmt/ifscan/ifscan_candidates.h"
#include "poll/reach/reach_pass.h"
#include "collectors/mgmt/ifscan/interface_scan_pass.h"
#include "flows/attribution/flow_attribution.h"
#include "flows/silence/flow_silence.h"
#include "poll/engine/local_probe.h"
#include "flows/flow_retention.h"
#include "poll/engine/retention_cutoff.h"
#include "poll/engine/upkeep/upkeep_schedule.h"
#include "history/app_state.h"
#include "poll/pass/cycle_lock.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "telemetry/event_retention.h"
#include "telemetry/listener_history_beat.h"

namespace {

int64_t WallNow() { return static_cast<int64_t>(time(nullptr)); }

// The stop question of the passes of one upkeep round.
struct SweepStopContext {
  const CLocalProbe* probe;
  int32_t generation;
};

bool SweepStopCheck(void* context) {
  const SweepStopContext* c = static_cast<const SweepStopContext*>(context);
  return c->probe->SweepShouldStop(c->generation);
}

int ReadMinStart(void* user, void* row, const unsigned long*, int columns) {
  if (columns > 0) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}

void ResetMinStart(void* user) { *static_cast<int64_t*>(user) = 0; }

FlowSourceState FlowSnapshot() {
  FlowSourceState flows;
  std::lock_guard<std::mutex> lock(FlowAttributionLock());
  FlowAttributionSnapshot(&flows);
  return flows;
}

}  // namespace

void CLocalProbe::SweepLoop(int32_t intervalS) {
  CrashGuardThreadEnter();
  const int64_t interval = intervalS > 0 ? intervalS : 300;
  UpkeepSchedule schedule;
  IfScanMemory scanMemory;
  FlowSilenceState silence;
  while (running_.load()) {
    int64_t now = WallNow();
    if (schedule.SweepDue(now, interval)) {
      bool ran = false;
      int64_t end = now;
      if (autoSweepArmed_.load()) {
        const int32_t generation = discovery_.StopCounter();
        std::lock_guard<std::mutex> sweep(sweepMutex_);
        if (!running_.load()) break;
        RunSweep(generation);
        ran = true;
        end = WallNow();
        CDBU* db = Db();
        if (running_.load() && db) {
          ReachCheckOptions check;
          ReachCheckOptionsInit(&check);
          check.community = community_;
          SweepStopContext stop{this, generation};
          ReachPassOptions options;
          options.check = &check;
          options.stop = SweepStopCheck;
          options.stop_context = &stop;
          ReachPassTally tally;
          RunReachPass(GetDiscoveryScopes(), db, options, &tally);
        }
      }
      schedule.SweepPassed(ran ? end : now, interval);
    }
    now = WallNow();
    // Flow exporters and devices with utilization sensors get their
    // interfaces scanned; the pass finds both.
    if (UpkeepSchedule::EverySixtySeconds(&schedule.lastIfScan, now)) {
      {
        const int32_t generation = discovery_.StopCounter();
        std::lock_guard<std::mutex> sweep(sweepMutex_);
        if (!running_.load()) break;
        if (CDBU* db = Db()) {
          SweepStopContext stop{this, generation};
          InterfaceScanOptions options;
          options.defaultCommunity = community_;
          options.stopHook = SweepStopCheck;
          options.stopContext = &stop;
          InterfaceScanTally tally;
          RunIfScanPass(&options, db, &scanMemory, &tally);
        }
      }
    }
    if (UpkeepSchedule::EverySixtySeconds(&schedule.lastFlowCheck, now)) {
      const FlowSourceState flows = FlowSnapshot();
      int32_t offline = 0;
      int64_t backAt = 0;
      {
        std::lock_guard<std::mutex> lock(canaryLock_);
        offline = hostOffline_;
        backAt = hostBackOnlineAt_;
      }
      CDBU* db = Db();
      if (db && eventSink_ && running_.load())
        FlowSilencePass(db, eventSink_, flows, offline != 0, backAt, WallNow(), &silence);
    }
    if (!SleepOneSecond()) break;
  }
  CrashGuardThreadExit();
}

void CLocalProbe::PurgeLoop() {
  CrashGuardThreadEnter();
  CTsdbStoreSet* stores = nullptr;
  {
    std::lock_guard<std::mutex> lock(probeMutex_);
    stores = stores_.get();
  }
  int64_t lastPurge = 0;
  while (running_.load()) {
    const int64_t now = WallNow();
    if (PurgeDue(lastPurge, now)) {
      lastPurge = now;
      PurgeOnce(stores, now);
    }
    if (!SleepOneSecond()) break;
  }
  CrashGuardThreadExit();
}

void CLocalProbe::PurgeOnce(CTsdbStoreSet* stores, int64_t now) {
  std::lock_guard<std::mutex> purge(purgeMutex_);
  CDBU* db = Db();
  PruneEvents(stores, eventStore_, retentionDays_, retentionDays_, now, db, archiveDays_, &stopping_);
  if (db && !stopping_.load()) {
    CCycleLock connection(db);
    const int64_t current = currentWatchSpan_.load();
    const int64_t cutoff = RetentionCutoff(retentionDays_, now);
    if (cutoff > 0) {
      static const char kMin[] = "SELECT MIN(started_at) FROM nrvn_s_watch_span";
      int64_t earliest = 0;
      const int read = CDBU::SelectWithRetry(db, kMin, static_cast<int32_t>(sizeof kMin - 1), ReadMinStart,
                                             &earliest, ResetMinStart);
      if (read < 0 || (earliest > 0 && LowerDurableWatchSince(db, earliest) < 0)) {
        LogPrintf("[db] run-history purge skipped: the durable watch start could not be read or lowered first\n");
      } else {
        char sql[160];
        snprintf(sql, sizeof sql, "DELETE FROM nrvn_s_watch_span WHERE last_seen_at + tick_s < %lld AND wsid <> %lld",
                 static_cast<long long>(cutoff), static_cast<long long>(current));
        if (db->Delete(sql, -1) > 0) {
          int64_t purged = 0;
          const int found = AppStateReadInt64("watch_purged_v1", db, &purged);
          if (found == 0 || (found == 1 && purged < cutoff)) AppStateSetInt64(db, "watch_purged_v1", cutoff);
        }
        PurgeListenerSpans(db, cutoff);
      }
    }
  }
  PruneFlows(flowStore_, &stopping_, now);
}
