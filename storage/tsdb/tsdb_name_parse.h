// Strict parsing of the numbers in time-series file names
// ("device_<id>_seg_<n>.dat"): decimal digits only, no sign, no spaces.
#pragma once

#include <cstdint>
#include <string>

// True when name is prefix, one or more decimal digits that fit 64 bits, then
// suffix; the digits' value goes to *number.
bool TsdbParseNumberBetween(const std::string& name, const std::string& prefix, const std::string& suffix,
                            uint64_t* number);
