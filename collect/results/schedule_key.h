// Ordering keys of the poll cycle's serial lanes: device id in the upper
// bits, a 16-bit fold of an FNV-1a hash below; all jobs of one slow method on
// a device share a lane, every other sensor has its own. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>

bool IsSlowMethod(std::string_view method);
int64_t ScheduleKey(std::string_view text, int64_t base);
bool ScheduleKeyTaken(int64_t low);
int64_t UniqueScheduleKey(std::string_view method, std::string_view idText, int64_t base);
int64_t AssignScheduleKey(std::string_view method, std::string_view idText, int64_t base, bool slowLane);
