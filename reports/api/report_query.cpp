// Integer values, the window rule, the type and the limit of a report request.
#include "reports/api/report_query.h"

#include <cstring>
#include <initializer_list>

int64_t ParseQueryInt64(const char* text, int64_t fallback) {
  if (!text || !*text) return fallback;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    if (!negative) {
      if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
      value = value * 10 + digit;
    } else {
      if (value < (INT64_MIN + digit) / 10) return INT64_MIN;
      value = value * 10 - digit;
    }
  }
  return value;
}

bool ReportWindow(const char* fromText, const char* toText, int64_t now, int64_t* from, int64_t* to) {
  const int64_t day = 86400;
  *from = ParseQueryInt64(fromText, now > INT64_MIN + day ? now - day : INT64_MIN);
  *to = ParseQueryInt64(toText, now);
  if (*from < 0) return false;
  if (*from >= *to) {
    if (*from == INT64_MAX) return false;
    *to = *from + 1;
  }
  // from >= 0 and to > from: the difference cannot overflow
  return *to - *from <= kReportMaxWindowDays * day;
}

bool IsReportType(const char* type) {
  if (!type) return false;
  for (const char* known : {"availability", "alerts", "sensors", "traffic", "digest"}) {
    if (strcmp(type, known) == 0) return true;
  }
  return false;
}

int32_t ReportRowLimit(int64_t value, int32_t cap) {
  if (value < 1) return 0;
  return value > cap ? cap : static_cast<int32_t>(value);
}
