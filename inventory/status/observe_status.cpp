// The observe state and the live status message.
#include "inventory/status/observe_status.h"

#include <atomic>
#include <vector>

#include "inventory/status/device_rollup.h"
#include "inventory/status/device_status.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"

namespace {

std::atomic<ObserveStateSourceFn> g_source{nullptr};

void AppendNumber(std::string* out, const char* key, int64_t value, bool comma = true) {
  if (comma) out->push_back(',');
  *out += '"';
  *out += key;
  *out += "\":";
  *out += std::to_string(value);
}

void AppendString(std::string* out, const char* key, const std::string& value) {
  *out += ",\"";
  *out += key;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  out->push_back('"');
}

}  // namespace

void SetObserveStateSource(ObserveStateSourceFn fn) { g_source.store(fn); }

ObserveStateSourceFn ObserveStateSource() { return g_source.load(); }

int LoadObserveState(CDBU* db, ObserveState* state, int64_t now) {
  if (!state) return 0;
  if (ObserveStateSourceFn source = g_source.load()) source(state, now);
  if (!db || state->observing == 0) return 0;
  int64_t since = 0;
  if (CDBU::SelectFirstInt64(db,
                             "SELECT COALESCE(MIN(raised_at),0) FROM nrvn_s_alert WHERE dpid=0 AND "
                             "triggered_value='norvane:monitor.offline' AND state IN ('active','acknowledged')",
                             &since) < 0 ||
      since <= 0)
    return 0;
  state->since = since;
  state->observing = 0;
  state->blind = 1;
  return 1;
}

std::string CapitalizeFirst(const std::string& text) {
  std::string out = text;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string ObserveStatusJson(CDBU* db, int64_t now, bool* unread) {
  if (unread) *unread = false;
  ObserveState state;
  LoadObserveState(db, &state, now);
  const int64_t starting = state.last_beat <= 0 ? 1 : 0;
  std::vector<DeviceStatusRow> rows;
  // Not read: the last known statuses, each as of when it was last known.
  int64_t lastKnownAt = 0;
  if (db && LoadDeviceStatuses(db, &rows, true) != 0) {
    if (unread) *unread = true;
    rows.clear();
    std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
    if (DeviceRollupLastKnown(db, true, &kept, &lastKnownAt) == 0 && kept) rows.assign(kept->begin(), kept->end());
  }

  std::string out = "{";
  AppendNumber(&out, "now", now, false);
  out += ",\"observe\":{";
  AppendNumber(&out, "observing", state.observing, false);
  AppendNumber(&out, "since", state.since);
  AppendNumber(&out, "blind", state.blind);
  AppendNumber(&out, "tick_s", state.tick);
  AppendNumber(&out, "last_beat", state.last_beat);
  out += "},\"updates\":[{\"topic\":\"monitor:observe\"";
  AppendNumber(&out, "observing", state.observing);
  AppendNumber(&out, "since", state.since);
  AppendString(&out, "since_hm", FormatHourMinute(state.since));
  AppendNumber(&out, "blind", state.blind);
  AppendNumber(&out, "starting", starting);
  AppendNumber(&out, "tick_s", state.tick);
  out += "}";
  for (const DeviceStatusRow& r : rows) {
    const bool lastKnown = lastKnownAt > 0;
    const bool stale = lastKnown || DeviceStatusIsStale(r, state.tick, now);
    out += ",{\"topic\":\"device:" + std::to_string(r.did) + ":status\"";
    AppendString(&out, "status", r.status);
    AppendString(&out, "label", CapitalizeFirst(r.status));
    AppendNumber(&out, "observed_at", r.observed_at);
    AppendNumber(&out, "stale", stale ? 1 : 0);
    AppendString(&out, "as_of",
                 !stale ? std::string() : FormatHourMinute(lastKnown && r.observed_at <= 0 ? lastKnownAt : r.observed_at));
    out += "}";
  }
  out += "]}";
  return out;
}
