// The poll-interval rule: intervals on the 30-second grid between 30 s and
// one day, 0 meaning not set, 60 s when neither sensor nor type gives one.
// Pure; not the repair of stored intervals.
#pragma once

#include <cstdint>

int32_t NormalizePollInterval(int64_t seconds);
int32_t EffectivePollInterval(int64_t own, int64_t fallback);
