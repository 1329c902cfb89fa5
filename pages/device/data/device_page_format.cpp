// The device page's duration, time and status-word rules.
#include "pages/device/data/device_page_format.h"

#include <locale.h>
#include <time.h>

#include <cstdio>

#include "web/format/time_text.h"
#include "web/format/value_format.h"

namespace devicepage {
namespace {

const char kNone[] = "\xE2\x80\x94";  // an em dash

// The C locale, made once; null when it could not be made.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

CCLocaleScope::CCLocaleScope() {
  if (CLocale()) previous_ = uselocale(CLocale());
}

CCLocaleScope::~CCLocaleScope() {
  if (previous_) uselocale(previous_);
}

std::string FormatLocalTime(int64_t time, const char* format) {
  const time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return kNone;
  char buffer[64];
  const size_t n = CLocale() ? strftime_l(buffer, sizeof buffer, format, &local, CLocale())
                             : strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string FormatDurationDhm(int64_t s) { return FormatDuration(static_cast<double>(s < 0 ? 0 : s)); }

std::string FormatClockTime(int64_t time) { return time <= 0 ? kNone : FormatLocalTime(time, "%H:%M:%S"); }

std::string FormatDayDate(int64_t time) { return LocalTimeText(time, kTimeDate); }

std::string FormatDayTime(int64_t time) { return LocalTimeText(time, kTimeMinute); }

std::string FormatAgo(int64_t time, int64_t now) {
  if (time <= 0) return kNone;
  if (time < now) return FormatDurationDhm(now - time) + " ago";
  return "0 s ago";
}

std::string DeviceStatusChip(const std::string& status, std::string* colour) {
  const char* word = "DISCOVERED";
  const char* hex = "#71767a";
  if (status == "down" || status == "critical" || status == "error") {
    word = "DOWN";
    hex = "#b50909";
  } else if (status == "degraded") {
    word = "DEGRADED";
    hex = "#b50909";
  } else if (status == "unreachable") {
    word = "UNREACHABLE";
  } else if (status == "warning") {
    word = "WARNING";
    hex = "#e5a000";
  } else if (status == "up" || status == "ok" || status == "monitored") {
    word = "UP";
    hex = "#008817";
  }
  if (colour) *colour = hex;
  return word;
}

}  // namespace devicepage
