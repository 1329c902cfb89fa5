// The time-series keys of a sensor: its value series (and a vantage copy's)
// and the derived marker series for failed polls, missing instances,
// overruns with their companions, and skipped polls. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string VantageSeriesKey(std::string_view key, int64_t vantagePbid, int64_t primaryDpid);
std::string ErrorMarkerKey(std::string_view key);
std::string InstanceErrorMarkerKey(std::string_view key, std::string_view instance);
std::string OverrunMarkerKey(std::string_view key);
std::string OverrunIntervalKey(std::string_view key);
std::string OverrunOwnKey(std::string_view key);
std::string OverrunByKey(std::string_view key);
std::string SkipMarkerKey(std::string_view key);
std::string SkipMarkerDpKey(std::string_view key);
