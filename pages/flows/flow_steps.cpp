// Steps, the hour of the week, the empty-cell reasons and the server's UTC
// offsets of the flow figures.
#include <time.h>

#include <string>

#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_helpers.h"

int64_t FlowDefaultStep(int64_t windowSeconds) {
  if (windowSeconds == 3600) return 60;
  if (windowSeconds == 21600) return 300;
  if (windowSeconds == 86400 || windowSeconds == 604800) return 3600;
  if (windowSeconds <= 0) return 60;
  for (int64_t step : {60, 300, 3600, 21600, 86400}) {
    if ((windowSeconds + step - 1) / step <= 168) return step;
  }
  return 86400;
}

int64_t FlowClampStep(int64_t step) {
  if (step < 60) step = 60;
  if (step > 86400) step = 86400;
  return step / 60 * 60;
}

int64_t FlowHourStep(int64_t step) {
  if (step < 3600) return 3600;
  if (step > INT64_MAX - 3599) return INT64_MAX / 3600 * 3600;
  return (step + 3599) / 3600 * 3600;
}

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int FlowHourOfWeek(int64_t t, int64_t offset) {
  // Unsigned sum: a window at the ends of the range wraps instead of
  // overflowing.
  const int64_t local = static_cast<int64_t>(static_cast<uint64_t>(t) + static_cast<uint64_t>(offset));
  const int64_t day = FloorDiv(local, 86400);
  const int64_t hour = (local - day * 86400) / 3600;
  const int64_t weekday = ((day + 3) % 7 + 7) % 7;
  return static_cast<int>(weekday * 24 + hour);
}

const char* FlowCellGapReason(bool known, const FlowInterval* gaps, size_t count, int64_t cellStart,
                              int64_t cellLength, int64_t historyStart) {
  if (!known) return "unknown";
  const double mid = static_cast<double>(cellStart) + static_cast<double>(cellLength) * 0.5;
  if (historyStart > 0 && mid < static_cast<double>(historyStart)) return "prehist";
  for (size_t i = 0; gaps && i < count; ++i) {
    if (static_cast<double>(gaps[i].start) <= mid && mid < static_cast<double>(gaps[i].end)) return "nobs";
  }
  return "norec";
}

int64_t LocalUtcOffset(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local {}, utc {};
  if (!localtime_r(&tt, &local) || !gmtime_r(&tt, &utc)) return 0;
  int64_t days = 0;
  if (local.tm_year == utc.tm_year) {
    days = local.tm_yday - utc.tm_yday;
  } else {
    days = local.tm_year > utc.tm_year ? 1 : -1;
  }
  return days * 86400 + (local.tm_hour - utc.tm_hour) * 3600LL + (local.tm_min - utc.tm_min) * 60LL +
         (local.tm_sec - utc.tm_sec);
}

std::string FlowClockJson(int64_t now) {
  std::string out = ",\"utc_offsets\":[";
  auto pair = [&out](int64_t t, int64_t offset) {
    out += '[';
    out += std::to_string(t);
    out += ',';
    out += std::to_string(offset);
    out += ']';
  };
  const int64_t start = now - 34560000;
  int64_t last = LocalUtcOffset(start);
  pair(start, last);
  int64_t cur = start;
  while (cur < now) {
    const int64_t next = now - cur > 86400 ? cur + 86400 : now;
    const int64_t atNext = LocalUtcOffset(next);
    if (atNext != last) {
      int64_t lo = cur, hi = next;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (LocalUtcOffset(mid) == last) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      out += ',';
      pair(hi, atNext);
      last = atNext;
    }
    cur = next;
  }
  out += "],\"clock\":\"server\",\"utc_offset_s\":";
  out += std::to_string(LocalUtcOffset(now));
  return out;
}
