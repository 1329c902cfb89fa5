#include "probes/central/routing/remote_judging.h"

#include <algorithm>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/remote/remote_results_store.h"
#include "collect/results/poll_timing.h"
#include "collect/results/series_keys.h"
#include "inventory/status/device_status.h"

namespace {

constexpr int64_t kTallyLapseS = 600;
constexpr int64_t kTallySettleS = 120;

std::string HourMinute(int64_t t) { return FormatHourMinute(t); }

std::string NameOf(ProbeRoutingContext* c, int64_t pbid, int64_t now) {
  ProbeStateEntry entry;
  const bool found = LookupProbeState(c, &entry, pbid, now, nullptr);
  return ProbeDisplayName(found, entry, pbid);
}

void Publish(int32_t code, const std::string& reason, bool remote) {
  CollectNote note;
  note.code = code;
  note.reason = reason;
  note.remote = remote ? 1 : 0;
  note.Publish();
}

}  // namespace

const std::string& JobRemoteKey(const CollectJob& job, std::string* scratch) {
  if (job.series_dpid <= 0) return job.code;
  *scratch = RemoteSensorKey(job.code, job.series_dpid);
  return *scratch;
}

int64_t RemoteMaxAge(void* context, const CollectJob& job) {
  const int64_t r = RoutingRetentionS(static_cast<ProbeRoutingContext*>(context));
  if (job.interval_s <= 0) return r;
  const int64_t b = (3 * static_cast<int64_t>(job.interval_s) + 1) / 2;
  return std::max(r, b);
}

int NormalizeResultCode(int r) {
  if (r >= 0) return 0;
  if (r == -2 || r == -3) return r;
  return -1;
}

int NormalizeNoteCode(int n) {
  if (n < 0 || (n > 3 && n != 5)) return 3;
  return n;
}

std::string ProbeDisplayName(bool found, const ProbeStateEntry& entry, int64_t pbid) {
  if (found && !entry.name.empty()) return entry.name;
  return "#" + std::to_string(pbid);
}

std::string PlanLagText(bool found, const ProbeStateEntry& entry) {
  if (!found || entry.desired_config_version <= 0 || entry.desired_config_version <= entry.running_config_version)
    return std::string();
  return " (configuration v" + std::to_string(entry.desired_config_version) +
         " not yet applied: the probe runs v" + std::to_string(entry.running_config_version) + ")";
}

int JudgeFromSensorState(ProbeRoutingContext* c, const CollectJob& job, int64_t pbid, int64_t now,
                         const RemoteSensorState& state, std::vector<nv_reading_t>* readings) {
  if (readings) readings->clear();
  if (state.result >= 0) return 0;
  const int result = NormalizeResultCode(state.result);
  CollectNote note;
  note.code = NormalizeNoteCode(state.note);
  const std::string reason = state.reason.empty() ? "no answer (the collector gave no reason)" : state.reason;
  note.reason = "Probe " + NameOf(c, pbid, now) + " asked at " + HourMinute(state.time) + ": " + reason;
  note.remote = 1;
  note.sample_time = state.time;
  if (note.code == CollectNote::kIntervalEnd && job.interval_s > 0) note.reported_ms = CollectTimeoutMs(job.interval_s);
  note.Publish();
  return result;
}

bool AddInstanceNotes(ProbeRoutingContext* c, const std::vector<RemoteInstanceState>& states, int64_t pbid,
                      int64_t now, CollectNote* note) {
  if (states.empty() || !note) return false;
  const std::string name = NameOf(c, pbid, now);
  for (const RemoteInstanceState& s : states) {
    note->missing_instances.push_back(s.subject);
    note->missing_labels.push_back(s.label.empty() ? s.subject : s.label);
    const std::string x =
        s.reason.empty() ? s.subject + " gave no readable value (the collector gave no reason)" : s.reason;
    note->missing_reasons.push_back(ClipUtf8Text("Probe " + name + " asked at " + HourMinute(s.time) + ": " + x));
  }
  note->remote = 1;
  return true;
}

