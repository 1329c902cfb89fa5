// The small operations the flow figures of the console share: the choice
// and rounding of time steps, the hour of the week, why an empty heat-map
// cell is empty, the server's UTC offset and its changes, and the merging
// of a site's own rows with rows from remote probes. No state, no database
// and no store: times are Unix seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_rows.h"

struct FlowInterval;

// The application total of the DSCP figure, as the store answers it.
using FlowAppTotalRow = FlowAppRow;

// Steps in seconds: the default for a window; a step clamped to [60, 86400]
// in whole minutes; a step of whole hours, at least one.
int64_t FlowDefaultStep(int64_t windowSeconds);
int64_t FlowClampStep(int64_t step);
int64_t FlowHourStep(int64_t step);
// 0 (Monday 00:00) to 167 for the local time t + offset.
int FlowHourOfWeek(int64_t t, int64_t offset);
// "unknown", "prehist", "nobs" or "norec" for a cell that holds no data.
const char* FlowCellGapReason(bool known, const FlowInterval* gaps, size_t count, int64_t cellStart,
                              int64_t cellLength, int64_t historyStart);
// Seconds by which the local time is ahead of UTC at t; 0 when either
// calendar breakdown fails.
int64_t LocalUtcOffset(int64_t t);
// ,"utc_offsets":[[t,offset],...],"clock":"server","utc_offset_s":offset
// over the 400 days before now, each change of the offset to the second.
std::string FlowClockJson(int64_t now);

// Each merges more into rows (bytes and packets added per key; the first
// list's other fields kept) and leaves the result in rows: talkers by src,
// conversations by (src, dst, proto, dst_port, dscp) and DSCP rows by dscp,
// biggest first; series rows by ts, oldest first.
void MergeTalkerRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more);
void MergeConversationRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more);
void MergeDscpRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more);
void MergeSeriesRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more);
