// CLocalProbe::RunCycle: one poll cycle on a tick slot. It offers the
// notifications still owed, prepares the due-sensor pass, runs it, and
// around it every per-cycle duty of the
// engine in a fixed order: late results, the run history's beats, capacity,
// remote probes that report but do not ask, availability, the judging watch, stale event
// alerts, report schedules, the disk guard, the WMI step and the cycle's
// log lines with their 600-s limits.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/disk/disk_alert.h"
#include "inventory/devices/builtin_devices.h"
#include "poll/engine/cycle/cycle_rules.h"
#include "poll/engine/cycle/pass_figures.h"
#include "service/process/history_pause.h"
#include "poll/engine/local_probe.h"
#include "protocols/wmi/wmi_handshake.h"
#include "poll/engine/retention_cutoff.h"
#include "history/watch_backfill.h"
#include "poll/pass/cycle_lock.h"
#include "poll/pass/due_pass.h"
#include "poll/pass/incident_reconcile.h"
#include "poll/pass/pass_connections.h"
#include "poll/pass/pass_scratch.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "telemetry/event_store.h"

namespace {

constexpr char kDebounceNote[] = "the stored sensor statuses (the debounce seed)";

int64_t WallNow() { return static_cast<int64_t>(time(nullptr)); }

std::string DisplayName(CDBU* db, int64_t did) {
  char sql[96];
  snprintf(sql, sizeof sql, "SELECT COALESCE(display_name,'') FROM nrvn_s_device WHERE did=%lld",
           static_cast<long long>(did));
  const std::string name = QueryTextOrEmpty(db, sql);
  return name.empty() ? "(unnamed)" : name;
}

}  // namespace

CDBUConnectionPool* CLocalProbe::PassConnections(CDBU* db, int32_t workers) {
  if (!db || workers < 2) return nullptr;
  if (passConnectionsFor_ != db) {
    passConnections_.reset();
    passConnectionsFor_ = db;
    passConnectionsTaken_ = DatabaseTakesPassConnections(db);
  }
  if (!passConnectionsTaken_) return nullptr;
  if (!passConnections_) {
    passConnections_ = std::make_unique<CDBUConnectionPool>(db, kPassConnections);
  }
  return passConnections_.get();
}

DuePassOptions CLocalProbe::PassOptions(bool full, std::vector<LateRow>* lateRows,
                                        std::vector<WmiPollFailure>* wmiItems) {
  DuePassOptions o;
  if (full) {
    o.pollworkers = pollWorkers_.load();
    o.pool = &pool_;
    o.flag_lookup = IsLocalStateMethod;
    o.flag_context = &registry_.Entries();
    o.routing_lookup = routingRefresh_;
    o.routing_context = routingContext_;
    o.release_lock = 1;
    o.cycle_wait_ms = CycleWaitMs();
    o.sessions = &sessions_;
    o.debounce_note = debounceSeeded_ ? nullptr : kDebounceNote;
    if (batchDispatch_) {
      o.batch = batchDispatch_;
      o.batch_context = batchContext_;
    } else if (dispatch_ == RunCollector) {
      o.batch = RunBatchCollector;
      o.batch_context = dispatchContext_;
    }
  }
  // Notifications of the passes go through the probe's queue to the
  // notification sender while the poll loop runs; without it (a cycle run
  // outside the loop) a pass delivers at once.
  o.delivery = notificationsOn_ && pollLoopActive_.load() ? &delivery_ : nullptr;
  o.wmi_items = wmiItems;
  o.tick_s = tick_.load();
  o.late_rows = lateRows;
  o.stop = &stopping_;
  if (RemoteRoutingInstalled()) {
    o.remote_hook_set = 1;
    o.remote_hook = placeResolver_;
    o.remote_context = placeContext_;
  }
  return o;
}

