// A probe's clock against the central's: the probe says its time in its
// Hello, the central measures the difference on receipt and answers it in
// its HelloAck, and both ends say it in words. The central places the
// stamps of a probe whose clock is off by the tolerance or more at its own
// time. Not the stamps themselves (the central ingest moves them).
#pragma once

#include <cstdint>
#include <string>

// Below this a difference is the link's own delay and goes unremarked.
constexpr int64_t kProbeClockToleranceMs = 2000;

// The wall clock in milliseconds since 1970.
int64_t ProbeClockNowMs();
// The whole seconds the central moves a probe's stamps back by (0 within
// the tolerance): the difference rounded to the second.
int64_t ProbeClockShiftS(int64_t skewMs);
// "10 min 3 s", "4.5 s", "2 h 5 min": the size of a difference.
std::string ProbeClockSkewText(int64_t skewMs);
// "behind" or "ahead of".
const char* ProbeClockSide(int64_t skewMs);
