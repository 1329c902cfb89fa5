// The due-sensor pass (serial and pool mode) and its judge-only form, as
// named steps over one run record (DuePassRun).
//
// One pass runs at a time, on the poll cycle's thread, holding the cycle's
// database lock except where it leaves it (CCycleLockGap): while it waits
// for the pool, when release_lock asks (JudgeMeanwhile takes the lock back
// for each slice of kRowsPerSlice rows), and around a serial collection.
// The pool's workers collect the jobs and pre-judge each result as it comes
// (PreJudgeCollected reads only the pass's inputs); every row is judged on
// this thread, in row order (judged), by JudgeRow, so the debounce map and
// the pass's lists have one writer. In serial mode every job is collected
// here, one device scope at a time. A row the pool has not finished when
// its wait ends is not written at all: WriteBackResults judges its late
// result in a judge-only pass of its own.
//
// Order of the writes. The judging hands each row's record to writeBack,
// with the incident change when the verdict changed. A large pool pass
// (2 * kPartRows rows or more, with connections of its own) has writers
// commit parts of them while the judging goes on; any other pass writes
// them all in one transaction in WriteBack. After the judging come the
// reach records, then the series: one Write per device and one FlushAll,
// which makes every row durable, before WriteBack's Finish. Remote rows the
// stores refuse wait in remote_backlog, since their probes were told they
// are stored. So a kill -9 before the write-back commits (a serial pass, or
// a pool pass before its first part) leaves every sensor row and incident
// as the last pass left them: last_polled_at has not moved, and the next
// start polls those sensors again. A kill after some parts committed leaves
// those sensors' rows and incidents written (each change with its row, see
// pass_write_back.cpp), while the readings of this pass are not in the
// series.
//
// A change that could not be stored leaves its sensor as it was: WriteBack
// puts its debounce entry back (erases it when this pass made it), so that
// the next poll finds the same transition. The debounce lives in memory; at
// a start the cycle runs ReconcileSensorIncidents and SeedDebounce before
// the first pass, so that stored statuses, incidents and the debounce agree.
#include "poll/pass/due_pass.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>

#include "alerts/canary/network_canary.h"
#include "collect/collect_context.h"
#include "collect/collect_note.h"
#include "collect/results/poll_timing.h"
#include "collect/results/sensor_result_write.h"
#include "collect/results/series_keys.h"
#include "poll/pass/cycle_lock.h"
#include "poll/pass/device_collect_scope.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/job_preparation.h"
#include "poll/pass/judging/judging_inputs.h"
#include "service/process/history_pause.h"
#include "poll/reach/reach_records.h"
#include "poll/pass/pass_connections.h"
#include "poll/pass/pass_scratch.h"
#include "poll/pass/pass_work.h"
#include "poll/pass/pass_write_back.h"
#include "poll/pass/remote_series_backlog.h"
#include "poll/pass/judging/result_verdict.h"
#include "poll/pool/cycle_dispatch_plan.h"
#include "poll/pool/poll_pool.h"
#include "poll/pool/session_lanes.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "storage/dbu/lock_conflict.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t ClampMs(int64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int32_t>(ms < 0 ? 0 : ms); }

// The "not judged remote" report of every pass of the process.
std::atomic<int32_t> g_remoteLastCount{0};
std::atomic<int64_t> g_remoteLastReport{0};
// The example reason of the last line: a new reason is said at once.
std::mutex g_remoteReasonMutex;
std::string g_remoteLastReason;

void ReportLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ReportLine(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  LogPrintf("%s", buf);
  fflush(stdout);
}

std::string WalkList(const std::map<std::string, std::vector<std::string>>& walks, int* total) {
  *total = 0;
  for (const auto& w : walks) *total += static_cast<int>(w.second.size());
  std::string out;
  int shown = 0;
  for (const auto& [address, codes] : walks) {
    if (shown == 8) break;
    if (shown++) out += "; ";
    out += address + ": ";
    for (size_t i = 0; i < codes.size() && i < 6; ++i) out += (i ? "," : "") + codes[i];
    if (codes.size() > 6) out += ",+" + std::to_string(codes.size() - 6);
  }
  if (walks.size() > 8) out += "; +" + std::to_string(walks.size() - 8) + " host(s)";
  return out;
}

// One row's place in the pass (its job and result are in the run's lists at
// the same index).
struct RowSlot {
  bool skipped = false;
  bool refused = false;  // the credential could not be applied: failed without collecting
  bool fromTask = false;
  bool hooked = false;  // collected fresh in this pass: the device hook sees its device
};

}  // namespace