int CLocalProbe::RunCycle(int64_t slot, int64_t previousSlot, int32_t lateCount, int64_t clockStep) {
  std::lock_guard<std::mutex> probeLock(probeMutex_);
  OpenTsdbLazily();
  CDBU* db = Db();
  CTsdbStoreSet* stores = stores_.get();
  PollCycleStats stats;
  if (slot <= 0) slot = WallNow();
  if (previousSlot <= 0) previousSlot = slot;
  const auto started = std::chrono::steady_clock::now();
  const uint32_t gap = lastCycleSlot_ > 0 && slot > lastCycleSlot_ ? static_cast<uint32_t>(slot - lastCycleSlot_) : 0;
  lastCycleSlot_ = slot;
  if (!db || !stores) return -1;
  const int32_t tick = tick_.load() > 0 ? tick_.load() : 30;

  std::vector<LateRow> lateRows;
  std::vector<WmiPollFailure> wmiItems;
  PollCycleStats local;
  PollCycleSummary summary;
  int result = -1;
  int32_t lateCountRows = 0;
  int32_t threshold = 3;
  {
    CCycleLock cycleLock(db);
    // Notifications owed since before this cycle go first.
    OfferOwedNotifications(db, slot, notificationsOn_ ? DispatchToChannel : nullptr,
                           notificationsOn_ && pollLoopActive_.load() ? &delivery_ : nullptr);
    if (!incidentsReconciled_) {
      // Statuses and incidents an earlier run left disagreeing, put right
      // before the debounce is seeded from the statuses.
      IncidentReconcileCounts fixed;
      std::string why;
      DeliveryQueue* queue = notificationsOn_ && pollLoopActive_.load() ? &delivery_ : nullptr;
      if (ReconcileSensorIncidents(db, slot, notificationsOn_ ? DispatchToChannel : nullptr, queue, &fixed, &why) ==
          0) {
        // What the database refused is looked at again at the next cycle.
        incidentsReconciled_ = fixed.failed == 0;
        if (fixed.cleared > 0 || fixed.raised > 0)
          LogPrintf("[poll] start-up check of sensor incidents: %d sensor(s) with status ok had open incidents, now "
                    "cleared; %d sensor(s) in a problem state had none, now raised\n",
                    fixed.cleared, fixed.raised);
        if (fixed.failed > 0 && slot - reconcileWarnedAt_ >= 60) {
          reconcileWarnedAt_ = slot;
          LogPrintf("[db] start-up check of sensor incidents: %d sensor(s) could not be put right (%s) -- tried "
                    "again at the next cycle\n",
                    fixed.failed, why.c_str());
        }
      } else if (slot - reconcileWarnedAt_ >= 60) {
        reconcileWarnedAt_ = slot;
        LogPrintf("[db] start-up check of sensor incidents not done: %s -- tried again at the next cycle\n",
                  why.c_str());
      }
    }
    if (!debounceSeeded_) {
      const int32_t n = SeedDebounce(db, &debounce_);
      if (n >= 0) {
        debounceSeeded_ = true;
        LogPrintf("[poll] debounce seeded for %d sensors from their stored status\n", n);
      }
    }
    const ChannelSendFn send = notificationsOn_ ? DispatchToChannel : nullptr;
    ITelemetrySink* sink = CycleSink();
    const DuePassOptions options = PassOptions(true, &lateRows, &wmiItems);
    PollCycleContext context;
    PassContextFromOptions(options, probeId_, &context);
    context.connections = PassConnections(db, context.workers);
    context.remote_backlog = &remoteBacklog_;
    if (!passScratch_) passScratch_ = std::make_unique<PassScratch>();
    context.scratch = passScratch_.get();

    local = betweenStats_;
    betweenStats_ = PollCycleStats();
    std::vector<PollTask> finished;
    pool_.TakeFinished(&finished);
    if (!finished.empty()) {
      PollCycleSummary written;
      WriteBackResults(db, stores, slot, finished, &written, &debounce_, send, &context);
      AddLateFigures(StatsFromSummary(written), &local, true);
    }
    NoteCycleCompleted(slot);
    result = RunDueSensorsWith(db, stores, slot, dispatch_, dispatchContext_, &summary, &debounce_, send,
                               eventNotifyCap_, sink, &canary_, &context, previousSlot);
    stats = StatsFromSummary(summary);
    AddLateFigures(local, &stats, false);
    lateCountRows = stats.took_longer - stats.remote;
    threshold = LateRowThreshold(stats.due);
    if (lateCountRows > threshold) capacityHoldUntil_ = slot + 600;
    lastDue_ = stats.due;
    const bool capacity = lateCountRows > threshold || slot < capacityHoldUntil_;
    CheckCapacity(db, lateRows, slot, capacity, lateCountRows);
    for (auto it = heldWarnings_.begin(); it != heldWarnings_.end();)
      it = it->second <= slot ? heldWarnings_.erase(it) : std::next(it);
    stats.held_warnings = static_cast<int32_t>(heldWarnings_.size());

    if (RemoteRoutingInstalled()) ReportProbesNotAsking(db, sink, slot);
    const int hostDown = canary_.verdict < 0 ? -1 : (canary_.verdict > 0 ? 1 : 0);
    RunAvailabilityPass(db, sink, &availability_, hostDown, slot);
    if (sink) MonitorJudgingCheck(db, sink, summary, &judging_, slot);
    {
      std::lock_guard<std::mutex> lock(canaryLock_);
      const bool offline = canary_.verdict > 0;
      if (hostOffline_ == 1 && !offline) hostBackOnlineAt_ = slot;
      hostOffline_ = offline ? 1 : 0;
    }
    if (!backfillDone_) {
      backfillDone_ = true;
      WatchBackfill(stores, db, slot);
    }
    const int32_t blind =
        canary_.verdict > 0 || stats.due_query_failed || (stats.due > 0 && stats.held >= stats.due) ? 1 : 0;
    WatchBeat(db, &watchBeat_, slot, tick, blind);
    currentWatchSpan_.exchange(watchBeat_.wsid);
    PublishCycleStats(stats);
    if (alertMaxAge_ > 0) ClearStaleEventAlerts(db, slot);
    if (notificationsOn_ && reportTick_)
      reportTick_(db, stores, flowStore_, eventStore_, eventsDbPath_, slot, send, RetentionCutoff(retentionDays_, slot),
                  options.delivery);
    RunDiskGuard(db, slot);
  }

  std::vector<std::string> lines;
  WmiDiagLines(&wmiDiag_, wmiItems, slot, &lines);
  for (const std::string& l : lines) LogPrintf("%s\n", l.c_str());
  const int32_t handshakes = WmiHandshakesRunning();
  stats.wmi_handshakes = handshakes;
  if (handshakes != lastWmiHandshakes_) {
    if (handshakes > 0)
      LogPrintf("[wmi] %d connection handshake(s) still running after the rows that asked stopped waiting (at their "
                "interval or a stop); each ends when Windows gives up, and its result serves the host's next query "
                "for three minutes\n",
                handshakes);
    lastWmiHandshakes_ = handshakes;
  }
  if (stats.due > 0 || stats.late_results > 0) {
    const std::string suffix = PollSummarySuffix(stats, local.ok, local.err, lateCountRows, threshold,
                                                 pollWorkers_.load(), pool_.WorkerCount());
    LogPrintf("[probe] poll: %d due, %d ok, %d err (%d WMI timeouts), %d sample(s) -> %d device record(s)%s\n",
              stats.due, stats.ok, stats.err, stats.wmi_timeouts, stats.samples, stats.device_records, suffix.c_str());
  }
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  stats.duration_ms = static_cast<uint32_t>(elapsed > 2147483647 ? 2147483647 : (elapsed < 0 ? 0 : elapsed));
  stats.slot = slot;
  stats.gap_s = gap;
  stats.lateness_s = slot > previousSlot ? static_cast<uint32_t>(slot - previousSlot) : 0;
  stats.late_count = static_cast<uint32_t>(lateCount);
  PublishCycleStats(stats);
  LogCycleLines(stats, db, lateCountRows, threshold, previousSlot, clockStep);
  previousDurationMs_ = static_cast<int32_t>(stats.duration_ms);
  previousCycleEnd_ = slot + stats.duration_ms / 1000;
  return result;
}

