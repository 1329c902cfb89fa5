#include "pages/sensors/tab/sensor_text.h"

#include <cmath>
#include <cstdio>

std::string ShortIntervalText(int64_t seconds) {
  if (seconds <= 0) return "default";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " m";
  return std::to_string(seconds) + " s";
}

int64_t CycleGridInterval(int64_t seconds) {
  if (seconds <= 0) return seconds;
  const int64_t w = seconds - 2;
  int64_t q = w <= 0 ? 1 : (w + 29) / 30;
  if (q < 1) q = 1;
  return 30 * q;
}

std::string JsonNumberText(double value) {
  if (!std::isfinite(value)) return "null";
  char text[48];
  if (value > -9e18 && value < 9e18 && value == std::trunc(value))
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  else
    snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string DurationWords(int64_t seconds) {
  const int64_t s = seconds <= 0 ? 900 : seconds;
  if (s < 120) return std::to_string(s) + " seconds";
  if (s % 3600 == 0) return std::to_string(s / 3600) + (s == 3600 ? " hour" : " hours");
  return std::to_string((s + 59) / 60) + " minutes";
}

std::string CleanInstanceList(std::string_view text, size_t* count) {
  std::string out, item;
  size_t n = 0;
  auto flush = [&]() {
    const size_t first = item.find_first_not_of(' ');
    if (first != std::string::npos) {
      const size_t last = item.find_last_not_of(' ');
      if (n) out += ',';
      out.append(item, first, last - first + 1);
      ++n;
    }
    item.clear();
  };
  for (char c : text) {
    if (c == ',') {
      flush();
      continue;
    }
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '.' || c == '_' || c == ':' || c == '-';
    if (keep) item += c;
  }
  flush();
  if (count) *count = n;
  return out;
}