void PollCycleSummary::Add(const PollCycleSummary& o) {
  const auto sum = [](int32_t a, int32_t b) { return ClampMs(static_cast<int64_t>(a) + b); };
  rows = sum(rows, o.rows);
  judged_ok = sum(judged_ok, o.judged_ok);
  judged_failed = sum(judged_failed, o.judged_failed);
  readings_stored = sum(readings_stored, o.readings_stored);
  devices_written = sum(devices_written, o.devices_written);
  workers_used = workers_used > o.workers_used ? workers_used : o.workers_used;
  dispatch_ms = sum(dispatch_ms, o.dispatch_ms);
  if (o.slowest_group_ms > slowest_group_ms) {
    slowest_group_ms = o.slowest_group_ms;
    slowest_group_did = o.slowest_group_did;
  }
  unfinished_devices = sum(unfinished_devices, o.unfinished_devices);
  busy_skips = sum(busy_skips, o.busy_skips);
  serial_ms = sum(serial_ms, o.serial_ms);
  if (!wedged_did) wedged_did = o.wedged_did;
  failed_code1 = sum(failed_code1, o.failed_code1);
  flagged_notes = sum(flagged_notes, o.flagged_notes);
  not_judged_remote = sum(not_judged_remote, o.not_judged_remote);
  not_finished = sum(not_finished, o.not_finished);
  overruns = sum(overruns, o.overruns);
  remote_overruns = sum(remote_overruns, o.remote_overruns);
  judged_late = sum(judged_late, o.judged_late);
  skip_marks = sum(skip_marks, o.skip_marks);
  instance_marks = sum(instance_marks, o.instance_marks);
  held = sum(held, o.held);
  due_query_failed |= o.due_query_failed;
  frozen = sum(frozen, o.frozen);
  overrides_skipped = sum(overrides_skipped, o.overrides_skipped);
  credentials_refused = sum(credentials_refused, o.credentials_refused);
  for (int i = 0; i < 5; ++i) step_ms[i] += o.step_ms[i];
  statements = sum(statements, o.statements);
}

namespace {

// One run of the due-sensor pass: what it was given and what its steps
// share. Each step is a member named after it; RunDueSensors runs them in
// order.
struct DuePassRun {
  // Given.
  CDBU* db;
  CTsdbStoreSet* stores;
  int64_t now;
  CollectDispatchFn collect;
  void* registry;
  SustainMap* debounce;
  ChannelSendFn send;
  int32_t eventCap;
  ITelemetrySink* sink;
  CanaryState* canary;
  int32_t networkDown;
  const PollCycleContext* context;
  const std::vector<PollTask>* tasks;
  int64_t writeBackTime;
  // Derived and shared between the steps.
  int64_t slotTime = 0;
  bool poolMode = false;
  bool networkIsDown = false;
  PollCycleSummary sum;
  int64_t mark = 0;
  std::vector<DueSensorRow> rows;
  std::map<int64_t, const PollTask*> byDpid;
  JudgingInputs in;
  std::vector<RowSlot> slots;
  std::vector<CollectJob> jobs;
  std::vector<PollResult> results;
  std::vector<int64_t> hookDids;
  std::vector<uint8_t> notPlanned;
  std::vector<int64_t> requestedKeys;  // pool mode: each planned row's key before the search
  const SlowMarks* marks = nullptr;
  CycleDispatchPlan plan;
  std::vector<uint8_t> ready;
  PassWork work;
  CPassWriteBack writeBack{db};
  // Writers of a pool pass's write-back on a database server (on MariaDB
  // and MySQL those that store incident changes too run side by side).
  static constexpr int32_t kServerWriters = 8;
  std::vector<PreJudgedResult> pre;  // pool mode: the readings judged on the workers
  // Rows per part of the work a large pool pass shares out: fewer than a
  // worker's share, so that a worker the system leaves waiting holds up
  // only a few rows while the others take the rest.
  static constexpr size_t kRowsPerPart = 128;

  // The cycle's kept lists, lent to this pass and given back emptied: each
  // list is empty or, after a large pool pass, holds only elements in their
  // empty state, which the next pass fills in place instead of making them
  // anew one by one.
  void Borrow(PassScratch* s) {
    rows.swap(s->rows);
    jobs.swap(s->jobs);
    results.swap(s->results);
    pre.swap(s->pre);
    dueParts.swap(s->due_parts);
  }
  // Once judged, the rows, jobs and results are needed no more: emptied
  // while the writers finish (their room is kept). A large pool pass makes
  // each element anew in its empty state in parts on the pool's workers
  // (each job's secrets wiped by its own destructor) and keeps it.
  void EmptyLists() {
    if (listsEmptied) return;
    listsEmptied = true;
    const size_t n = rows.size();
    // Nothing due: the other lists are as they were lent.
    if (n == 0) return;
    if (poolMode && n >= 2 * kRowsPerEmptyPart) {
      context->pool->RunParts(static_cast<int32_t>((n + kRowsPerEmptyPart - 1) / kRowsPerEmptyPart),
                              &DuePassRun::EmptyPart, this);
      return;
    }
    rows.clear();
    jobs.clear();
    results.clear();
    pre.clear();
  }
  bool listsEmptied = false;
  static constexpr size_t kRowsPerEmptyPart = 256;
  static void EmptyPart(void* self, int32_t part) {
    auto* run = static_cast<DuePassRun*>(self);
    const size_t from = static_cast<size_t>(part) * kRowsPerEmptyPart;
    const size_t to = std::min(from + kRowsPerEmptyPart, run->rows.size());
    RenewElements(&run->rows, from, to);
    RenewElements(&run->jobs, from, to);
    RenewElements(&run->results, from, to);
    RenewElements(&run->pre, from, to);
  }
  // Elements [from, to) of *v destroyed and made anew, empty.
  template <class T>
  static void RenewElements(std::vector<T>* v, size_t from, size_t to) {
    for (size_t i = from; i < to && i < v->size(); ++i) {
      std::destroy_at(&(*v)[i]);
      std::construct_at(&(*v)[i]);
    }
  }
  void GiveBack(PassScratch* s) {
    EmptyLists();
    for (std::vector<DueSensorRow>& part : dueParts) part.clear();
    rows.swap(s->rows);
    jobs.swap(s->jobs);
    results.swap(s->results);
    pre.swap(s->pre);
    dueParts.swap(s->due_parts);
  }

