#include "pages/sensors/tab/sensor_text.h"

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
