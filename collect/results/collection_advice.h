// The sentences that explain a slow collection or a late start, and the
// interval to suggest. Pure functions; not the capacity check that logs them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

int32_t SuggestedPollInterval(int64_t collectS, int64_t intervalS);
// kind 0 device chart, 1 sensor page, 2 lists, 3 sensor API, other: log.
std::string SlowCollectionAdvice(int32_t collectS, int32_t intervalS, int32_t kind);
std::string SlowCollectionAdviceOnProbe(int32_t collectS, int32_t intervalS, int32_t kind, std::string_view probeName);
std::string LateStartExplanation(int32_t waitS, int32_t ownS, int32_t intervalS, std::string_view slowerSensorName);
