// Flow coverage: which part of a figure window [from, to) the flow figures
// can be trusted for (the service running and not network-blind, a flow
// listener listening, the flow store not pausing its writes), judged from
// the run history, the listeners' bind history and the store's pause rows;
// the interval arithmetic it rests on (pure, in flow_intervals.cpp); and the
// coverage fragment of the figure answers. Nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_store.h"

class CDBU;

// A half-open interval [start, end) of Unix seconds.
struct FlowInterval {
  int64_t start = 0;
  int64_t end = 0;
};

// A stretch of the run history; observing 0 removes time wherever it lies.
struct FlowRunInterval {
  int64_t start = 0;
  int64_t end = 0;
  int32_t observing = 0;
};

struct FlowCoverage {
  int32_t known = 0;  // the run history could tell what was observed
  int64_t from = 0;
  int64_t to = 0;
  int64_t history_since = 0;
  int64_t pre_history_s = 0;
  int64_t covered_s = 0;
  std::vector<FlowInterval> gaps;  // in time order, disjoint, none empty
  int64_t paused_s = 0;
};

void FlowCoverageInit(FlowCoverage* c);
void FlowCoverageDestroy(FlowCoverage* c);
void FlowCoverageCopy(FlowCoverage* to, const FlowCoverage& from);

// Window ends beyond +-2^61 s (outside input) are cut to it, so that no
// length of a window overflows.
constexpr int64_t kFlowTimeLimit = int64_t{1} << 61;
int64_t FlowClampWindowTime(int64_t t);

// Sorted, disjoint, touching neighbours joined.
std::vector<FlowInterval> MergeIntervals(std::vector<FlowInterval> list);
// a minus b (b merged), in a's order.
std::vector<FlowInterval> SubtractIntervals(const std::vector<FlowInterval>& a, const std::vector<FlowInterval>& b);
// Fills out from the run intervals; known = 1.
void JudgeCoverageWindow(const std::vector<FlowRunInterval>& run, FlowCoverage* out, int64_t from, int64_t to,
                         int64_t historyStart);
// Merges the pauses (already cut to [from, to]) into a judged coverage.
void ApplyPauseIntervals(FlowCoverage* out, const std::vector<FlowInterval>& pauses);
// Moves the judged part of a known coverage onto a later history floor.
void RaiseCoverageFloor(FlowCoverage* c, int64_t floor);
// Covered share of the judged part in percent: 0 for an empty window, -1
// when nothing of it can be judged.
double FlowCoveragePercent(const FlowCoverage& c);
// "none", "bound" or "failed".
const char* ListenerStateWord(const std::vector<FlowListenerState>& listeners);

// Appends the stretches in [from, to) when no flow listener listened; with
// listening, also gives the merged stretches when one was recorded listening.
void ListenerDownIntervals(CDBU* db, std::vector<FlowRunInterval>* run, int64_t from, int64_t to,
                           std::vector<FlowInterval>* listening = nullptr);
// Applies the pause rows of the store overlapping the window, read on its
// figure connection; nothing when they cannot be read.
void ApplyFlowPauses(FlowStore* store, FlowCoverage* out);
// 1 when judged (known = 1), 0 when not (from and to set, the rest 0).
int ComputeFlowCoverage(CDBU* db, FlowCoverage* out, int64_t from, int64_t to);
// Run-history reads made by ComputeFlowCoverage since the start (a test
// seam).
int64_t FlowCoverageHistoryReads();

// 0 without a store; else the hourly history start, else the minute floor.
int64_t FlowDataFloor(FlowStore* store);
// ,"detail_since":floor when the store has a minute floor; else empty.
std::string FlowDetailSinceJson(FlowStore* store);
// The coverage object of a figure answer. probe > 0 (a remote probe's site)
// is not judged; a history floor below 0 is the store's minute floor; copy
// may be null.
std::string FlowCoverageFragment(CDBU* db, FlowStore* store, int64_t from, int64_t to, int64_t probe,
                                 FlowCoverage* copy, int64_t historyFloor);