void CLocalProbe::ReportProbesNotAsking(CDBU* db, ITelemetrySink* sink, int64_t slot) {
  if (!notAsking_ || !notAskingText_) return;
  std::vector<ProbeNotAsking> probes;
  notAsking_(notAskingContext_, &probes, slot, remoteBacklog_.Written());
  for (const ProbeNotAsking& p : probes) {
    const std::string text = notAskingText_(p);
    LogPrintf("[probe] %s\n", text.c_str());
    if (!sink) continue;
    int64_t health = 0;
    if (ProbeHealthDeviceId(db, &health, p.pbid) < 0) {
      LogPrintf("[db] probe.not_asking event for probe %lld not raised: its health device could not be read\n",
                static_cast<long long>(p.pbid));
      continue;
    }
    TelemetryEvent e;
    e.kind = 5;
    e.ts_unix = slot;
    e.did = health;
    e.severity = 4;
    e.host = p.name;
    e.app = "norvane-probe";
    e.msgid = "probe.not_asking";
    e.message = text;
    sink->Consume(e);
  }
}

void CLocalProbe::ClearStaleEventAlerts(CDBU* db, int64_t slot) {
  static const char kSql[] =
      "UPDATE nrvn_s_alert SET state='cleared', cleared_at=? WHERE dpid=0 AND state IN ('active','acknowledged') AND "
      "COALESCE(last_seen, raised_at) < ? AND triggered_value LIKE '%:%' AND triggered_value NOT LIKE "
      "'%:device.down%' AND triggered_value NOT LIKE '%:probe.offline%' AND triggered_value NOT LIKE "
      "'%:monitor.offline%' AND triggered_value NOT LIKE '%:monitor.not_judging%' AND triggered_value NOT LIKE "
      "'%:flow.silent%'";
  CDBUBindList binds;
  binds.AddInt64(slot);
  binds.AddInt64(slot - alertMaxAge_);
  db->UpdatePrepared(kSql, static_cast<int32_t>(sizeof kSql - 1), &binds);
}

