// The event-alert sink: rules and floor, device cache, forward, incident.
#include "alerts/event_alert_sink.h"

#include <ctime>

#include "alerts/events/event_alert_settings.h"
#include "alerts/events/event_alert_write.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"

namespace {

constexpr int64_t kRetryEveryS = 60;
constexpr int64_t kFoundTtlS = 300;
constexpr int64_t kMissingTtlS = 60;
constexpr size_t kCacheMax = 4096;

std::atomic<int64_t> g_lookupLogged{0};
std::atomic<int64_t> g_writeLogged{0};

int32_t ClampLevel(int32_t level) { return level >= 0 && level <= 7 ? level : 5; }

// True for the one caller that may log now (at most once a minute).
bool MayLog(std::atomic<int64_t>* last, int64_t now) {
  int64_t seen = last->load();
  if (seen != 0 && now - seen < kRetryEveryS) return false;
  return last->compare_exchange_strong(seen, now);
}

}  // namespace

void CEventAlertSink::Init(ITelemetrySink* next, CDBU* db, int32_t floor) {
  next_ = next;
  db_ = db;
  floor_.store(floor);
}

void CEventAlertSink::SetRules(const std::vector<EventAlertRule>& rules) {
  std::lock_guard<std::mutex> hold(ruleLock_);
  rules_ = rules;
}

int CEventAlertSink::LoadRules(CDBU* db) {
  if (!db) return -1;
  std::vector<EventAlertRule> rules;
  int rc;
  {
    CDBUSequenceHold seq(db);
    rc = LoadEventAlertRules(db, &rules);
  }
  if (rc < 0) return -1;
  SetRules(rules);
  return 0;
}

void CEventAlertSink::SetPendingLoads(bool rulesFailed, bool settingsFailed) {
  if (rulesFailed) rulesPending_.exchange(1);
  if (settingsFailed) settingsPending_.exchange(1);
}

int64_t CEventAlertSink::Now() const { return clock_ ? clock_() : static_cast<int64_t>(time(nullptr)); }

void CEventAlertSink::RetryPendingLoads() {
  if (!db_ || (rulesPending_.load() == 0 && settingsPending_.load() == 0)) return;
  const int64_t now = Now();
  int64_t last = lastRetry_.load();
  if (now < last + kRetryEveryS && last != 0) return;
  if (!lastRetry_.compare_exchange_strong(last, now)) return;
  if (rulesPending_.load() != 0 && LoadRules(db_) == 0) {
    rulesPending_.exchange(0);
    LogPrintf("[events] the event-alert rules are loaded now (they could not be read at start)\n");
  }
  if (settingsPending_.load() != 0) {
    bool restored = false;
    int rc;
    {
      CDBUSequenceHold seq(db_);
      rc = LoadEventAlertSettings(db_, this, &restored);
    }
    if (rc == 0) {
      settingsPending_.exchange(0);
      LogPrintf(
          "[events] the saved event-alert floor and source switches are applied now (they could not be read at "
          "start)\n");
    }
  }
}

int64_t CEventAlertSink::DeviceForAddress(const std::string& address, int64_t now) {
  if (address.empty() || !db_) return 0;
  {
    std::lock_guard<std::mutex> hold(cacheLock_);
    auto it = cache_.find(address);
    if (it != cache_.end() && it->second.expires > now) return it->second.did;
  }
  int64_t did = 0;
  int found;
  {
    CDBUSequenceHold seq(db_);
    found = FindDeviceByAddress(db_, address, &did);
  }
  if (found < 0) return -1;
  if (found == 0) did = 0;
  std::lock_guard<std::mutex> hold(cacheLock_);
  if (cache_.size() >= kCacheMax) cache_.clear();
  cache_[address] = CachedDevice{did, now + (found ? kFoundTtlS : kMissingTtlS)};
  return did;
}

int CEventAlertSink::Consume(const TelemetryEvent& event) {
  RetryPendingLoads();
  TelemetryEvent ev = event;
  ev.severity = ClampLevel(ev.severity);

  bool alerts = false;
  const int32_t mask = kindsMask_.load();
  if (ev.kind > 31 || ev.kind < 0 || (mask & (1 << ev.kind)) != 0) {
    std::lock_guard<std::mutex> hold(ruleLock_);
    const EventAlertVerdict v =
        EvaluateEventAlertRules(ev.severity, ev.kind, ev.app, ev.msgid, ev.host, ev.source_ip, rules_, floor_.load());
    alerts = v.alert;
    ev.severity = ClampLevel(v.severity);
  }

  bool lookupFailed = false;
  if (ev.did == 0 && !ev.source_ip.empty()) {
    const int64_t did = DeviceForAddress(ev.source_ip, ev.ts_unix);
    if (did < 0)
      lookupFailed = true;
    else
      ev.did = did;
  }

  int result = next_ ? next_->Consume(ev) : 0;

  const bool recovery = IsRecoveryEvent(ev.kind, ev.msgid);
  if (!alerts && !recovery) return result;
  if (lookupFailed) {
    if (MayLog(&g_lookupLogged, Now()))
      LogPrintf("[db] event from %s not alerted: its device could not be looked up (the event itself is stored)\n",
                ev.source_ip.c_str());
    return -21;
  }
  if (!db_) return result;
  const std::string& label = !ev.host.empty() ? ev.host : (!ev.app.empty() ? ev.app : ev.source_ip);
  int rc;
  {
    CDBUSequenceHold seq(db_);
    rc = WriteEventAlert(ev.severity, db_, ev.did, ev.app, ev.msgid, ev.message, ev.ts_unix, label, ev.kind, ev.host,
                         ev.source_ip);
  }
  if (rc < 0) {
    if (MayLog(&g_writeLogged, Now()))
      LogPrintf("[db] event %s:%s (device %lld): its alert %s could not be written (the event itself is stored)\n",
                ev.app.c_str(), ev.msgid.c_str(), static_cast<long long>(ev.did), recovery ? "clear" : "raise");
    result = -21;
  }
  return result;
}

int CEventAlertSink::Control(int32_t code) { return next_ ? next_->Control(code) : 0; }
