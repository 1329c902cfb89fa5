// The port a sensor's settings text names, read one way by the collectors
// at every poll and by the console when a sensor is saved, so that a port
// no poll can use is refused when it is typed. Pure functions; not the
// other settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// def when the key is absent or blank; the value when it is a whole number
// from 1 to 65535 (blanks around it allowed); else -1 ("70000", "-1",
// "abc", "80x" and "0").
int32_t SettingPort(std::string_view text, std::string_view key, int32_t def);
// The value as written, for a sentence that names it: at most 20 bytes,
// each outside printable ASCII shown as '?'.
std::string SettingShownValue(std::string_view text, std::string_view key);