void CLocalProbe::RunDiskGuard(CDBU* db, int64_t slot) {
  const int percent = volumeFigure_ ? volumeFigure_(tsdbFolder_.c_str()) : -1;
  const int32_t before = diskState_;
  const DiskGuardStep step = NextDiskGuardState(diskState_, percent);
  bool pausedBefore = HistoryWritesPaused();
  diskState_ = step.state;
  if (step.paused >= 0) pausedBefore = SetHistoryWritesPaused(step.paused == 1);
  if (!step.line.empty()) LogPrintf("%s", step.line.c_str());
  if (DiskAlert(db, step.kind, percent, slot) < 0) {
    diskState_ = before;
    SetHistoryWritesPaused(pausedBefore);
    LogPrintf("[db] disk guard: the disk alert could not be written -- retried at the next tick\n");
  }
}

void CLocalProbe::LogCycleLines(const PollCycleStats& stats, CDBU* db, int32_t lateRows, int32_t threshold,
                                int64_t previousSlot, int64_t clockStep) {
  const int32_t tick = tick_.load() > 0 ? tick_.load() : 30;
  const int64_t slot = stats.slot;
  const uint32_t duration = stats.duration_ms;
  const int line = overrun_.Step(duration, tick, slot);
  if (line == OverrunWatch::kOverrunLine) {
    std::string suffix;
    if (stats.slowest_did > 0 && stats.slowest_ms >= 1) {
      char text[320];
      snprintf(text, sizeof text, " -- slowest device %s %d.%d s", DisplayName(db, stats.slowest_did).c_str(),
               stats.slowest_ms / 1000, stats.slowest_ms % 1000 / 100);
      suffix = text;
    }
    LogPrintf("[poll] cycle took %u.%u s (tick %d s): the next slot starts late, so the sensors due on it are "
              "polled late -- %d of %d due sensors failed to collect%s\n",
              duration / 1000, duration % 1000 / 100, tick, stats.err, stats.due, suffix.c_str());
    fflush(stdout);
  } else if (line == OverrunWatch::kBackWithinLine) {
    LogPrintf("[poll] cycle back within the tick: %u.%u s (tick %d s)\n", duration / 1000, duration % 1000 / 100,
              tick);
    fflush(stdout);
  }
  if ((stats.still_collecting > 0 || stats.waiting > 0) && !CycleLineHeldBack(lastStillLog_, slot)) {
    std::string suffix;
    if (stats.busy_did > 0) {
      std::set<int64_t> keys;
      pool_.SnapshotBusy(&keys);
      std::set<int64_t> devices;
      for (int64_t k : keys) devices.insert(PoolKeyDevice(k));
      const std::string name = DisplayName(db, stats.busy_did);
      if (devices.size() < 2)
        suffix = " -- still collecting from " + name;
      else
        suffix = " -- still collecting from " + name + " and " + std::to_string(devices.size() - 1) +
                 " other device(s)";
    } else if (stats.slowest_did > 0 && stats.slowest_ms >= 1) {
      suffix = " -- slowest device that did finish: " + DisplayName(db, stats.slowest_did);
    }
    LogPrintf("[poll] %d device(s) still collecting when the cycle's %d s wait ended (their results are recorded "
              "when they arrive, bounded by each sensor's interval) -- %d sensor(s) waiting on an earlier "
              "collection%s\n",
              stats.still_collecting, CycleWaitMs() / 1000, stats.waiting, suffix.c_str());
    fflush(stdout);
    lastStillLog_ = slot;
  }
  if (lateRows > threshold && !CycleLineHeldBack(lastFleetLog_, slot)) {
    const int32_t workers = pollWorkers_.load();
    const int32_t threads = pool_.WorkerCount();
    const std::string running = threads > workers ? ", " + std::to_string(threads) + " threads running" : "";
    LogPrintf("[poll] %d sensors finished after their interval this cycle: the fleet needs more pollworkers (now "
              "%d%s) or longer intervals\n",
              lateRows, workers, running.c_str());
    fflush(stdout);
    lastFleetLog_ = slot;
  }
  if (stats.lateness_s >= static_cast<uint32_t>(tick) && !CycleLineHeldBack(lastLateStartLog_, slot)) {
    int64_t past = 0;
    const int64_t unaccounted =
        UnaccountedLateSeconds(stats.lateness_s, previousCycleEnd_, previousSlot, clockStep, &past);
    char due[32], start[32];
    FormatClock(due, previousSlot);
    FormatClock(start, slot);
    LogPrintf("[poll] cycle started %u s late (due %s, started %s): previous cycle %d.%d s (%lld s of it past this "
              "slot), clock step %lld s, unaccounted %lld s\n",
              stats.lateness_s, due, start, previousDurationMs_ / 1000, previousDurationMs_ % 1000 / 100,
              static_cast<long long>(past), static_cast<long long>(clockStep), static_cast<long long>(unaccounted));
    fflush(stdout);
    lastLateStartLog_ = slot;
  }
}
