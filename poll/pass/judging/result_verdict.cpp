// Marks, evidence, verdict and write-back record of one result.
#include "poll/pass/judging/result_verdict.h"

#include <climits>
#include <optional>

#include "alerts/incidents/severity_words.h"
#include "alerts/verdicts/sensor_verdicts.h"
#include "collect/results/poll_timing.h"
#include "collect/results/series_keys.h"
#include "collect/results/state_text.h"
#include "poll/pass/job_preparation.h"
#include "poll/pass/judging/engine_failure_reason.h"
#include "poll/pass/judging/judge_readings.h"
#include "poll/pass/judging/reach_note.h"
#include "storage/dbu/dbu.h"

namespace {

int32_t CeilSeconds(int64_t ms) {
  if (ms < 0) return -1;
  const int64_t s = (ms + 999) / 1000;
  if (s > INT_MAX) return INT_MAX;
  return static_cast<int32_t>(s < 1 ? 1 : s);
}

bool IsAlertingWord(const std::string& s) { return s == "warning" || s == "critical" || s == "info"; }

// When the result's counters were read: a remote probe's own time, the
// pass time, or the cycle's time plus the time since the job's start (when
// the collector reported none).
int64_t SampleTimeOf(const PassWork& w, const CollectJob& job, const PollResult& result) {
  if (result.note.sample_time > 0) return result.note.sample_time;
  if (result.note.reported_ms < 0 && job.cycle_time > 0 && result.elapsed_ms >= 0)
    return job.cycle_time + (result.elapsed_ms + 500) / 1000;
  return w.now;
}

bool HasRemoteTimes(const CollectNote& note) { return note.sample_time > 0 || !note.earlier.empty(); }

// The row the judged readings are judged against: the row itself, or a copy
// with the state text the earlier remote readings left.
const DueSensorRow& JudgingRow(const DueSensorRow& row, const RemoteEarlierJudged& remote, DueSensorRow* copy) {
  if (!remote.chained) return row;
  *copy = row;
  copy->rate_state = remote.rate_state;
  return *copy;
}

}  // namespace

bool PolledFromHere(const PollCycleContext* c, const DueSensorRow& row) {
  const int64_t own = c && c->own_pbid > 0 ? c->own_pbid : 1;
  if (row.vantage_pbid > 0) return row.vantage_pbid == own;
  const int64_t place = c && c->place ? c->place(c->place_context, row.did) : own;
  if (place < 0) return false;
  return place == 0 || place == own;
}

int64_t SuppressingParent(const JudgingInputs& in, const std::set<int64_t>& answering,
                          const std::set<int64_t>& failing, int64_t did) {
  int64_t at = did;
  for (int step = 0; step < 32; ++step) {
    const auto p = in.parents.find(at);
    if (p == in.parents.end() || p->second <= 0) return 0;
    at = p->second;
    if (answering.count(at)) continue;
    if (in.down.count(at) || failing.count(at)) return at;
  }
  return 0;
}

void PreJudgeResult(const PassWork& w, const DueSensorRow& row, const CollectJob& job, const PollResult& result,
                    PreJudgedResult* out) {
  out->done = false;
  out->remote_done = HasRemoteTimes(result.note);
  if (out->remote_done) JudgeEarlierRemoteReadings(w, row, job, result, &out->timed, &out->remote);
  if (result.rc < 0) return;
  DueSensorRow copy;
  JudgeReadings(JudgingRow(row, out->remote, &copy), job, result.readings, result.note, *w.in, w.now,
                SampleTimeOf(w, job, result), &out->series, &out->judged);
  out->done = true;
}