int JudgeStaleRemoteSensor(ProbeRoutingContext* c, const std::string& code, int64_t pbid, int64_t now, int64_t last,
                           int64_t maxAge, int64_t flagSince) {
  ProbeStateEntry entry;
  int64_t routingSince = 0;
  const bool found = LookupProbeState(c, &entry, pbid, now, &routingSince);
  const bool unreadable = c && c->View().probes_unreadable;
  if (unreadable && !found) {
    Publish(CollectNote::kNotJudged, "Not judged: the remote probes' state could not be read from the database",
            false);
    return -3;
  }
  const std::string name = ProbeDisplayName(found, entry, pbid);
  const int64_t retention = RoutingRetentionS(c);
  const bool paused = found && entry.paused != 0;
  const bool gone = found && (entry.status == "offline" || entry.status == "disabled" || entry.last_seen_at <= 0 ||
                              now - entry.last_seen_at > retention);
  const int64_t ref = last > 0 ? last : routingSince;
  const bool resumed = found && entry.reporting_since > ref;
  const int64_t since = resumed ? entry.reporting_since : ref;
  int64_t base = std::max(since, flagSince);
  const int64_t planAt = flagSince > 0 && found ? entry.plan_given_at : 0;
  const bool newPlan = planAt > base;
  if (newPlan) base = planAt;
  const std::string lag = flagSince > 0 ? PlanLagText(found, entry) : std::string();

  if (!paused && !gone && now - base > maxAge) {
    if (flagSince > 0) {
      const std::string text =
          last > 0 ? "Not judged: probe " + name + " is reporting but has not asked this sensor since " +
                         HourMinute(since) + lag
                   : "Not judged: probe " + name + " is reporting but has not asked this sensor yet (due since " +
                         HourMinute(base) + ")" + lag;
      Publish(CollectNote::kNotJudged, text, false);
      if (c) {
        std::lock_guard<std::mutex> lock(c->mutex);
        NotAskingTally& t = c->tallies[pbid];
        if (t.first_seen == 0) t.first_seen = now;
        t.last_touched = now;
        if (t.count == 0 || t.example.empty()) {
          t.example = code;
          t.example_last_report = last > 0 ? last : 0;
        }
        ++t.count;
        t.lag = lag;
      }
      return -3;
    }
    Publish(CollectNote::kFailed,
            "Probe " + name + " is reporting, but has sent no reading of this sensor since " + HourMinute(since),
            false);
    return -1;
  }
  std::string text;
  if (paused) {
    text = "Not judged: probe " + name + " is paused";
    if (last > 0) text += " (last reading of this sensor " + HourMinute(last) + ")";
  } else if (gone) {
    text = "Not judged: probe " + name + " has not reported since " +
           HourMinute(entry.last_seen_at > 0 ? entry.last_seen_at : since);
  } else if (resumed) {
    text = "Not judged: probe " + name + " resumed at " + HourMinute(since) + " and has not reported this sensor since";
  } else if (newPlan && last <= 0) {
    text = "Not judged: probe " + name + " has not reported this sensor yet (it was given a new plan at " +
           HourMinute(planAt) + ")" + lag;
  } else if (last > 0) {
    text = "Not judged: probe " + name + " has not reported this sensor since " + HourMinute(since) + lag;
  } else {
    text = "Not judged: probe " + name + " has not reported this sensor since Norvane started at " +
           HourMinute(since) + lag;
  }
  Publish(CollectNote::kNotJudged, text, false);
  return -3;
}