  void Step(int i) {
    const int64_t t = SteadyMs();
    sum.step_ms[i] = t - mark;
    mark = t;
  }

  void NotifyPasses() {
    if (!send || tasks) return;
    DeliveryQueue* queue = context ? context->delivery : nullptr;
    NotifyEventAlerts(db, send, now, eventCap, queue);
    NotifyDigests(db, send, now, queue);
    NotifyRepeatsAndEscalations(db, send, now, queue);
  }

  // 3. The host's own network and its canary.
  void CheckHostNetwork() {
    if (tasks) return;
    networkIsDown = networkDown >= 0 ? networkDown != 0 : (sink && canary ? HostNetworkDown() : false);
    NetworkCanaryCheck(db, sink, networkIsDown, canary, now);
  }

  // 4. The due rows (in judge-only mode, the rows of the tasks).
  void ReadDueRows() {
    std::vector<int64_t> taskIds;
    if (tasks) {
      for (const PollTask& t : *tasks) {
        taskIds.push_back(t.job.dpid);
        byDpid[t.job.dpid] = &t;
      }
    }
    mark = SteadyMs();
    if (!tasks || !taskIds.empty()) sum.statements = 1;
    if (!tasks && ReadDueRowsInParts()) {
      // read side by side
    } else if (ReadDueSensors(db, now, tasks ? &taskIds : nullptr, &rows) != 0) {
      sum.due_query_failed = 1;
      const char* err = db->LastErrorText();
      LogPrintf("[db] poll cycle: the due sensors could not be read (%s) -- nothing polled or judged this cycle\n",
                err && *err ? err : "no error text");
    }
    sum.rows = static_cast<int32_t>(rows.size());
    Step(0);
  }

  // Pool mode with connections of its own: the due read split into ranges
  // of dpids read side by side, joined in dpid order. False when the pass is
  // to read in one query on its own connection (also when a range failed:
  // the one query then says why).
  static constexpr int64_t kDuePartSensors = 500;
  std::vector<std::vector<DueSensorRow>> dueParts;

  std::vector<size_t> partStarts;  // each range's first row in the joined rows
  static void JoinDuePart(void* self, int32_t k) {
    auto* run = static_cast<DuePassRun*>(self);
    std::vector<DueSensorRow>& part = run->dueParts[static_cast<size_t>(k)];
    std::move(part.begin(), part.end(), run->rows.begin() + static_cast<std::ptrdiff_t>(run->partStarts[k]));
    part.clear();
  }

  bool ReadDueRowsInParts() {
    if (!poolMode || !context->connections) return false;
    int64_t low = 0, high = 0;
    if (CDBU::SelectFirstInt64(db, "SELECT COALESCE(MIN(dpid),0) FROM nrvn_s_device_parameter", &low) <= 0 ||
        CDBU::SelectFirstInt64(db, "SELECT COALESCE(MAX(dpid),0) FROM nrvn_s_device_parameter", &high) <= 0)
      return false;
    const int64_t span = high - low + 1;
    if (low <= 0 || span < 2 * kDuePartSensors) return false;
    // More ranges than connections, so that a range on a worker the system
    // leaves waiting holds up only a small share.
    const int64_t count =
        std::min<int64_t>(span / kDuePartSensors, 2 * static_cast<int64_t>(context->connections->Size()));
    if (count < 2) return false;
    std::vector<std::vector<DueSensorRow>>& parts = dueParts;
    parts.resize(static_cast<size_t>(count));
    std::vector<int> rcs(static_cast<size_t>(count), 0);
    // The judging inputs that need no due rows are read beside them.
    inputReads = std::make_unique<CJudgingInputReads>(now);
    inputReads->SplitDown(db);
    const int32_t early = inputReads->EarlyParts();
    RunPartsOnConnections(context->pool, context->connections, db, early + static_cast<int32_t>(count),
                          [&](int32_t part, CDBU* on) {
                            if (part < early) {
                              inputReads->RunEarly(part, on);
                              return;
                            }
                            const int64_t k = part - early;
                            const int64_t from = low + span * k / count;
                            const int64_t to = low + span * (k + 1) / count - 1;
                            rcs[k] = ReadDueSensorRange(on, now, from, to, &parts[k]);
                          });
    size_t total = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (rcs[k] != 0) return false;
      total += parts[k].size();
    }
    // Each range moved to its place in the rows on the pool's workers.
    rows.resize(total);
    partStarts.assign(parts.size(), 0);
    for (size_t k = 1; k < parts.size(); ++k) partStarts[k] = partStarts[k - 1] + parts[k - 1].size();
    context->pool->RunParts(static_cast<int32_t>(parts.size()), &DuePassRun::JoinDuePart, this);
    sum.statements += static_cast<int32_t>(count) + 1;
    return true;
  }

  // 6. Judging inputs (those that need no due rows may have been read
  // beside them).
  std::unique_ptr<CJudgingInputReads> inputReads;
  void ReadInputs() {
    const std::string held = context ? context->held : std::string();
    if (inputReads) {
      inputReads->SetRows(rows);
      RunPartsOnConnections(context->pool, context->connections, db, CJudgingInputReads::kLateParts,
                            [this](int32_t part, CDBU* on) { inputReads->RunLate(part, on); });
      inputReads->Merge(held, &in);
      inputReads.reset();
      sum.statements += in.statements;
      Step(1);
      return;
    }
    InputReadSpread spread;
    if (poolMode && context->connections)
      spread = [this](int32_t parts, const std::function<void(int32_t, CDBU*)>& read) {
        RunPartsOnConnections(context->pool, context->connections, db, parts, read);
      };
    ReadJudgingInputs(db, rows, now, held, &in, spread);
    sum.statements += in.statements;
    Step(1);
  }

