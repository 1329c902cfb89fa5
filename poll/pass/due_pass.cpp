// The serial due-sensor pass and its judge-only form.
#include "poll/pass/due_pass.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "alerts/canary/network_canary.h"
#include "poll/collect/collect_note.h"
#include "poll/collect/results/poll_timing.h"
#include "poll/collect/results/sensor_result_write.h"
#include "poll/collect/results/series_keys.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/pass/judge_readings.h"
#include "poll/pass/judging_inputs.h"
#include "poll/engine/history_pause.h"
#include "poll/pass/not_built_entries.h"
#include "poll/pass/threshold_rules.h"
#include "service/log.h"
#include "storage/dbu.h"
#include "storage/dbu_transaction.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t ClampMs(int64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int32_t>(ms < 0 ? 0 : ms); }

// A parent up the dependency chain (at most 32 steps) that is down: all its
// availability sources failing in the database or in this pass. A parent
// that answered in this pass is passed over.
bool UpstreamDown(const JudgingInputs& in, const std::set<int64_t>& answering, const std::set<int64_t>& failing,
                  int64_t did) {
  int64_t at = did;
  for (int step = 0; step < 32; ++step) {
    const auto p = in.parents.find(at);
    if (p == in.parents.end() || p->second <= 0) return false;
    at = p->second;
    if (answering.count(at)) continue;
    if (in.down.count(at) || failing.count(at)) return true;
  }
  return false;
}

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

