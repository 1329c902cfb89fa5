// How the device page, its history chart and its availability strip write
// durations, times and ages, and how a device status becomes a coloured
// word. Pure functions; the time texts are the server's local time in the C
// locale. In their own namespace: the console's other pages write ages in
// their own way (pages/frame/page_routines.h).
#pragma once

#include <locale.h>

#include <cstdint>
#include <string>

namespace devicepage {

// Makes the calling thread write numbers and names in the C locale (a
// decimal point, English day and month names) while it lives, whatever
// locale the process or the thread chose: the page's SVG coordinates and
// texts are the same everywhere.
class CCLocaleScope {
 public:
  CCLocaleScope();
  ~CCLocaleScope();
  CCLocaleScope(const CCLocaleScope&) = delete;
  CCLocaleScope& operator=(const CCLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// strftime's text of the local time in the C locale; "—" when the time
// cannot be broken down.
std::string FormatLocalTime(int64_t time, const char* format);

// the one duration text of every page (FormatDuration): "55 s", "2 m", "1 h 30 m", "2 d 3 h";
// 0 or less is "0 s".
std::string FormatDurationDhm(int64_t seconds);
// "%H:%M:%S"; "—" for 0 or less.
std::string FormatClockTime(int64_t time);
// "07 Mar 2026"; "—" for 0 or less.
std::string FormatDayDate(int64_t time);
// "07 Mar 14:05"; callers pass a time above 0.
std::string FormatDayTime(int64_t time);
// FormatDurationDhm(now - time) + " ago"; "0 s ago" for a time at or after
// now; "—" for 0 or less.
std::string FormatAgo(int64_t time, int64_t now);
// "DOWN", "DEGRADED", "UNREACHABLE", "WARNING", "UP" or "DISCOVERED" for the
// stored status (compared exactly); colour receives its "#rrggbb".
std::string DeviceStatusChip(const std::string& status, std::string* colour);

}  // namespace devicepage
