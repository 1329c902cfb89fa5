// CLocalProbe::CheckCapacity: the late rows of a cycle or late-result pass
// become "sensor.interval_short" events -- one per sensor and day with its
// advice, or one for the whole fleet at most hourly while the capacity flag
// is set -- and each sensor's own interval warning is held back a while.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "collect/results/collection_advice.h"
#include "collect/results/poll_timing.h"
#include "inventory/devices/builtin_devices.h"
#include "poll/engine/local_probe.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "telemetry/telemetry_receiver.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kStateWriteEvery = 600;
constexpr int64_t kFleetEvery = 3600;

struct TwoTexts {
  bool found = false;
  std::string a, b;
};

int ReadTwoTexts(void* user, void* row, const unsigned long* lengths, int columns) {
  TwoTexts* t = static_cast<TwoTexts*>(user);
  if (t->found) return 0;
  t->found = true;
  if (columns > 0) t->a = CDBU::ColumnText(row, lengths, 0);
  if (columns > 1) t->b = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

void ForgetTwoTexts(void* user) { *static_cast<TwoTexts*>(user) = TwoTexts(); }

TwoTexts QueryTwoTexts(CDBU* db, const std::string& sql) {
  TwoTexts t;
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), ReadTwoTexts, &t, ForgetTwoTexts) < 0)
    return TwoTexts();
  return t;
}

std::string StateKey(int64_t dpid) { return "sensor.interval_short:" + std::to_string(dpid); }

// The fourth number of "%lld %d %d %lld"; 0 with fewer.
int64_t LastEventFromValue(const std::string& value) {
  const char* p = value.c_str();
  int64_t numbers[4] = {0, 0, 0, 0};
  int n = 0;
  while (n < 4) {
    char* end = nullptr;
    const long long v = strtoll(p, &end, 10);
    if (end == p) break;
    numbers[n++] = v;
    p = end;
  }
  return n >= 4 ? numbers[3] : 0;
}

void WriteState(CDBU* db, const std::string& key, const LateRow& row, int64_t now, int64_t lastEvent) {
  char value[96];
  snprintf(value, sizeof value, "%lld %d %d %lld", static_cast<long long>(now), row.took, row.interval,
           static_cast<long long>(lastEvent));
  static const char kUpdate[] = "UPDATE nrvn_s_appstate SET v=? WHERE k=?";
  CDBUBindList binds;
  binds.AddText(value);
  binds.AddText(key.c_str(), static_cast<int32_t>(key.size()));
  if (db->UpdatePrepared(kUpdate, static_cast<int32_t>(sizeof kUpdate - 1), &binds) != 0) return;
  static const char kInsert[] = "INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)";
  CDBUBindList insert;
  insert.AddText(key.c_str(), static_cast<int32_t>(key.size()));
  insert.AddText(value);
  db->InsertPrepared(kInsert, static_cast<int32_t>(sizeof kInsert - 1), &insert, nullptr);
}

std::string Advice(CDBU* db, const LateRow& row) {
  const int32_t suggest = SuggestedPollInterval(row.took, row.interval);
  if (row.own >= 0 && row.took > row.interval &&
      static_cast<int64_t>(row.own) * 1000 < CollectTimeoutMs(row.interval)) {
    char text[512];
    snprintf(text, sizeof text,
             "its answer came %d s after it was asked, longer than its %d s poll interval, although the collection "
             "itself took %d s: it waited for the device's other sensors or for a free collection worker - raise "
             "pollworkers or lengthen the slower sensors' intervals (or set this one to %d s or more)",
             row.took, row.interval, row.own, suggest);
    return text;
  }
  if (row.remote) {
    char sql[512];
    snprintf(sql, sizeof sql,
             "SELECT COALESCE(p.pbname,'') FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did=dp.did "
             "JOIN nrvn_s_probe p ON p.pbid=(CASE WHEN COALESCE(dp.vantage_pbid,0) > 0 THEN dp.vantage_pbid ELSE "
             "d.monitored_by_probe_id END) WHERE dp.dpid=%lld",
             static_cast<long long>(row.dpid));
    std::string probe = QueryTwoTexts(db, sql).a;
    if (probe.empty()) probe = "(unknown)";
    return SlowCollectionAdviceOnProbe(row.took, row.interval, 4, probe);
  }
  return SlowCollectionAdvice(row.took, row.interval, 4);
}

