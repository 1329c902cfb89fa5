// UTC time texts of the cloud collectors.
#include "collectors/mgmt/cloud/cloud_time_text.h"

#include <cstdio>
#include <ctime>

std::string IsoUtcTimeText(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void AmzDateText(std::string* fullText, std::string* dateText) {
  const time_t t = time(nullptr);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fullText) *fullText = buf;
  if (dateText) dateText->assign(buf, 8);
}

bool ParseIsoUtcTime(const std::string& text, int64_t* unixSeconds) {
  if (text.size() < 19) return false;
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  for (int i = 0; i < 19; ++i) {
    const char c = text[static_cast<size_t>(i)];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  auto num = [&](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (text[static_cast<size_t>(at + i)] - '0');
    return v;
  };
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return false;
  *unixSeconds = static_cast<int64_t>(timegm(&tm));
  return true;
}
