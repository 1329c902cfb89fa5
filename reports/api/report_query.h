// The hand parsing of a report request's query values: signed 64-bit
// integers, the window rule, the report type and the row limit. Pure
// functions of their texts (the fuzz target builds from this file alone).
#pragma once

#include <cstdint>

// The longest window a request may ask for.
constexpr int64_t kReportMaxWindowDays = 3660;

// A signed decimal 64-bit integer: leading blanks and a sign, digits up to
// the first other character (saturating at the 64-bit bounds), 0 without
// digits; the fallback when the text is absent or empty.
int64_t ParseQueryInt64(const char* text, int64_t fallback);
// The window of a request from its "from" and "to" values (absent or empty:
// the last day up to now). When from is not below to, to becomes from + 1.
// false (bad range) when from is below 0, the window is longer than
// kReportMaxWindowDays, or to cannot be moved past from.
bool ReportWindow(const char* fromText, const char* toText, int64_t now, int64_t* from, int64_t* to);
// "availability", "alerts", "sensors", "traffic" or "digest", compared exactly.
bool IsReportType(const char* type);
// A row limit in [0, cap]: below 1 is 0 (the data operation's default).
int32_t ReportRowLimit(int64_t value, int32_t cap);
