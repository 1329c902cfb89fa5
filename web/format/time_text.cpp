// Times as users read them: strftime in the C locale of the server's local
// time, made once for the process.
#include "web/format/time_text.h"

#include <locale.h>
#include <time.h>

namespace {

locale_t TimeTextLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

const char* TimeTextFormat(nv_time_parts_t parts) {
  switch (parts) {
    case kTimeSecond: return "%d %b %H:%M:%S";
    case kTimeDate: return "%d %b %Y";
    case kTimeYearMinute: return "%d %b %Y %H:%M";
    case kTimeMinute: break;
  }
  return "%d %b %H:%M";
}

}  // namespace

std::string LocalTimeText(int64_t t, nv_time_parts_t parts) {
  static const char kNone[] = "\xE2\x80\x94";
  if (t <= 0) return kNone;
  const time_t when = static_cast<time_t>(t);
  struct tm local;
  if (!localtime_r(&when, &local)) return kNone;
  char text[48];
  const char* format = TimeTextFormat(parts);
  const size_t n = TimeTextLocale() ? strftime_l(text, sizeof text, format, &local, TimeTextLocale())
                                    : strftime(text, sizeof text, format, &local);
  return n > 0 ? std::string(text, n) : std::string(kNone);
}
