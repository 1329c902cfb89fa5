// Count objects of the probes page.
#include "discovery/places/endpoint_counts.h"

std::string EndpointCountsJson(const EndpointCounts& c) {
  return "{\"found_only\":" + std::to_string(c.found_only) + ",\"found_shared\":" + std::to_string(c.found_shared) +
         ",\"monitored\":" + std::to_string(c.monitored) + "}";
}

std::string EndpointFoundJson(const EndpointFound& f) {
  return "{\"found\":" + std::to_string(f.found) + ",\"found_shared\":" + std::to_string(f.found_shared) + "}";
}