  // 7. A job per row, or the reason it is not collected. In pool mode a
  // large pass prepares its rows in parts on the pool's workers.
  struct PrepareCounts {
    int32_t frozen = 0;
    int32_t held = 0;
    int overrides_skipped = 0;
    int32_t credentials_refused = 0;
  };
  int64_t startTick = 0;
  std::vector<PrepareCounts> prepareCounts;

  void PrepareJobs(PoolBusySnapshot* snapshot, SlowMarks* marks) {
    if (poolMode) {
      TakePoolBusySnapshot(*context->pool, snapshot);
      if (context->sessions) MarkSlowSessionSensors(marks, context->sessions, now);
    }
    startTick = CollectNowMs();
    slots.assign(rows.size(), RowSlot());
    // The lists hold no data yet (empty elements at most): sized, not made anew.
    jobs.resize(rows.size());
    results.resize(rows.size());
    notPlanned.assign(rows.size(), 1);
    requestedKeys.assign(poolMode ? rows.size() : 0, 0);
    this->marks = marks;
    const bool inParts = poolMode && rows.size() >= 2 * kRowsPerPart;
    const int32_t count = inParts ? static_cast<int32_t>((rows.size() + kRowsPerPart - 1) / kRowsPerPart) : 1;
    prepareCounts.assign(static_cast<size_t>(count), PrepareCounts());
    if (inParts)
      context->pool->RunParts(count, &DuePassRun::PreparePart, this);
    else
      PrepareRows(0, rows.size(), &prepareCounts[0]);
    for (const PrepareCounts& c : prepareCounts) {
      sum.frozen += c.frozen;
      sum.held += c.held;
      sum.overrides_skipped += c.overrides_skipped;
      sum.credentials_refused += c.credentials_refused;
    }
    for (size_t i = 0; i < rows.size(); ++i)
      if (slots[i].hooked) hookDids.push_back(rows[i].did);
  }

  static void PreparePart(void* self, int32_t part) {
    auto* run = static_cast<DuePassRun*>(self);
    const size_t n = run->rows.size();
    const size_t parts = run->prepareCounts.size();
    run->PrepareRows(n * static_cast<size_t>(part) / parts, n * (static_cast<size_t>(part) + 1) / parts,
                     &run->prepareCounts[static_cast<size_t>(part)]);
  }

  // Rows [from, to): each reads only the pass's inputs and fills its own
  // slot, job and result.
  void PrepareRows(size_t from, size_t to, PrepareCounts* counts) {
    const DeviceCredentialSet noCredentials;
    for (size_t i = from; i < to; ++i) {
      const DueSensorRow& row = rows[i];
      RowSlot& s = slots[i];
      CollectJob& job = jobs[i];
      PollResult& result = results[i];
      if (networkIsDown && !NeedsNoNetwork(row.address, row.method)) {
        s.skipped = true;
        ++counts->frozen;
        continue;
      }
      if (in.hold_all || in.failed_kinds.count(row.method)) {
        s.skipped = true;
        ++counts->held;
        continue;
      }
      FillJobFromRow(row, &job, &counts->overrides_skipped);
      const auto creds = in.credentials.find(row.did);
      std::string refusal;
      const int credRc =
          ApplyCredentialsToJob(creds != in.credentials.end() ? creds->second : noCredentials, &job, &refusal);
      if (tasks) {
        const auto t = byDpid.find(row.dpid);
        if (t == byDpid.end()) {
          s.skipped = true;
          continue;
        }
        const CollectJob& tj = t->second->job;
        job.cycle_time = tj.cycle_time;
        job.phase_time = tj.phase_time;
        job.start_tick = tj.start_tick;
        job.deadline_tick = tj.deadline_tick;
        job.schedule_key = tj.schedule_key;
        result = t->second->result;
        result.finished = 1;
        s.fromTask = true;
        continue;
      }
      job.cycle_time = now;
      job.phase_time = slotTime;
      job.start_tick = startTick;
      job.deadline_tick = startTick + CollectTimeoutMs(job.interval_s);
      s.hooked = true;
      if (credRc != 0) {
        ++counts->credentials_refused;
        s.refused = true;
        result.rc = -1;
        result.note.code = CollectNote::kFailed;
        result.note.reason = refusal;
        result.finished = 1;
        continue;
      }
      if (poolMode) {
        notPlanned[i] = context->inline_test && context->inline_test(context->inline_context, job) != 0 ? 1 : 0;
        if (!notPlanned[i])
          requestedKeys[i] = RequestedScheduleKey(job, marks && marks->count(row.dpid) != 0, context->own_pbid);
      }
    }
  }

