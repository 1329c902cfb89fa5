// Collection time-out, phase alignment and overrun rules.
#include "collect/results/poll_timing.h"

int64_t CollectTimeoutMs(int64_t intervalS) {
  if (intervalS <= 0) intervalS = 60;
  int64_t t = intervalS - 2;
  if (t < 1) t = 1;
  if (t > 3600) t = 3600;
  return t * 1000;
}

bool TimeoutFollowsInterval(int64_t collectS, int64_t explicitS, int64_t intervalS) {
  if (intervalS <= 0) return true;
  if (explicitS > 0) return explicitS == intervalS;
  return collectS * 1000 >= CollectTimeoutMs(intervalS);
}

int64_t PhaseAlignedPollTime(int32_t tickS, int32_t intervalS, int64_t time, int64_t phase) {
  if (tickS <= 0 || intervalS <= tickS || intervalS % tickS != 0 || phase <= 0 || time <= 0) return time;
  const int64_t k = intervalS / tickS;
  const int64_t slot = time / tickS;
  const int64_t r = phase % k;
  const int64_t t = ((slot - r) % k + k) % k;
  return time - t * tickS;
}

int32_t OverrunSeconds(int32_t intervalS, bool stoppedAtLimit, int64_t ms) {
  if (ms < 0 || intervalS <= 0) return 0;
  const bool over = ms > static_cast<int64_t>(intervalS) * 1000 || (stoppedAtLimit && ms >= CollectTimeoutMs(intervalS));
  if (!over) return 0;
  int64_t s = (ms + 999) / 1000;
  if (s < 1) s = 1;
  if (s > 2147483647) s = 2147483647;
  return static_cast<int32_t>(s);
}
