// The steps a cycle takes on shared session lanes (the sensors of one device
// that reuse one SNMP, VMware, SSH or SQL session on one worker): splitting
// off the one sensor per lane that is slower than the lane's shortest
// interval, and ordering each group. Not the keying of jobs into groups.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "collect/collect_job.h"
#include "poll/pool/session_stats.h"

// dpids marked to get a lane of their own in this pass.
using SlowMarks = std::set<int64_t>;

// Forgets stale entries, then marks the slowest sensor of each shared
// vmware/ssh/sql lane whose last collection exceeded the shortest interval
// of the others. stats may be null.
void MarkSlowSessionSensors(SlowMarks* marks, SessionStats* stats, int64_t nowS);
// Orders a group in place: SNMP gets before walks, then by interval; the
// other session methods by interval, then quickest last collection first.
void OrderSessionGroup(SessionStats* stats, std::vector<int32_t>* group, const std::vector<CollectJob>& jobs);
// The last collection time of a sensor in ms; 0 when unknown.
int64_t SessionLastElapsedMs(SessionStats* stats, int64_t dpid);
