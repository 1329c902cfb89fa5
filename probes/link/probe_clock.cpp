// The probe clock comparison's helpers (see probe_clock.h).
#include "probes/link/probe_clock.h"

#include <cstdio>
#include <ctime>

int64_t ProbeClockNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t ProbeClockShiftS(int64_t skewMs) {
  if (skewMs > -kProbeClockToleranceMs && skewMs < kProbeClockToleranceMs) return 0;
  return skewMs >= 0 ? (skewMs + 500) / 1000 : -((-skewMs + 500) / 1000);
}

std::string ProbeClockSkewText(int64_t skewMs) {
  const int64_t ms = skewMs < 0 ? -skewMs : skewMs;
  const long long s = static_cast<long long>((ms + 500) / 1000);
  char text[64];
  if (s >= 3600)
    snprintf(text, sizeof text, "%lld h %lld min", s / 3600, s % 3600 / 60);
  else if (s >= 60)
    snprintf(text, sizeof text, "%lld min %lld s", s / 60, s % 60);
  else
    snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(ms / 1000),
             static_cast<long long>(ms % 1000 / 100));
  return text;
}

const char* ProbeClockSide(int64_t skewMs) { return skewMs < 0 ? "behind" : "ahead of"; }
