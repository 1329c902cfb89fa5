// Slow-sensor marks and the order of jobs in a shared session lane.
#include "poll/pool/session_lanes.h"

#include <map>
#include <string>
#include <utility>

namespace {

bool IsLaneMethod(const std::string& method) { return method == "vmware" || method == "ssh" || method == "sql"; }

int64_t IntervalOf(const CollectJob& job) { return job.interval_s < 0 ? 0 : job.interval_s; }

}  // namespace

int64_t SessionLastElapsedMs(SessionStats* stats, int64_t dpid) {
  if (!stats) return 0;
  const int64_t value = (*stats)[dpid].last_elapsed;
  return value >= 0 ? value : 0;
}

void MarkSlowSessionSensors(SlowMarks* marks, SessionStats* stats, int64_t nowS) {
  marks->clear();
  if (!stats) return;
  std::map<std::pair<int64_t, std::string>, std::vector<int64_t>> lanes;
  for (auto it = stats->begin(); it != stats->end();) {
    const SessionStatsEntry& entry = it->second;
    const int64_t interval = entry.interval > 0 ? entry.interval : 60;
    if (nowS > 0 && entry.last_seen > 0 && nowS - entry.last_seen > (interval + 200) * 3) {
      it = stats->erase(it);
      continue;
    }
    if (IsLaneMethod(entry.method)) lanes[{entry.did, entry.method}].push_back(it->first);
    ++it;
  }
  for (const auto& lane : lanes) {
    const std::vector<int64_t>& dpids = lane.second;
    if (dpids.size() < 2) continue;
    int64_t slowest = 0;
    int64_t best = -1;
    for (int64_t dpid : dpids) {  // ascending dpid: a tie keeps the smaller one
      const int64_t elapsed = (*stats)[dpid].last_elapsed;
      if (elapsed > best) {
        best = elapsed;
        slowest = dpid;
      }
    }
    int64_t shortest = 0;
    for (int64_t dpid : dpids) {
      const int64_t interval = (*stats)[dpid].interval;
      if (dpid == slowest || interval <= 0) continue;
      if (shortest == 0 || interval < shortest) shortest = interval;
    }
    if (shortest > 0 && best > shortest * 1000) marks->insert(slowest);
  }
}

void OrderSessionGroup(SessionStats* stats, std::vector<int32_t>* group, const std::vector<CollectJob>& jobs) {
  std::vector<int32_t>& g = *group;
  if (g.size() < 2 || g[0] < 0 || static_cast<size_t>(g[0]) >= jobs.size()) return;
  const std::string& method = jobs[g[0]].method;
  const bool snmp = method == "snmp";
  if (!snmp && !IsLaneMethod(method)) return;
  auto usable = [&](int32_t i) { return i >= 0 && static_cast<size_t>(i) < jobs.size(); };
  auto before = [&](int32_t b, int32_t a) {
    if (!usable(a) || !usable(b)) return false;
    const CollectJob& jb = jobs[b];
    const CollectJob& ja = jobs[a];
    if (snmp) {
      if (!jb.walk != !ja.walk) return !jb.walk;
      return IntervalOf(jb) < IntervalOf(ja);
    }
    if (IntervalOf(jb) != IntervalOf(ja)) return IntervalOf(jb) < IntervalOf(ja);
    return SessionLastElapsedMs(stats, jb.dpid) < SessionLastElapsedMs(stats, ja.dpid);
  };
  for (size_t i = 1; i < g.size(); ++i) {
    const int32_t member = g[i];
    size_t j = i;
    while (j > 0 && before(member, g[j - 1])) {
      g[j] = g[j - 1];
      --j;
    }
    g[j] = member;
  }
}
