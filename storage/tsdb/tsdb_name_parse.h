// Strict parsing of the numbers in time-series file names
// ("device_<id>_seg_<n>.dat"): decimal digits only, no sign, no spaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when name is prefix, one or more decimal digits that fit 64 bits, then
// suffix; the digits' value goes to *number.
bool TsdbParseNumberBetween(std::string_view name, std::string_view prefix, std::string_view suffix,
                            uint64_t* number);
