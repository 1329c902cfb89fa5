// What the poll engine judges for a sensor a remote probe polls: the return
// code, readings and published note from the outcome the probe shipped, the
// "Not judged: " sentences when no fresh outcome exists, the tallies of
// sensors a reporting probe has not asked with the cycle's announcement of
// them, and the sensor test's read of a remote sensor. Times in texts are the
// server's local hour and minute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/nv_reading.h"
#include "poll/engine/probe_not_asking.h"
#include "probes/central/routing/probe_routing.h"

struct CollectNote;
struct CollectJob;
struct RemoteSensorState;
struct RemoteInstanceState;

// The key the store holds the job's sensor's outcomes under (its code,
// unless another sensor of the device keeps the code's series): the job's
// code itself, or *scratch filled.
const std::string& JobRemoteKey(const CollectJob& job, std::string* scratch);
// How old a shipped outcome may be, in s: the store's retention, or 1.5
// intervals when longer.
int64_t RemoteMaxAge(void* context, const CollectJob& job);
int NormalizeResultCode(int result);
int NormalizeNoteCode(int note);
// The probe's name, or "#" and its id.
std::string ProbeDisplayName(bool found, const ProbeStateEntry& entry, int64_t pbid);
// " (configuration vD not yet applied: the probe runs vR)" or "".
std::string PlanLagText(bool found, const ProbeStateEntry& entry);
// A sensor-level state the probe shipped: 0 with no readings for a result
// that is not negative, else the normalised result with its note.
int JudgeFromSensorState(ProbeRoutingContext* context, const CollectJob& job, int64_t pbid, int64_t now,
                         const RemoteSensorState& state, std::vector<nv_reading_t>* readings);
// Adds one missing-instance line per state; false with no states.
bool AddInstanceNotes(ProbeRoutingContext* context, const std::vector<RemoteInstanceState>& states, int64_t pbid,
                      int64_t now, CollectNote* note);
// No fresh outcome: -3 (not judged) or -1 (the probe reports but sends no
// reading of it), with the published note.
int JudgeStaleRemoteSensor(ProbeRoutingContext* context, const std::string& code, int64_t pbid, int64_t now,
                           int64_t last, int64_t maxAge, int64_t flagSince);
// The cycle's announcement: the probes to announce, their tallies advanced.
// With seriesWritten the readings the cycle's pass took are let go (they are
// in the series); without it they are kept until a pass writes them.
void FindProbesNotAsking(void* context, std::vector<ProbeNotAsking>* out, int64_t now, bool seriesWritten);
std::string ProbeHealthText(const ProbeNotAsking& entry);
// The sensor test's counterpart of RouteCollect: nothing is taken.
int JudgeRemoteSensor(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
