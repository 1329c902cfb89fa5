// Searches in a sorted (ascending) list of times, for the chart builders.
#pragma once

#include <cstdint>
#include <vector>

bool ContainsTime(const std::vector<int64_t>& times, int64_t t);
// The largest of the parallel values whose time lies in [from, to], 0 when
// none (values missing at the end of the shorter list are skipped).
int32_t MaxCountInWindow(int64_t from, int64_t to, const std::vector<int64_t>& times,
                         const std::vector<int32_t>& values);
// The newest time before t, when there is one not before lowerBound.
bool LastTimeBefore(const std::vector<int64_t>& times, int64_t lowerBound, int64_t t, int64_t* out);
