// The "events" collector: sensor values from the received events the event
// store keeps -- how many matching events arrived in a window, the minutes
// since the newest one, or a device's availability over a window from its
// availability events, measured only over the time the service was
// observing (its run history). It never contacts the device.
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/service_collectors.h"
#include "history/coverage/on_off_timeline.h"
#include "history/coverage/time_interval.h"
#include "inventory/status/device_status.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "telemetry/event_store.h"

namespace {

// The event kind of the setting; -1 (any) for "any" or an unknown word.
int KindCode(const std::string& kind) {
  if (kind == "syslog") return 1;
  if (kind == "trap") return 2;
  if (kind == "winevent") return 3;
  if (kind == "availability") return 4;
  if (kind == "flow") return 6;
  return -1;
}

void AddOne(std::vector<nv_reading_t>* out, double value) {
  nv_reading_t r;
  r.value = value;
  out->push_back(r);
}

// The first sample time of the device's open time-series store, else 0.
int64_t FirstDataTime(nv_events_collector_ctx_t* ctx, int64_t did) {
  CTsdbStoreSet* stores = ctx->stores ? ctx->stores(ctx->storesSource) : nullptr;
  if (did <= 0 || !stores) return 0;
  std::vector<uint32_t> open;
  stores->DeviceIds(&open);
  bool known = false;
  for (uint32_t id : open) known = known || id == static_cast<uint32_t>(did);
  if (!known) return 0;
  CTsdbDeviceStore* store = stores->GetOrOpen(static_cast<uint32_t>(did));
  int64_t first = 0, last = 0;
  if (!store || !store->TimeRange(&first, &last)) return 0;
  return first;
}

int Availability(nv_events_collector_ctx_t* ctx, const CollectJob& job, const std::string& source, int64_t now,
                 std::vector<nv_reading_t>* out) {
  int32_t window = SettingGetInt(job.cfg, "window", 86400);
  if (window < 1) window = 86400;
  int64_t from = now - window;
  const int64_t first = FirstDataTime(ctx, job.did);
  if (first > from) from = first;
  int64_t span = now - from;
  if (span <= 0) span = 1;

  bool covered = false;
  TimeIntervalList observed;
  if (ctx->db) {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (job.cycle_time <= 0 || job.cycle_time != ctx->cachedCycle || (ctx->cachedFrom > 0 && ctx->cachedFrom > from)) {
      ctx->coverage.Load(ctx->db, from);
      ctx->cachedCycle = job.cycle_time;
      ctx->cachedFrom = from;
    }
    if (ctx->coverage.watch_since > 0) {
      const int64_t seen = ctx->coverage.ObservedSeconds(from, from, now, now, 0, &observed);
      if (seen <= 0 || observed.empty()) return 0;
      span = seen;
      covered = true;
    }
  }

  int state = -1;
  std::vector<EventTimelineRow> rows;
  if (ctx->store->EventTimeline(job.did, source, from, &state, &rows) < 0)
    return CollectFailed("Not read: the event store could not give this device's availability events");
  if (state < 0) {
    if (rows.empty()) {
      const int down = DeviceAvailabilityDown(ctx->db, job.did);
      if (down > 0)
        return CollectFailed("Down: the device is down and no availability event of this window says since when");
      if (down < 0)
        return CollectFailed("Unknown: the device has no availability source and no availability event in this window");
      AddOne(out, 100);
      return 0;
    }
    state = rows[0].down ? 0 : 1;
  }
  std::vector<OnOffTransition> transitions;
  transitions.reserve(rows.size());
  for (const EventTimelineRow& r : rows) transitions.push_back(OnOffTransition{r.ts_unix, r.down ? uint8_t{1} : uint8_t{0}});
  int64_t down = 0;
  if (covered) {
    TimeIntervalList downs;
    TimelineOnIntervals(state, transitions, from, now, &downs);
    for (const TimeInterval& d : downs) down += IntervalOverlapSeconds(d, observed);
  } else {
    down = TimelineOnSeconds(state, transitions, from, now);
  }
  if (down < 0) down = 0;
  if (down > span) down = span;
  AddOne(out, static_cast<double>(span - down) * 100.0 / static_cast<double>(span));
  return 0;
}

}  // namespace

int CollectEvents(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  auto* ctx = static_cast<nv_events_collector_ctx_t*>(context);
  if (job.method != "events") return -1;
  if (!ctx || !ctx->store) return CollectFailed("Not read: this program runs no event store to count events in");
  const std::string mode = SettingGet(job.cfg, "mode", "count");
  const int kind = KindCode(SettingGet(job.cfg, "kind", "any"));
  int32_t severity = SettingGetInt(job.cfg, "severity", 7);
  if (severity < 0) severity = 0;
  if (severity > 7) severity = 7;
  const std::string contains = SettingGet(job.cfg, "contains", "");
  const std::string source = SettingGet(job.cfg, "source", job.address);
  const int64_t now = static_cast<int64_t>(time(nullptr));

  if (mode == "availability") return Availability(ctx, job, source, now, out);
  if (mode == "silence") {
    const int64_t last = ctx->store->MaxEventTime(kind, severity, job.did, source, contains);
    if (last <= 0) return CollectFailed("No event yet: no stored event matches this sensor, so its silence has no start");
    AddOne(out, last < now ? static_cast<double>(now - last) / 60.0 : 0.0);
    return 0;
  }
  int32_t window = SettingGetInt(job.cfg, "window", 300);
  if (window < 1) window = 300;
  const int64_t n = ctx->store->CountEvents(now - window, kind, severity, job.did, source, contains);
  if (n < 0) return CollectFailed("Not read: the event store could not count this sensor's events");
  AddOne(out, static_cast<double>(n));
  return 0;
}
