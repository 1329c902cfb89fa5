// Between the cycle and the due-sensor pass: the pass's context filled from
// the cycle's DuePassOptions, the pass's summary read as the cycle's
// figures, and the late-result figures one record adds into another.
#pragma once

#include <cstdint>

#include "poll/engine/poll_cycle_records.h"

struct PollCycleContext;
struct PollCycleSummary;

void PassContextFromOptions(const DuePassOptions& options, int64_t ownPbid, PollCycleContext* context);
PollCycleStats StatsFromSummary(const PollCycleSummary& summary);
// Late results, WMI time-outs, flagged notes, took longer and remote; with
// okErr also ok and err.
void AddLateFigures(const PollCycleStats& from, PollCycleStats* to, bool okErr);
