// The instances a sensor's settings ask for that gave no reading, counted
// from the collector's note, for the on-demand sensor test. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CollectNote;
struct nv_reading_t;

// Missing wanted (override "instances") or required instances; *detail gets
// the note's sentence of the first one missing.
int32_t MissingRequiredInstances(const std::vector<nv_reading_t>& readings, const CollectNote& note,
                                 const std::string& overrideText, const std::string& settings, std::string* detail);
// The override's "instances" list, empty items left out.
std::vector<std::string> WantedInstances(const std::string& overrideText);
