// The sustain filter and its seeding from stored statuses.
#include "collect/results/sustain_filter.h"

#include <utility>
#include <vector>

#include "storage/dbu/dbu.h"

std::string SustainFilter(SustainState* state, const std::string& verdict, int32_t holdSeconds, int32_t holdCount,
                          int64_t now) {
  if (!state) return verdict;
  if (verdict == state->current) {
    state->pending.clear();
    state->count = 0;
    state->since = 0;
    return verdict;
  }
  if (verdict == state->pending) {
    ++state->count;
  } else {
    state->pending = verdict;
    state->count = 1;
    state->since = now;
  }
  const bool timeOk = holdSeconds <= 0 || now - state->since >= holdSeconds;
  const bool countOk = state->count >= (holdCount > 1 ? holdCount : 1);
  if (timeOk && countOk) {
    state->current = verdict;
    state->pending.clear();
    state->count = 0;
    state->since = 0;
  }
  return state->current;
}

namespace {

using StatusRows = std::vector<std::pair<int64_t, std::string>>;

int TakeStatusRow(void* user, void* row, const unsigned long* lengths, int columnCount) {
  if (columnCount < 2) return 0;
  static_cast<StatusRows*>(user)->emplace_back(CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}

void ResetRows(void* user) { static_cast<StatusRows*>(user)->clear(); }

bool Seedable(const std::string& s) {
  return s == "ok" || s == "warning" || s == "critical" || s == "info" || s == "error" || s == "suppressed";
}

}  // namespace

int32_t SeedDebounce(CDBU* db, SustainMap* map) {
  if (!db || !map) return 0;
  static const char kSql[] =
      "SELECT dp.dpid, COALESCE(dp.last_status,'') FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = "
      "dp.did WHERE dp.enabled = 1 AND d.is_monitored = 1";
  StatusRows rows;
  if (CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), TakeStatusRow, &rows, ResetRows) < 0)
    return -1;
  int32_t seeded = 0;
  for (const auto& [dpid, status] : rows) {
    if (dpid <= 0 || !Seedable(status) || map->count(dpid)) continue;
    SustainState s;
    s.current = status;
    (*map)[dpid] = s;
    ++seeded;
  }
  return seeded;
}