  // 8. Dispatch and wait (pool mode).
  void DispatchAndWait(const PoolBusySnapshot& snapshot, const SlowMarks& marks) {
    ready.assign(rows.size(), 0);
    // The hook sees the cycle's devices before any of their jobs is
    // collected, in either mode.
    if (context && context->device_hook)
      context->device_hook(context->device_hook_context, hookDids, now);
    if (!poolMode) return;
    PlanCycleDispatch(&jobs, notPlanned, snapshot, marks, context->own_pbid, context->sessions, &plan,
                      &requestedKeys);
    sum.busy_skips = plan.busy_skips;
    const int32_t groups = static_cast<int32_t>(plan.groups.size());
    sum.workers_used = groups == 0 ? 1 : (groups < context->workers ? groups : context->workers);
    if (groups <= 0) return;
    const int64_t t0 = SteadyMs();
    std::vector<int32_t> elapsed;
    int32_t unfinished = 0;
    {
      // The jobs and results move into the pool and back when the wait ends;
      // meanwhile the workers judge each reading as they collect it, and this
      // thread judges the rows in order as far as they are collected.
      CCycleLockGap gap(db, context->release_lock != 0);
      waitLeftLock = gap.Left();
      DispatchWatch watch;
      watch.after_job = &DuePassRun::PreJudgeCollected;
      watch.meanwhile = &DuePassRun::JudgeMeanwhile;
      watch.context = this;
      // The judging starts as soon as the first row in order is collected.
      watch.first_awaited = static_cast<int32_t>(judged);
      context->pool->DispatchMoved(plan.groups, &jobs, &results, collect, registry, &elapsed, &plan.group_keys,
                                   context->wait_ms, &unfinished, context->batch, context->batch_context, &watch);
      waitLeftLock = false;
    }
    sum.dispatch_ms = ClampMs(SteadyMs() - t0);
    for (size_t g = 0; g < plan.groups.size(); ++g)
      for (int32_t r : plan.groups[g])
        if (r >= 0 && static_cast<size_t>(r) < rows.size() && results[r].finished) ready[r] = 1;
    if (unfinished > 0) {
      std::set<int64_t> open;
      for (size_t g = 0; g < plan.groups.size(); ++g)
        for (int32_t r : plan.groups[g])
          if (r >= 0 && static_cast<size_t>(r) < rows.size() && !ready[r]) open.insert(plan.group_dids[g]);
      sum.unfinished_devices = static_cast<int32_t>(open.size());
    }
    for (size_t g = 0; g < elapsed.size() && g < plan.groups.size(); ++g)
      if (elapsed[g] > sum.slowest_group_ms) {
        sum.slowest_group_ms = elapsed[g];
        sum.slowest_group_did = plan.group_dids[g];
      }
    std::set<int64_t> stillBusy;
    context->pool->SnapshotBusy(&stillBusy);
    sum.wedged_did = WedgedDevice(stillBusy);
  }

  // 9. The judging loop over the rows in order, collecting on this thread
  // what the pool does not. Set up before the dispatch: in pool mode the
  // judging starts during the wait.
  void StartJudging() {
    work.db = db;
    work.stores = stores;
    work.in = &in;
    work.context = context;
    work.sum = &sum;
    work.debounce = debounce;
    work.send = send;
    work.now = now;
    work.slot_time = slotTime;
    work.write_back_time = writeBackTime;
    work.judge_only = tasks != nullptr;
    work.write_back = &writeBack;
    WriteBackNotify notify;
    notify.send = send;
    notify.queue = context ? context->delivery : nullptr;
    writeBack.SetNotify(notify);
    // A large pool pass writes its records back in parts beside the judging.
    if (poolMode && context->connections && rows.size() >= 2 * CPassWriteBack::kPartRows)
      writeBack.Start(context->connections, std::min<int32_t>(context->workers, kServerWriters));
    pre.resize(poolMode ? rows.size() : 0);
  }

  // The rows not judged during the wait.
  void JudgeRows() {
    while (judged < rows.size()) JudgeRow(judged++, nullptr);
    scope.End();
    sum.serial_ms = ClampMs(serialMs);
  }

  // On a worker, right after the pool collected a row: its readings judged
  // (they depend only on the pass's inputs), for the judging loop to merge.
  static void PreJudgeCollected(void* self, int32_t i, const CollectJob& job, PollResult* result) {
    auto* run = static_cast<DuePassRun*>(self);
    if (i < 0 || static_cast<size_t>(i) >= run->pre.size()) return;
    PreJudgeResult(run->work, run->rows[i], job, *result, &run->pre[i]);
  }

  // During the pool wait: the next rows in order, as far as they are
  // collected, a slice at a time under the cycle's lock (when the wait left
  // it). False when the next row is not collected yet (its worker is then
  // asked to wake this thread).
  static bool JudgeMeanwhile(void* self, const CDispatchView& view) {
    auto* run = static_cast<DuePassRun*>(self);
    if (run->judged >= run->rows.size()) return false;
    if (run->waitLeftLock) EnterCycleLock(run->db);
    size_t done = 0;
    while (done < kRowsPerSlice && run->judged < run->rows.size() && run->JudgeRow(run->judged, &view)) {
      ++run->judged;
      ++done;
    }
    if (run->waitLeftLock) LeaveCycleLock(run->db);
    if (run->judged >= run->rows.size()) return done > 0;
    // The worker of the next row wakes this thread when it is collected.
    const int32_t next = static_cast<int32_t>(run->judged);
    view.Await(next);
    return done > 0 || view.Finished(next);
  }
  static constexpr size_t kRowsPerSlice = 256;

