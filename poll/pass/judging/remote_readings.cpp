// The earlier readings of a remote sensor judged into the series at their
// times (see remote_readings.h).
#include "poll/pass/judging/remote_readings.h"

#include <cmath>
#include <limits>

#include "collect/results/series_keys.h"
#include "collect/results/state_text.h"
#include "poll/pass/judging/judge_readings.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

namespace {

// The newest time at or after from at which the series holds a value of the
// sensor (its own key or one of its instances'), 0 when none or no store.
int64_t SeriesLastTime(const PassWork& w, const DueSensorRow& row, int64_t from) {
  if (!w.stores || row.did <= 0 || row.did > UINT32_MAX) return 0;
  CTsdbDeviceStore* store = w.stores->GetOrOpen(static_cast<uint32_t>(row.did));
  if (!store) return 0;
  const std::string instances = row.code + ":";
  std::vector<std::string> names;
  for (std::string& name : store->MetricNames())
    if (name == row.code || name.compare(0, instances.size(), instances) == 0) names.push_back(std::move(name));
  if (names.empty()) return 0;
  TsdbQueryResult rows;
  store->Query(&rows, from, std::numeric_limits<int64_t>::max(), names);
  for (size_t i = rows.timestamps.size(); i-- > 0;)
    for (const std::vector<double>& values : rows.values)
      if (i < values.size() && !std::isnan(values[i])) return rows.timestamps[i];
  return 0;
}

}  // namespace

void JudgeEarlierRemoteReadings(const PassWork& w, const DueSensorRow& row, const CollectJob& job,
                                const PollResult& result, TimedSeries* timed, RemoteEarlierJudged* out) {
  *out = RemoteEarlierJudged();
  out->rate_state = row.rate_state;
  const CollectNote& note = result.note;
  int64_t written = 0;
  if (note.restored) {
    int64_t from = note.sample_time > 0 ? note.sample_time : std::numeric_limits<int64_t>::max();
    if (!note.earlier.empty()) from = std::min(from, note.earlier.front().time);
    written = SeriesLastTime(w, row, from);
  }
  out->judged_written = written > 0 && note.sample_time > 0 && note.sample_time <= written;
  if (note.earlier.empty()) return;
  DueSensorRow chained = row;
  const CollectNote none;
  for (const nv_timed_readings_t& set : note.earlier) {
    if (set.time <= 0 || set.time <= written) continue;
    std::map<std::string, double>& series = (*timed)[set.time];
    if (set.failed) {
      series[ErrorMarkerKey(row.code)] = 1.0;
      continue;
    }
    if (set.readings.empty()) continue;
    JudgedReadings judged;
    JudgeReadings(chained, job, set.readings, none, *w.in, set.time, set.time, &series, &judged);
    // The remembered worst instance stays the row's.
    chained.rate_state = std::move(judged.state);
    AppendStateTextItem(&chained.rate_state, StateTextItem(row.rate_state));
    out->chained = true;
  }
  if (out->chained) out->rate_state = std::move(chained.rate_state);
}