TelemetryEvent SensorEvent(CDBU* db, const LateRow& row, int64_t now) {
  char sql[400];
  snprintf(sql, sizeof sql,
           "SELECT COALESCE(pd.pname,''), COALESCE(d.display_name,'') FROM nrvn_s_device_parameter dp JOIN "
           "nrvn_s_parameter_def pd ON pd.pid=dp.pid JOIN nrvn_s_device d ON d.did=dp.did WHERE dp.dpid=%lld",
           static_cast<long long>(row.dpid));
  const TwoTexts names = QueryTwoTexts(db, sql);
  const std::string name = names.a.empty() ? row.code : names.a;
  TelemetryEvent e;
  e.kind = 5;
  e.ts_unix = now;
  e.did = row.did;
  e.severity = 4;
  e.app = "norvane";
  e.msgid = "sensor.interval_short";
  e.host = names.b;
  e.message = name + (names.b.empty() ? "" : " on " + names.b) + ": " + Advice(db, row);
  char data[256];
  snprintf(data, sizeof data, "dpid=%lld code=%s took_s=%d interval_s=%d advice_s=%d own_s=%d",
           static_cast<long long>(row.dpid), row.code.c_str(), row.took, row.interval,
           SuggestedPollInterval(row.took, row.interval), row.own);
  e.structured = data;
  return e;
}

}  // namespace

int64_t CLocalProbe::HeldWarningUntil(int64_t dpid) const {
  const auto it = heldWarnings_.find(dpid);
  return it == heldWarnings_.end() ? 0 : it->second;
}

void CLocalProbe::CheckCapacity(CDBU* db, const std::vector<LateRow>& rows, int64_t now, bool capacity,
                                int32_t lateRows) {
  if (!db || rows.empty()) return;
  const int64_t tick = tick_.load() > 0 ? tick_.load() : 30;
  for (const LateRow& r : rows) {
    if (r.dpid <= 0) continue;
    const int64_t hold = r.took > r.interval ? r.took : r.interval;
    const int64_t until = now + 2 * hold + tick;
    int64_t& held = heldWarnings_[r.dpid];
    if (until > held) held = until;
  }
  // One row per sensor: the one that took longest (the first on ties).
  std::map<int64_t, const LateRow*> kept;
  for (const LateRow& r : rows) {
    if (r.dpid <= 0) continue;
    auto it = kept.find(r.dpid);
    if (it == kept.end())
      kept.emplace(r.dpid, &r);
    else if (r.took > it->second->took)
      it->second = &r;
  }
  ITelemetrySink* sink = CycleSink();
  for (const auto& [dpid, row] : kept) {
    const std::string key = StateKey(dpid);
    auto found = intervalShort_.find(dpid);
    if (found == intervalShort_.end()) {
      IntervalShortState fresh;
      fresh.last_event = LastEventFromValue(QueryTwoTexts(db, "SELECT v FROM nrvn_s_appstate WHERE k='" + key + "'").a);
      found = intervalShort_.emplace(dpid, fresh).first;
    }
    IntervalShortState& st = found->second;
    const bool sameDay = st.last_event > 0 && now >= st.last_event && now - st.last_event < kDay;
    // The event is due: raised when there is a sink, the state written
    // whatever happened. Otherwise the state is refreshed every 600 s.
    const bool due = !capacity && !sameDay;
    if (due && sink) {
      sink->Consume(SensorEvent(db, *row, now));
      st.last_event = now;
    }
    if (due || st.last_write <= 0 || now < st.last_write || now - st.last_write >= kStateWriteEvery) {
      WriteState(db, key, *row, now, st.last_event);
      st.last_write = now;
    }
  }
  if (!capacity || !sink) return;
  if (lastFleetEvent_ > 0 && now >= lastFleetEvent_ && now - lastFleetEvent_ < kFleetEvery) return;
  int64_t self = 0;
  if (SelfDeviceId(db, &self) != 1) {
    LogPrintf("[db] the capacity event (sensor.interval_short) is not raised this cycle: the Norvane server device "
              "could not be read\n");
    return;
  }
  const int32_t workers = pollWorkers_.load();
  const int32_t threads = pool_.WorkerCount();
  const std::string running = threads > workers ? ", " + std::to_string(threads) + " threads running" : "";
  const int32_t late = lateRows > 0 ? lateRows : static_cast<int32_t>(rows.size());
  char message[512];
  snprintf(message, sizeof message,
           "%d sensors finished after their interval: the fleet needs more pollworkers (now %d%s) or longer "
           "intervals. The sensors' own interval warnings are held back while this lasts; their pages still show "
           "the interval notice",
           late, workers, running.c_str());
  TelemetryEvent e;
  e.kind = 5;
  e.ts_unix = now;
  e.did = self;
  e.severity = 4;
  e.app = "norvane";
  e.msgid = "sensor.interval_short";
  e.message = message;
  char data[96];
  snprintf(data, sizeof data, "capacity=1 late_rows=%d pollworkers=%d", late, workers);
  e.structured = data;
  sink->Consume(e);
  lastFleetEvent_ = now;
}