  // Judges row i; during the pool wait (view given) its job and result are
  // the pool's, and false says the row is not collected yet.
  bool JudgeRow(size_t i, const CDispatchView* view) {
    const DueSensorRow& row = rows[i];
    RowSlot& s = slots[i];
    if (s.skipped) return true;
    if (poolMode && plan.busy.size() > i && plan.busy[i]) {
      MarkSkipped(row, i);
      return true;
    }
    const int32_t index = static_cast<int32_t>(i);
    const CollectJob& job = view ? view->Job(index) : jobs[i];
    const bool dispatched = s.fromTask || (poolMode && plan.dispatched.size() > i && plan.dispatched[i]);
    if (dispatched && !s.fromTask) {
      if (view && !view->Finished(index)) return false;
      if (!view && !ready[i]) {
        if (context->reach == 1 && PolledFromHere(context, row) &&
            MethodProvesReach(job.method, JobUsesDeviceAddress(job)))
          work.reach[row.did].pending = true;
        ++sum.not_finished;
        return true;
      }
    }
    PreJudgedResult* ahead = pre.size() > i ? &pre[i] : nullptr;
    if (dispatched || s.refused) {
      JudgeResult(&work, row, job, view ? view->Result(index) : results[i], ahead);
      return true;
    }
    // Collected here: during the wait into a result of its own (the pass's
    // results are with the pool until the wait ends).
    if (work.Stopping()) return true;
    PollResult own;
    PollResult& result = view ? own : results[i];
    stopByte = 0;
    if (!poolMode) {
      scope.Begin(row.did);
      const int64_t budget = job.deadline_tick - job.start_tick;
      if (budget > 0)
        SetCollectDeadline(CollectNowMs() + budget, budget);
      else
        SetCollectDeadline(0, -1);
    }
    ClearCollectNote();
    const int64_t t0 = SteadyMs();
    {
      // A serial collection leaves the cycle's database lock as the pool
      // wait does: requests wait behind the cycle's database work only.
      CCycleLockGap gap(db, !poolMode && context && context->release_lock != 0);
      std::unique_lock<std::mutex> turn = work.WriteTurn();
      result.rc = collect(registry, job, &result.readings);
    }
    const int64_t t1 = SteadyMs();
    TakeCollectNote(&result.note);
    result.collect_ms = t1 - t0;
    result.elapsed_ms = CollectNowMs() - job.start_tick;
    result.finished = 1;
    serialMs += t1 - t0;
    if (!poolMode) {
      auto& slowest = slowestBefore[row.did];
      result.slower_dpid = slowest.second;
      if (result.collect_ms > slowest.first || slowest.second == 0) slowest = {result.collect_ms, row.dpid};
    }
    JudgeResult(&work, row, job, result, ahead);
    return true;
  }
  size_t judged = 0;  // rows judged so far, in order
  bool waitLeftLock = false;
  volatile uint8_t stopByte = 0;
  DeviceCollectScope scope{&stopByte};
  int64_t serialMs = 0;
  std::map<int64_t, std::pair<int64_t, int64_t>> slowestBefore;  // did -> (ms, dpid)

  // A sensor still busy from an earlier cycle: its skip marks in the series.
  void MarkSkipped(const DueSensorRow& row, size_t i) {
    if (work.Stopping()) return;
    const int64_t blocker = plan.blocker[i];
    if (blocker < 0) return;
    std::map<std::string, double>& series = work.series[row.did];
    series[SkipMarkerKey(row.code)] = 1.0;
    if (blocker > 0) series[SkipMarkerDpKey(row.code)] = static_cast<double>(blocker);
    ++sum.skip_marks;
  }

  // 10. Reach records.
  void RecordReach() {
    if (context && context->reach == 1) {
      std::vector<DeviceReachReport> reports;
      for (const auto& [did, note] : work.reach)
        if (ReachNoteIsEvidence(note))
          reports.push_back({did, note.answered != 0, "poll", note.answered ? std::string() : note.reason});
      std::unique_lock<std::mutex> turn = work.WriteTurn();
      RecordDeviceReachBatch(db, reports, 1, now, 0);
    }
    Step(2);
  }

