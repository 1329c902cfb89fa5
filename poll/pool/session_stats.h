// Per-sensor statistics of the session lanes: the device, method, interval
// and last collection time of each judged sensor, kept for the life of the
// service and read when lanes are ordered and slow sensors split off. Not
// persisted, and not the sensor's stored state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct SessionStatsEntry {
  int64_t did = 0;
  std::string method;
  int64_t interval = 0;      // seconds
  int64_t last_elapsed = 0;  // ms; negative when unknown
  int64_t last_seen = 0;     // Unix seconds
};

// dpid -> entry
using SessionStats = std::map<int64_t, SessionStatsEntry>;
