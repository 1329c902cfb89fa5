// The one way a time reads to a user, on every page, report, export and
// mail: day, month and time of day in the server's local time, "28 Dec
// 12:04", with the seconds ("28 Dec 12:04:05") or the year ("28 Dec 2026",
// "28 Dec 2026 12:04") where the reader needs them; the month in English
// whatever the process locale. The console script's NV.timeText writes the
// same texts (tests/pages/golden/time_text_cases.tsv holds both to them).
// Not here: clock times of today ("12:04") and durations ("2 h 05 m"), and
// the machine-readable times of logs, CSV columns and protocol headers.
#pragma once

#include <cstdint>
#include <string>

// Which parts of a time a text gives.
enum nv_time_parts_t {
  kTimeMinute,      // "28 Dec 12:04"
  kTimeSecond,      // "28 Dec 12:04:05"
  kTimeDate,        // "28 Dec 2026"
  kTimeYearMinute,  // "28 Dec 2026 12:04"
};

// The local time t (Unix seconds) with those parts; the em dash "—" for a
// time of 0 or less or one the C library cannot convert.
std::string LocalTimeText(int64_t t, nv_time_parts_t parts = kTimeMinute);