void JudgeResult(PassWork* w, const DueSensorRow& row, const CollectJob& job, const PollResult& result,
                 PreJudgedResult* pre) {
  PollCycleSummary& sum = *w->sum;
  const PollCycleContext* ctx = w->context;
  const CollectNote& note = result.note;
  const int rc = result.rc;

  // 0. A remote probe's earlier readings into the series at their times,
  // whatever becomes of the judged ones.
  const bool remoteTimes = HasRemoteTimes(note);
  RemoteEarlierJudged remote;
  if (remoteTimes) {
    auto& timed = w->timed[row.did];
    if (pre && pre->remote_done) {
      for (auto& [time, values] : pre->timed)
        for (auto& [key, value] : values) timed[time].insert_or_assign(key, value);
      remote = std::move(pre->remote);
    } else {
      JudgeEarlierRemoteReadings(*w, row, job, result, &timed, &remote);
    }
  }

  // 1. Results left alone.
  if (rc == -3 && note.code == CollectNote::kNotJudged) {
    ++sum.not_judged_remote;
    if (w->remote_reason.empty()) w->remote_reason = note.reason;
    return;
  }
  if (rc == -3 && w->Stopping()) return;

  // 2. Timings.
  int64_t sinceStart = result.elapsed_ms;
  int64_t own = result.collect_ms;
  const int64_t sampleTime = SampleTimeOf(*w, job, result);
  if (note.reported_ms >= 0) {
    sinceStart = note.reported_ms;
    own = -1;
  }

  // 3 and 4. Counters and WMI diagnostics.
  if (rc < 0 && note.code == 1) ++sum.failed_code1;
  if (note.reconnected) ++sum.flagged_notes;
  if (ctx && ctx->wmi_diag && job.method == "wmi" && ((rc < 0 && !note.reason.empty()) || note.reconnected)) {
    WmiPollFailure d;
    d.did = row.did;
    d.dpid = row.dpid;
    d.rc = rc;
    d.address = job.address;
    d.wmi_class = job.wmi_class.empty() ? row.plain_code : job.wmi_class;
    d.note = note;
    ctx->wmi_diag->push_back(std::move(d));
  }

  // 5 and 6. Keep-status and failed walks.
  bool keepStatus = rc >= 0 && result.readings.empty();
  if (rc < 0 && rc != -3 && job.method == "snmp" && job.walk) w->failed_walks[job.address].push_back(row.plain_code);

  // 7. last_polled_at on the phase slot.
  const int32_t interval =
      row.poll_interval >= 1 && row.poll_interval <= INT_MAX ? static_cast<int32_t>(row.poll_interval) : 0;
  const int64_t slotTime = job.phase_time > 0 ? job.phase_time : w->slot_time;
  const int64_t phase = PhaseAlignedPollTime(ctx ? ctx->tick_s : 0, interval, slotTime, row.did);
  const int64_t wbTime = w->judge_only ? w->write_back_time : w->now;
  SensorResultRow rec;
  rec.dpid = row.dpid;
  rec.last_polled_at = interval > 0 && wbTime - phase > 3LL * interval ? wbTime - 3LL * interval : phase;

  // 8 and 9. Availability and reach evidence.
  if (row.avail_source && rc != -2) {
    if (rc >= 0)
      w->answering.insert(row.did);
    else if (rc != -3)
      w->failing.insert(row.did);
  }
  if (ctx && ctx->reach == 1 && PolledFromHere(ctx, row) && MethodProvesReach(job.method, JobUsesDeviceAddress(job)))
    ReachNoteFromPoll(&w->reach[row.did], rc, note.reason);

  // 10. Judging: a remote probe's readings go into the series at its time
  // (not again when the series holds them already).
  std::map<std::string, double> inSeries;
  std::map<std::string, double>& series = !remoteTimes || note.sample_time <= 0 ? w->series[row.did]
                                          : remote.judged_written             ? inSeries
                                                                              : w->timed[row.did][note.sample_time];
  JudgedReadings judged;
  std::string verdict, message;
  const bool inError = rc < 0;
  if (!inError) {
    ++sum.judged_ok;
    if (pre && pre->done) {
      judged = std::move(pre->judged);
      for (auto& [key, value] : pre->series) series.insert_or_assign(key, value);
    } else {
      DueSensorRow copy;
      JudgeReadings(JudgingRow(row, remote, &copy), job, result.readings, note, *w->in, w->now, sampleTime, &series,
                    &judged);
    }
    sum.readings_stored += judged.stored;
    sum.instance_marks += judged.instance_marks;
    rec.rate_state = std::move(judged.state);
    verdict = judged.status;
    message = std::move(judged.message);
  } else {
    ++sum.judged_failed;
    rec.rate_state = remote.chained ? remote.rate_state : row.rate_state;
    verdict = "error";
    series[ErrorMarkerKey(row.code)] = 1.0;
  }

  // 11. Overrun.
  const int32_t overrun =
      OverrunSeconds(interval, rc < 0 && (note.code == 1 || note.code == CollectNote::kIntervalEnd), sinceStart);
  if (overrun > 0) {
    series[OverrunMarkerKey(row.code)] = overrun;
    series[OverrunIntervalKey(row.code)] = interval;
    if (own >= 0 && sinceStart > own && own <= CollectTimeoutMs(interval) && own <= interval * 1000LL) {
      series[OverrunOwnKey(row.code)] = CeilSeconds(own);
      if (result.slower_dpid > 0) series[OverrunByKey(row.code)] = static_cast<double>(result.slower_dpid);
    }
    ++sum.overruns;
    if (note.remote) ++sum.remote_overruns;
    if (ctx && ctx->overruns) {
      LateRow late;
      late.did = row.did;
      late.dpid = row.dpid;
      late.code = row.plain_code;
      late.took = overrun;
      late.interval = interval;
      late.failed = rc < 0 ? 1 : 0;
      late.seen_at = w->now;
      late.own = own >= 0 ? CeilSeconds(own) : -1;
      late.remote = note.remote ? 1 : 0;
      ctx->overruns->push_back(std::move(late));
    }
  }

  // 12. Session timing.
  if (ctx && ctx->sessions && row.dpid > 0) {
    SessionStatsEntry& e = (*ctx->sessions)[row.dpid];
    e.did = row.did;
    e.method = job.method;
    e.interval = row.poll_interval;
    e.last_elapsed = own >= 0 ? own : sinceStart;
    e.last_seen = w->now;
  }

  // 13. Verdict.
  bool carried = false, carriedWithMessage = false;
  std::optional<VerdictChange> changed;  // made only for a sensor whose verdict changes
  if (!keepStatus && w->debounce) {
    // 14. Memory of failing instances.
    if (!inError && !judged.remembered_status.empty() &&
        SeverityRank(verdict) < SeverityRank(judged.remembered_status)) {
      const auto known = w->debounce->find(row.dpid);
      const std::string debounced = known != w->debounce->end() ? known->second.current : std::string();
      if (IsAlertingWord(debounced) && SeverityRank(verdict) < SeverityRank(debounced)) {
        verdict = SeverityRank(judged.remembered_status) < SeverityRank(debounced) ? judged.remembered_status
                                                                                   : debounced;
        carried = true;
        if (judged.instance_sensor && judged.polarity_kind == 0 && SeverityRank(verdict) > judged.worst_rank) {
          message = NoReadingText(judged.remembered_name);
          carriedWithMessage = true;
        }
      }
    }
    // 15 and 16. Maintenance and upstream suppression.
    bool silent = false;
    int64_t suppressing = 0;
    if (w->in->global_maintenance || w->in->in_maintenance.count(row.did)) {
      verdict = "ok";
      silent = true;
    } else if (verdict == "error") {
      suppressing = SuppressingParent(*w->in, w->answering, w->failing, row.did);
      if (suppressing > 0) verdict = "suppressed";
    }
    // 17. Debounce.
    const bool created = w->debounce->find(row.dpid) == w->debounce->end();
    SustainState& entry = (*w->debounce)[row.dpid];
    const SustainState saved = entry;
    const std::string previous = entry.current;
    const std::string next = SustainFilter(&entry, verdict, inError ? 0 : judged.sustain_s,
                                           inError ? 0 : judged.sustain_count, w->now);
    std::string explanation;
    if (!inError && next == verdict && next != "ok" && !judged.threshold_message.empty())
      explanation = SensorTypeText(w->db, row.pid, row.plain_code, judged.threshold_message);
    if (next != previous) {
      // 18. The transition: stored in the transaction that writes this
      // sensor's row and notified once that has committed; when it cannot be
      // stored the write-back keeps the old status and the pass restores the
      // debounce entry, so that the next poll finds the same transition.
      VerdictChange& change = changed.emplace();
      change.did = row.did;
      change.dpid = row.dpid;
      change.previous = previous;
      change.next = next;
      change.reading = message;
      change.reason = inError ? FailureReasonOrEngines(note.reason, job, rc, result.collect_ms) : std::string();
      change.explanation = std::move(explanation);
      change.now = w->now;
      change.suppressing = suppressing;
      change.created = created;
      change.saved = saved;
      if (w->send && !silent) {
        const SensorRef ref{&w->labels, row.dpid, row.did, row.pid, row.vantage_pbid, row.primary_dpid,
                            row.plain_code};
        change.notify = true;
        change.address = job.address;
        change.code = row.plain_code;
        change.unit = row.unit;
        change.label = SensorPlaceLabel(ref, w->db);
      }
      verdict = next;
    } else {
      verdict = next;
      // 19. A new worst instance refreshes the open alert's value.
      if (!inError && !carried && next != "ok" && !judged.threshold_message.empty() &&
          !judged.worst_instance.empty() && !judged.previous_worst.empty() &&
          judged.worst_instance != judged.previous_worst) {
        std::unique_lock<std::mutex> turn = w->WriteTurn();
        UpdateAlertValue(w->db, message, row.dpid, explanation);
      }
    }
  }

  // 20. The worst instance item and the record.
  if (!inError) {
    const std::string worst = carriedWithMessage ? judged.remembered_name
                              : !judged.worst_instance.empty() ? judged.worst_instance
                                                               : judged.previous_worst;
    AppendStateTextItem(&rec.rate_state, worst);
  }
  if (keepStatus) {
    rec.state_only = 1;
  } else {
    rec.last_status = verdict;
    rec.last_value = message;
  }
  if (changed)
    w->write_back->Add(std::move(rec), std::move(*changed));
  else
    w->write_back->Add(std::move(rec));
}
