// The readable names of a sensor that incidents and notifications carry: the
// type's display name joined with the threshold message, and the label that
// names the polling place of a sensor polled from several places. The cache
// keeps the pass's reads to one per table and one per device. Not the
// incident texts themselves.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "discovery/places/probe_places.h"

class CDBU;

struct SensorLabelCache {
  int32_t primaries_state = 0;  // 0 not read, 1 read, -1 failed
  std::set<int64_t> primaries;  // dpids some sensor names as its primary
  int32_t probes_state = 0;
  ProbeList probes;
  std::map<int64_t, int64_t> device_places;  // did -> polling probe
};

struct SensorRef {
  SensorLabelCache* cache = nullptr;
  int64_t dpid = 0;
  int64_t did = 0;
  int64_t pid = 0;
  int64_t vantage_pbid = 0;
  int64_t primary_dpid = 0;
  std::string fallback;  // the plain sensor code
};

// The type's display name (or the fallback) followed by suffix.
std::string SensorTypeText(CDBU* db, int64_t pid, const std::string& fallback, const std::string& suffix);
// The name with its polling place for a vantage copy or a primary with
// copies; "" when no place applies or a read failed.
std::string SensorPlaceLabel(const SensorRef& ref, CDBU* db);
