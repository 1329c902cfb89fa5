// The 30-second poll-interval rule.
#include "collect/settings/poll_interval.h"

int32_t NormalizePollInterval(int64_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds >= 86400) return 86400;
  int64_t v = (seconds + 27) / 30 * 30;
  return static_cast<int32_t>(v < 30 ? 30 : v);
}

int32_t EffectivePollInterval(int64_t own, int64_t fallback) {
  int32_t n = NormalizePollInterval(own);
  if (n > 0) return n;
  n = NormalizePollInterval(fallback);
  return n > 0 ? n : 60;
}
