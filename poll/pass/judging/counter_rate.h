// Counter samples in a sensor's state text and the rate between two polls.
// Only SNMP Counter32 values wrap at 2^32; any other counter that goes back
// was reset and gives no rate. Not the rest of the state text.
#pragma once

#include <cstdint>
#include <string>

#include "collect/nv_reading.h"

struct CounterSample {
  double counter = 0;
  int64_t time = 0;
};

std::string CounterInstanceKey(const nv_reading_t& reading);
bool FindCounterSample(const std::string& state, const nv_reading_t& reading, CounterSample* out);
void AppendCounterSample(std::string* state, const nv_reading_t& reading, double counter, int64_t time);
// 0 rate computed, 1 no previous sample, 2 no rate (time did not advance, or
// the counter went back and is no Counter32 wrap).
int CounterRate(int64_t now, double* rate, double counter, double multiplier, bool wraps32,
                const CounterSample* previous);
// True for an SNMP counter outside the 64-bit interface table.
bool CounterWraps32(const std::string& method, const std::string& oid);
