// The sustain filter that keeps a sensor's verdict until a new one repeated
// often and long enough, and its seeding from the stored statuses. Not the
// judging that produces verdicts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CDBU;

struct SustainState {
  std::string current = "ok";
  std::string pending;
  int32_t count = 0;
  int64_t since = 0;
};

using SustainMap = std::map<int64_t, SustainState>;

// The verdict to apply; without a state the verdict itself.
std::string SustainFilter(SustainState* state, const std::string& verdict, int32_t holdSeconds, int32_t holdCount,
                          int64_t now);
// Sensors seeded from their stored status; -1 when the query failed, 0
// without database or map.
int32_t SeedDebounce(CDBU* db, SustainMap* map);
