// The two count objects of the probes page as JSON. Not their counting,
// which the page does.
#pragma once

#include <cstdint>
#include <string>

struct EndpointCounts {
  int64_t found_only = 0;
  int64_t found_shared = 0;
  int64_t monitored = 0;
};

struct EndpointFound {
  int64_t found = 0;
  int64_t found_shared = 0;
};

// {"found_only":n,"found_shared":n,"monitored":n}
std::string EndpointCountsJson(const EndpointCounts& counts);
// {"found":n,"found_shared":n}
std::string EndpointFoundJson(const EndpointFound& found);