int RunDueSensors(CDBU* db, CTsdbStoreSet* stores, int64_t now, CollectDispatchFn collect, void* registry,
                  PollCycleSummary* summary, SustainMap* debounce, ChannelSendFn send, int32_t eventCap,
                  ITelemetrySink* sink, CanaryState* canary, int32_t networkDown, const PollCycleContext* context,
                  int64_t slot, const std::vector<PollTask>* tasks, int64_t writeBackTime) {
  if (!db || !stores || (!collect && !tasks)) return -1;
  const int64_t slotTime = slot > 0 ? slot : now;
  PollCycleSummary sum;
  const auto notifyPasses = [&] {
    if (!send || tasks) return;
    DeliveryQueue* queue = context ? context->delivery : nullptr;
    NotifyEventAlerts(db, send, now, eventCap, queue);
    NotifyDigests(db, send, now, queue);
    NotifyRepeatsAndEscalations(db, send, now, queue);
  };

  bool networkIsDown = false;
  if (!tasks) {
    networkIsDown = networkDown >= 0 ? networkDown != 0 : (sink && canary ? HostNetworkDown() : false);
    NetworkCanaryCheck(db, sink, networkIsDown, canary, now);
  }

  std::vector<int64_t> taskIds;
  std::map<int64_t, const PollTask*> byDpid;
  if (tasks) {
    for (const PollTask& t : *tasks) {
      taskIds.push_back(t.job.dpid);
      byDpid[t.job.dpid] = &t;
    }
  }
  std::vector<DueSensorRow> rows;
  int64_t mark = SteadyMs();
  const auto step = [&](int i) {
    const int64_t t = SteadyMs();
    sum.step_ms[i] = t - mark;
    mark = t;
  };
  if (!tasks || !taskIds.empty()) sum.statements = 1;
  if (ReadDueSensors(db, now, tasks ? &taskIds : nullptr, &rows) != 0) {
    sum.due_query_failed = 1;
    const char* err = db->LastErrorText();
    LogPrintf("[db] poll cycle: the due sensors could not be read (%s) -- nothing polled or judged this cycle\n",
              err && *err ? err : "no error text");
  }
  sum.rows = static_cast<int32_t>(rows.size());
  step(0);
  if (rows.empty()) {
    if (summary) *summary = sum;
    notifyPasses();
    return 0;
  }

  JudgingInputs in;
  ReadJudgingInputs(db, rows, now, context ? context->held : std::string(), &in);
  sum.statements += in.statements;
  step(1);

  const int64_t startTick = SteadyMs();
  std::map<int64_t, std::map<std::string, double>> seriesMap;
  std::vector<SensorResultRow> writeBack;
  const int32_t tick = context ? context->tick_s : 0;
  const int64_t wbTime = tasks ? writeBackTime : now;
  int64_t serialMs = 0;
  std::set<int64_t> answering, failing;  // devices whose availability sources answered or failed here

  for (const DueSensorRow& row : rows) {
    if (in.hold_all || in.failed_kinds.count(row.method)) {
      ++sum.held;
      continue;
    }
    CollectJob job;
    FillJobFromRow(row, &job, &sum.overrides_skipped);
    const auto creds = in.credentials.find(row.did);
    std::string refusal;
    const int credRc = ApplyCredentialsToJob(creds != in.credentials.end() ? creds->second : DeviceCredentialSet(),
                                             &job, &refusal);
    PollResult result;
    if (tasks) {
      const auto t = byDpid.find(row.dpid);
      if (t == byDpid.end()) continue;
      const CollectJob& tj = t->second->job;
      job.cycle_time = tj.cycle_time;
      job.phase_time = tj.phase_time;
      job.start_tick = tj.start_tick;
      job.deadline_tick = tj.deadline_tick;
      job.schedule_key = tj.schedule_key;
      result = t->second->result;
    } else {
      job.cycle_time = now;
      job.phase_time = slotTime;
      job.start_tick = startTick;
      job.deadline_tick = startTick + CollectTimeoutMs(job.interval_s);
      if (context && context->stop && context->stop->load()) continue;
      if (credRc != 0) {
        ++sum.credentials_refused;
        result.rc = -1;
        result.note.code = CollectNote::kFailed;
        result.note.reason = refusal;
      } else {
        ClearCollectNote();
        const int64_t t0 = SteadyMs();
        result.rc = collect(registry, job, &result.readings);
        const int64_t t1 = SteadyMs();
        TakeCollectNote(&result.note);
        result.collect_ms = t1 - t0;
        result.elapsed_ms = t1 - job.start_tick;
        serialMs += t1 - t0;
      }
      result.finished = 1;
    }

    // Write-back time on the sensor's phase slot.
    const int32_t interval = job.interval_s;
    const int64_t phase = PhaseAlignedPollTime(tick, interval, job.phase_time > 0 ? job.phase_time : slotTime, row.did);
    SensorResultRow rec;
    rec.dpid = row.dpid;
    rec.last_polled_at = (interval > 0 && wbTime - phase > 3LL * interval) ? wbTime - 3LL * interval : phase;
    rec.rate_state = row.rate_state;

    std::string verdict;
    int32_t sustainS = 0, sustainCount = 0;
    std::map<std::string, double>& series = seriesMap[row.did];
    if (result.rc >= 0) {
      ++sum.judged_ok;
      if (result.readings.empty()) rec.state_only = 1;
      int64_t sampleTime = now;
      if (job.cycle_time > 0 && result.elapsed_ms >= 0 && result.note.reported_ms < 0)
        sampleTime = job.cycle_time + (result.elapsed_ms + 500) / 1000;
      JudgedReadings judged;
      JudgeReadings(row, job, result.readings, in, sampleTime, &series, &judged);
      sum.readings_stored += judged.stored;
      rec.rate_state = judged.state;
      verdict = judged.status;
      sustainS = judged.sustain_s;
      sustainCount = judged.sustain_count;
      rec.last_value = judged.message;
    } else {
      ++sum.judged_failed;
      verdict = "error";
      series[ErrorMarkerKey(row.code)] = 1.0;
      rec.last_value = result.note.reason;
    }
    const int32_t overrun =
        OverrunSeconds(interval, result.rc < 0 && (result.note.code == 1 || result.note.code == CollectNote::kIntervalEnd),
                       result.elapsed_ms);
    if (overrun > 0) {
      series[OverrunMarkerKey(row.code)] = overrun;
      series[OverrunIntervalKey(row.code)] = interval;
    }
    if (row.avail_source && result.rc != -2) {
      if (result.rc >= 0)
        answering.insert(row.did);
      else if (result.rc != -3)
        failing.insert(row.did);
    }
    if (!rec.state_only) {
      if (in.global_maintenance || in.in_maintenance.count(row.did))
        verdict = "ok";
      else if (verdict == "error" && UpstreamDown(in, answering, failing, row.did))
        verdict = "suppressed";
      if (debounce) verdict = SustainFilter(&(*debounce)[row.dpid], verdict, sustainS, sustainCount, now);
      rec.last_status = verdict;
    }
    writeBack.push_back(std::move(rec));
  }

  sum.serial_ms = ClampMs(serialMs);
  step(2);
  if (!HistoryWritesPaused()) {
    try {
      for (const auto& [did, values] : seriesMap) {
        if (values.empty() || did <= 0 || did > UINT32_MAX) continue;
        CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(did));
        if (!store) continue;
        store->Write(now, values);
        ++sum.devices_written;
      }
      stores->FlushAll();
    } catch (const std::exception& e) {
      LogPrintf("[probe] poll cycle: series not written (%s)\n", e.what());
    }
  }

  step(3);
  int32_t cuts = 0;
  std::string error;
  // One transaction for all rows (a commit per row is slow on a server);
  // when it cannot begin or commit, the rows are written one by one.
  int32_t notStored = -1;
  {
    CDBUTransaction tx(db);
    if (tx.Begin() == 0) {
      notStored = WriteSensorResult(writeBack, db, &cuts, &error);
      if (tx.Commit() != 0) notStored = -1;
    }
  }
  if (notStored < 0) notStored = WriteSensorResult(writeBack, db, &cuts, &error);
  sum.statements += static_cast<int32_t>(writeBack.size());
  step(4);
  if (notStored > 0)
    LogPrintf("[probe] sensor writeback: %d of %d row(s) NOT stored (last_polled_at / last_value / last_status): %s "
              "(%d reading text(s) cut to the column this cycle)\n",
              notStored, static_cast<int>(writeBack.size()), error.c_str(), cuts);
  if (sum.overrides_skipped > 0)
    LogPrintf("[probe] poll cycle: %d override value(s) skipped (a \";\" or line break cannot go into a settings "
              "text)\n",
              sum.overrides_skipped);
  if (sum.held > 0)
    LogPrintf("[db] poll cycle: %s could not be read -- %d sensor(s) HELD this cycle (not polled, not judged, nothing "
              "written; their previous status and alerts stand and they are due again next cycle)\n",
              in.held.c_str(), sum.held);
  if (tasks) sum.judged_late = sum.judged_ok + sum.judged_failed;
  if (summary) *summary = sum;
  notifyPasses();
  return sum.judged_ok + sum.judged_failed;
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
