// Reading a sensor's settings text: key=value entries separated by ';' or
// LF, first entry wins, no escaping (a value holding ';' or LF is the last
// entry, read with SettingGetTail). Also the one check that a value can go
// into a settings text. Pure functions; not the per-sensor JSON override.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string SettingGet(std::string_view text, std::string_view key, std::string_view def);
std::string SettingGetTail(std::string_view text, std::string_view key, std::string_view def);
int32_t SettingGetInt(std::string_view text, std::string_view key, int32_t def);
double SettingGetDouble(std::string_view text, std::string_view key, double def);

// True when the value holds no ';', CR or LF and so can be written as a
// settings entry that is not the last one.
bool SettingValueIsSafe(std::string_view value);