void FindProbesNotAsking(void* context, std::vector<ProbeNotAsking>* out, int64_t now, bool seriesWritten) {
  auto* c = static_cast<ProbeRoutingContext*>(context);
  if (out) out->clear();
  if (!c) return;
  // Only a pass whose series are written lets go of what it took; a pass
  // whose write failed leaves it kept (journal included) until one that
  // writes it.
  if (c->store && seriesWritten) c->store->NotePassWritten();
  const auto snap = c->Snapshot();
  std::lock_guard<std::mutex> lock(c->mutex);
  for (auto it = c->tallies.begin(); it != c->tallies.end();) {
    NotAskingTally& t = it->second;
    const auto probe = snap->probes.find(it->first);
    // A probe whose row is gone is not announced: its sensors read "was
    // deleted" instead.
    const bool deleted = snap->probes_read_at > 0 && probe == snap->probes.end();
    if (now - t.last_touched > kTallyLapseS || deleted) {
      it = c->tallies.erase(it);
      continue;
    }
    const bool ready = t.count <= t.previous_count || now - t.first_seen >= kTallySettleS;
    if (!t.reported && t.count > 0 && ready && out) {
      ProbeNotAsking e;
      e.pbid = it->first;
      e.name = probe != snap->probes.end() && !probe->second.name.empty() ? probe->second.name
                                                                          : "#" + std::to_string(it->first);
      e.count = t.count;
      e.example = t.example;
      e.example_last_report = t.example_last_report;
      e.lag = t.lag;
      out->push_back(std::move(e));
      t.reported = 1;
    }
    t.previous_count = t.count;
    t.count = 0;
    t.example.clear();
    ++it;
  }
}

std::string ProbeHealthText(const ProbeNotAsking& e) {
  std::string text = "Remote probe '" + e.name + "' is reporting but has not asked at least " +
                     std::to_string(e.count) + (e.count == 1 ? " sensor" : " sensors") + " it was given";
  if (!e.example.empty()) {
    text += " (e.g. " + e.example + ", " +
            (e.example_last_report > 0 ? "last reported " + HourMinute(e.example_last_report)
                                       : std::string("which it has not reported since Norvane started")) +
            ")";
  }
  text += e.lag;
  text += "; they are not judged until it asks them again";
  return text;
}

int JudgeRemoteSensor(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  auto* c = static_cast<ProbeRoutingContext*>(context);
  if (!c || !readings) return -1;
  int64_t place = JobPlace(c, job);
  if (place == -1) {
    if (MethodRunsRemotely(c, job.method)) {
      readings->clear();
      Publish(CollectNote::kFailed, "The device's probe assignment could not be read from the database", false);
      return -1;
    }
    place = 0;
  }
  if (!CanAddVantage(job.method, place, c->local_pbid)) {
    if (!c->previous) return -1;
    return c->previous(c->previous_context, job, readings);
  }
  if (!c->store) return -1;
  const int64_t now = c->Now();
  const int64_t maxAge = RemoteMaxAge(c, job);
  RemoteSensorState state;
  std::string scratch;
  const std::string& key = JobRemoteKey(job, &scratch);
  if (c->store->GetSensorState(place, job.did, key, now, maxAge, &state)) {
    readings->clear();
    const int r = NormalizeResultCode(state.result);
    CollectNote note;
    note.code = r < 0 ? NormalizeNoteCode(state.note) : 0;
    const std::string t =
        r < 0 ? " and got no reading: " + (state.reason.empty() ? std::string("no answer (the collector gave no reason)")
                                                                  : state.reason)
              : std::string(" and the device answered with nothing");
    note.reason = "Probe " + NameOf(c, place, now) + " asked at " + HourMinute(state.time) + t;
    note.remote = 1;
    note.Publish();
    return r < 0 ? -1 : 0;
  }
  if (c->store->ReadReadings(place, job.did, key, now, readings) != 0) return -1;
  std::vector<RemoteInstanceState> states;
  c->store->ListInstanceStates(place, job.did, key, now, &states);
  if (!states.empty()) {
    std::vector<nv_reading_t> kept;
    for (const nv_reading_t& r : *readings) {
      bool drop = false;
      for (const RemoteInstanceState& s : states) {
        if (r.instance == s.label || r.instance == s.subject || (!r.label.empty() && r.label == s.subject)) {
          drop = true;
          break;
        }
      }
      if (!drop) kept.push_back(r);
    }
    if (!kept.empty()) *readings = std::move(kept);
    CollectNote note;
    if (AddInstanceNotes(c, states, place, now, &note)) note.Publish();
  }
  return 0;
}
