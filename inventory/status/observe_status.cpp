// The observe state and the live status message.
#include "inventory/status/observe_status.h"

#include <array>
#include <atomic>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "inventory/status/device_rollup.h"
#include "inventory/status/device_status.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"

namespace {

std::atomic<ObserveStateSourceFn> g_source{nullptr};

void AppendDecimal(std::string* out, int64_t value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, r.ptr);
}

void AppendNumber(std::string* out, const char* key, int64_t value, bool comma = true) {
  if (comma) out->push_back(',');
  *out += '"';
  *out += key;
  *out += "\":";
  AppendDecimal(out, value);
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

namespace {

// The fragment of a device's update from its status word to the value of
// "observed_at": the words are few, so each is escaped once a message.
class CStatusWordFragments {
 public:
  const std::string& For(const std::string& word) {
    for (const auto& [w, fragment] : words_)
      if (w == word) return fragment;
    std::string fragment = "\",\"status\":\"";
    JsonEscapeAppend(&fragment, word);
    fragment += "\",\"label\":\"";
    JsonEscapeAppend(&fragment, CapitalizeFirst(word));
    fragment += "\",\"observed_at\":";
    words_.emplace_back(word, std::move(fragment));
    return words_.back().second;
  }

 private:
  std::vector<std::pair<std::string, std::string>> words_;
};

// FormatHourMinute of the times of one message: a poll cycle gives many
// devices the same observed time.
class CHourMinuteMemo {
 public:
  const std::string& For(int64_t time) {
    Entry& e = entries_[static_cast<uint64_t>(time) % kEntries];
    if (!e.used || e.time != time) {
      e.used = true;
      e.time = time;
      e.text = FormatHourMinute(time);
    }
    return e.text;
  }

 private:
  static constexpr size_t kEntries = 256;
  struct Entry {
    bool used = false;
    int64_t time = 0;
    std::string text;
  };
  std::array<Entry, kEntries> entries_;
};

}  // namespace

std::string ObserveStatusJson(CDBU* db, int64_t now, bool* unread) {
  if (unread) *unread = false;
  ObserveState state;
  LoadObserveState(db, &state, now);
  const int64_t starting = state.last_beat <= 0 ? 1 : 0;
  // The kept roll-ups as they are shared, not a copy. Not read: the last
  // known statuses, each as of when it was last known.
  std::shared_ptr<const std::vector<DeviceStatusRow>> rows;
  int64_t lastKnownAt = 0;
  if (db && DeviceRollupRows(db, true, &rows) != 0) {
    if (unread) *unread = true;
    rows.reset();
    std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
    if (DeviceRollupLastKnown(db, true, &kept, &lastKnownAt) == 0 && kept) rows = kept;
  }

  std::string out;
  // About 120 bytes a device.
  out.reserve(512 + (rows ? rows->size() * 128 : 0));
  out += "{";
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
  if (!rows) {
    out += "]}";
    return out;
  }
  const bool lastKnown = lastKnownAt > 0;
  CStatusWordFragments words;
  CHourMinuteMemo clock;
  for (const DeviceStatusRow& r : *rows) {
    const bool stale = lastKnown || DeviceStatusIsStale(r, state.tick, now);
    out += ",{\"topic\":\"device:";
    AppendDecimal(&out, r.did);
    out += ":status";
    out += words.For(r.status);
    AppendDecimal(&out, r.observed_at);
    if (stale) {
      out += ",\"stale\":1,\"as_of\":\"";
      JsonEscapeAppend(&out, clock.For(lastKnown && r.observed_at <= 0 ? lastKnownAt : r.observed_at));
      out += "\"}";
    } else {
      out += ",\"stale\":0,\"as_of\":\"\"}";
    }
  }
  out += "]}";
  return out;
}