  // 11. Series: one row per device, then the set's flush (it makes every
  // row durable). A large pool pass writes its devices' rows in parts on the
  // workers (each store has its own locks), while the writers go on writing
  // back. The remote probes' readings the store refuses (or cannot be
  // given while history writes are paused) wait in the engine's backlog for
  // a later pass: their probes were told they are stored.
  void WriteSeries() {
    if (!HistoryWritesPaused()) {
      std::vector<const std::pair<const int64_t, std::map<std::string, double>>*> devices;
      devices.reserve(work.series.size());
      for (const auto& entry : work.series)
        if (!entry.second.empty() && entry.first > 0 && entry.first <= UINT32_MAX) devices.push_back(&entry);
      const size_t n = devices.size();
      const size_t parts = poolMode && n >= 2 * kDevicesPerPart ? (n + kDevicesPerPart - 1) / kDevicesPerPart : 1;
      std::vector<int32_t> written(parts, 0);
      std::vector<std::string> errors(parts);
      const auto writePart = [&](size_t part) {
        try {
          for (size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
            CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(devices[i]->first));
            if (!store) continue;
            store->Write(now, devices[i]->second);
            ++written[part];
          }
        } catch (const std::exception& e) {
          errors[part] = e.what();
        }
      };
      if (parts > 1) {
        struct Call {
          const decltype(writePart)* fn;
        } call{&writePart};
        context->pool->RunParts(
            static_cast<int32_t>(parts),
            [](void* c, int32_t part) { (*static_cast<Call*>(c)->fn)(static_cast<size_t>(part)); }, &call);
      } else {
        writePart(0);
      }
      std::string error;
      for (size_t part = 0; part < parts; ++part) {
        sum.devices_written += written[part];
        if (error.empty()) error = errors[part];
      }
      const size_t waited = WriteRemoteSeriesAndFlush(&error);
      if (!error.empty()) LogPrintf("[probe] poll cycle: series not written (%s)\n", error.c_str());
      if (context && context->remote_backlog) ReportRemoteBacklog(context->remote_backlog, waited);
    } else if (context && context->remote_backlog) {
      context->remote_backlog->Keep(std::move(work.timed), "history writes are paused", now);
      ReportRemoteBacklog(context->remote_backlog, 0);
    }
    Step(3);
  }
  // Devices per part of a pool pass's series writes.
  static constexpr size_t kDevicesPerPart = 4;

  // The remote probes' readings at their own times, each device's in time
  // order, those kept longest first; then one flush for everything written.
  // *error: the first failure's text, when it is empty. Answers the rows
  // that waited from earlier passes.
  size_t WriteRemoteSeriesAndFlush(std::string* error) {
    CRemoteSeriesBacklog* backlog = context ? context->remote_backlog : nullptr;
    CRemoteSeriesBacklog unkept;  // without the engine's backlog a refused row is lost, as a local one is
    CRemoteSeriesBacklog* remote = backlog ? backlog : &unkept;
    const size_t waited = remote->RowCount();
    std::set<int64_t> remoteDevices;
    remote->WriteKept(stores, now, error, &remoteDevices);
    remote->Write(stores, std::move(work.timed), now, error, &remoteDevices);
    for (int64_t did : remoteDevices)
      if (!work.series.count(did)) ++sum.devices_written;
    try {
      stores->FlushAll();
      remote->NoteFlush(true);
    } catch (const std::exception& e) {
      remote->NoteFlush(false);
      if (error->empty()) *error = e.what();
    }
    return waited;
  }

  // The backlog's lines: what waits or a failed flush (once a minute), what
  // was dropped for room, and what reached the series after waiting.
  void ReportRemoteBacklog(CRemoteSeriesBacklog* backlog, size_t waited) {
    size_t droppedValues = 0;
    const size_t dropped = backlog->TakeDroppedRows(&droppedValues);
    if (dropped > 0)
      LogPrintf("[probe] poll cycle: %zu remote probe reading row(s) (%zu value(s)) that waited longest for the series "
                "were dropped, to keep at most %zu values waiting -- those readings are not in the series\n",
                dropped, droppedValues, backlog->MaxValues());
    if (backlog->RowCount() > 0) {
      if (backlog->LineDue(now))
        LogPrintf("[probe] poll cycle: %zu remote probe reading row(s) of %zu device(s) are not in the series (%s) -- "
                  "they are kept, with the readings their probes sent, and written at the next pass that can\n",
                  backlog->RowCount(), backlog->DeviceCount(), backlog->Why().c_str());
    } else if (!backlog->Written()) {
      if (backlog->LineDue(now))
        LogPrintf("[probe] poll cycle: the series flush failed -- the remote probes' readings are kept, with the "
                  "readings their probes sent, until a pass flushes them\n");
    } else if (waited > 0) {
      LogPrintf("[probe] poll cycle: the %zu remote probe reading row(s) that waited for the series are in it now\n",
                waited);
    }
  }

  // 12. Write-back: what the writers have not written yet, or every record
  // in one transaction on the pass's connection (a commit per row is slow on
  // a server).
  void WriteBack() {
    const WriteBackOutcome out = writeBack.Finish();
    sum.statements += out.statements;
    Step(4);
    // Changes not stored: their sensors stay as they were, debounce entry
    // included, so that the next poll finds the same transition.
    for (const VerdictChange& c : out.unstored) {
      if (!debounce) break;
      if (c.created)
        debounce->erase(c.dpid);
      else
        (*debounce)[c.dpid] = c.saved;
    }
    if (!out.unstored.empty()) {
      if (work.transitions_failed == 0)
        work.transition_error = out.change_error.empty() ? "no error text" : out.change_error;
      work.transitions_failed += static_cast<int32_t>(out.unstored.size());
    }
    if (out.retried > 0) {
      const std::string detail = out.conflict_detail.empty() ? std::string() : ": " + out.conflict_detail;
      const std::string failed = out.retried_failed > 0 ? "; " + std::to_string(out.retried_failed) +
                                                              " failed again and were written row by row"
                                                        : std::string();
      ReportLine("[probe] sensor writeback: %d transaction(s) ended by %s (database error %d%s) rolled back and run "
                 "again after a pause: %d stored on the second attempt%s\n",
                 out.retried, LockConflictText(LockConflictOf(db->Dialect(), out.conflict_code)), out.conflict_code,
                 detail.c_str(), out.retried - out.retried_failed, failed.c_str());
    }
    if (out.not_stored > 0)
      ReportLine("[probe] sensor writeback: %d of %d row(s) NOT stored (last_polled_at / last_value / last_status): "
                 "%s (%d reading text(s) cut to the column this cycle)\n",
                 out.not_stored, static_cast<int>(writeBack.Count()), out.error.c_str(), out.cuts);
    if (sum.overrides_skipped > 0)
      ReportLine("[probe] poll cycle: %d override value(s) skipped (a \";\" or line break cannot go into a settings "
                 "text)\n",
                 sum.overrides_skipped);
  }

  // 13. Reports.
  void Report() {
    if (!work.failed_walks.empty()) {
      int total = 0;
      const std::string list = WalkList(work.failed_walks, &total);
      ReportLine("[probe] snmp walk no-data: %d walk(s), %d host(s): %s\n", total,
                 static_cast<int>(work.failed_walks.size()), list.c_str());
    }
    if (sum.frozen > 0)
      ReportLine("[probe] monitoring host has no network: %d remote sensor(s) FROZEN this cycle (state preserved, "
                 "nothing judged); local sensors still polled\n",
                 sum.frozen);
    if (work.transitions_failed > 0)
      ReportLine("[db] poll cycle: %d alert transition(s) could NOT be stored (%s) -- not committed and not "
                 "notified; each is detected again at the sensor's next poll\n",
                 work.transitions_failed, work.transition_error.c_str());
    if (sum.held > 0)
      ReportLine("[db] poll cycle: %s could not be read -- %d sensor(s) HELD this cycle (not polled, not judged, "
                 "nothing written; their previous status and alerts stand and they are due again next cycle)\n",
                 in.held.c_str(), sum.held);
  }

  // 14. Remote sensors their probe sent nothing new for (or, judging late
  // results, the count judged late).
  void ReportRemote() {
    if (tasks) {
      sum.judged_late = sum.judged_ok + sum.judged_failed;
      return;
    }
    const int32_t count = sum.not_judged_remote;
    const int32_t last = g_remoteLastCount.load();
    const int64_t lastAt = g_remoteLastReport.load();
    bool sameReason = false;
    {
      std::lock_guard<std::mutex> lock(g_remoteReasonMutex);
      sameReason = g_remoteLastReason == work.remote_reason;
      if (count >= 1) g_remoteLastReason = work.remote_reason;
    }
    const bool quiet = count == last && count >= 1 && sameReason && now - lastAt < 600;
    if (!quiet && count >= 1) {
      ReportLine("[probe] %d remote sensor(s) not judged this cycle: their probe sent nothing new (state preserved, "
                 "no sample written; e.g. %s)\n",
                 count, work.remote_reason.c_str());
      g_remoteLastReport.store(now);
    }
    g_remoteLastCount.store(count);
  }
};

}  // namespace

