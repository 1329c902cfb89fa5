// CEventAlertSink: the first sink of the telemetry chain. Decides by the
// event-alert rules, the severity floor and the per-kind switches whether an
// event raises, refreshes or clears an incident, resolves its device from
// its source address, passes it on to the next sink and writes the incident.
// Not the rules' matching itself (alerts/events/event_alert_rules.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "alerts/events/event_alert_rules.h"
#include "telemetry/telemetry_receiver.h"

class CDBU;

class CEventAlertSink : public ITelemetrySink {
 public:
  using ClockFn = int64_t (*)();

  CEventAlertSink() = default;
  CEventAlertSink(const CEventAlertSink&) = delete;
  CEventAlertSink& operator=(const CEventAlertSink&) = delete;

  void Init(ITelemetrySink* next, CDBU* db, int32_t floor);
  void SetRules(const std::vector<EventAlertRule>& rules);
  // 0 / -1; on failure the sink keeps its rules.
  int LoadRules(CDBU* db);
  // Marks the rules or the saved floor and switches to be read again.
  void SetPendingLoads(bool rulesFailed, bool settingsFailed);
  // The next sink's answer (0 without one), or -21 when the event's incident
  // or its device lookup failed (the event itself has been passed on).
  int Consume(const TelemetryEvent& event) override;
  int Control(int32_t code) override;
  // 0 no device, > 0 its did, -1 the lookup failed.
  int64_t DeviceForAddress(const std::string& address, int64_t now);

  void SetFloor(int32_t floor) { floor_.store(floor); }
  void SetKindsMask(int32_t mask) { kindsMask_.store(mask); }
  int32_t Floor() const { return floor_.load(); }
  int32_t KindsMask() const { return kindsMask_.load(); }
  bool RulesPending() const { return rulesPending_.load() != 0; }
  bool SettingsPending() const { return settingsPending_.load() != 0; }
  // The time source of the retries and the device cache (time() by default).
  void SetClock(ClockFn clock) { clock_ = clock; }

 private:
  struct CachedDevice {
    int64_t did = 0;
    int64_t expires = 0;
  };
  int64_t Now() const;
  void RetryPendingLoads();

  ITelemetrySink* next_ = nullptr;
  CDBU* db_ = nullptr;
  std::atomic<int32_t> floor_{-1};
  std::atomic<int32_t> kindsMask_{-1};
  std::mutex ruleLock_;
  std::vector<EventAlertRule> rules_;
  std::mutex cacheLock_;
  std::map<std::string, CachedDevice> cache_;
  std::atomic<int32_t> rulesPending_{0};
  std::atomic<int32_t> settingsPending_{0};
  std::atomic<int64_t> lastRetry_{0};
  ClockFn clock_ = nullptr;
};