int RunDueSensors(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                  PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send, int32_t eventCap,
                  ITelemetrySink* sink, CanaryState* canary, int32_t networkDown, const PollCycleContext* context,
                  int64_t slot, const std::vector<PollTask>* tasks, int64_t writeBackTime) {
  // 1 and 2. Preconditions, slot, mode.
  if (!db || !stores || (!collect && !tasks)) return -1;
  // On the heap: the pass's lists are large, and g++ 12 at -O1 takes a
  // member map of a stack aggregate this size for uninitialised.
  std::unique_ptr<DuePassRun> owned(new DuePassRun{db, stores, now, collect, registry, debounce, send, eventCap, sink,
                                                   canary, networkDown, context, tasks, writeBackTime});
  DuePassRun& run = *owned;
  // Lends the cycle's kept lists to the pass for its whole run.
  struct ScratchLoan {
    DuePassRun& run;
    PassScratch* scratch;
    ~ScratchLoan() {
      if (scratch) run.GiveBack(scratch);
    }
  } loan{run, context ? context->scratch : nullptr};
  if (loan.scratch) run.Borrow(loan.scratch);
  run.slotTime = slot > 0 ? slot : now;
  run.poolMode = !tasks && context && context->workers >= 2 && context->pool;
  run.CheckHostNetwork();
  run.ReadDueRows();
  // 5. Nothing due.
  if (run.rows.empty()) {
    if (summary) *summary = run.sum;
    run.NotifyPasses();
    return 0;
  }
  run.ReadInputs();
  PoolBusySnapshot snapshot;
  SlowMarks marks;
  run.PrepareJobs(&snapshot, &marks);
  run.StartJudging();
  run.DispatchAndWait(snapshot, marks);
  run.JudgeRows();
  run.RecordReach();
  run.WriteSeries();
  run.EmptyLists();
  run.WriteBack();
  run.Report();
  run.ReportRemote();
  // 15 and 16.
  if (summary) *summary = run.sum;
  run.NotifyPasses();
  return run.sum.judged_ok + run.sum.judged_failed;
}

int RunDueSensorsWith(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                      PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send, int32_t eventCap,
                      ITelemetrySink* sink, CanaryState* canary, const PollCycleContext* context, int64_t slot) {
  if (!collect) return -1;
  return RunDueSensors(db, stores, now, collect, registry, summary, debounce, send, eventCap, sink, canary, -1,
                       context, slot, nullptr, 0);
}

int WriteBackResults(CDBU* db, CTsdbStoreSet* stores, int64_t now, const std::vector<PollTask>& tasks,
                     PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send,
                     const PollCycleContext* context) {
  PollCycleSummary total;
  if (!db || !stores) {
    if (summary) *summary = total;
    return -1;
  }
  std::map<std::pair<int64_t, int64_t>, std::vector<PollTask>> groups;
  for (const PollTask& t : tasks) groups[{t.job.cycle_time, t.job.phase_time}].push_back(t);
  int judged = 0;
  for (const auto& [key, group] : groups) {
    PollCycleSummary part;
    const int64_t when = key.first > 0 ? key.first : now;
    const int rc = RunDueSensors(db, stores, when, nullptr, nullptr, &part, debounce, send, 0, nullptr, nullptr, 0,
                                 context, key.second, &group, now);
    if (rc > 0) judged += rc;
    total.Add(part);
  }
  if (summary) *summary = total;
  return judged;
}
