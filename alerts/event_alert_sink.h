// CEventAlertSink: turns received events into alerts by the event-alert
// rules and the alert floor; the sink every receiver feeds. Until alerts are
// built, a stand-in that keeps what it is bound to and raises nothing.
#pragma once

#include <cstdint>

#include "telemetry/telemetry_receiver.h"

class CDBU;
class CEventStore;

class CEventAlertSink : public ITelemetrySink {
 public:
  CEventAlertSink() = default;
  CEventAlertSink(const CEventAlertSink&) = delete;
  CEventAlertSink& operator=(const CEventAlertSink&) = delete;

  void Bind(CEventStore* store, CDBU* db, int32_t floor);
  // Marks the rules (1, 0) or the floor and source switches (0, 1) to be
  // read again with the next events.
  void MarkForLaterRead(int rules, int floorAndSources);
  bool RulesPending() const { return rulesPending_; }
  bool FloorPending() const { return floorPending_; }

 private:
  CEventStore* store_ = nullptr;
  CDBU* db_ = nullptr;
  int32_t floor_ = 0;
  bool rulesPending_ = false;
  bool floorPending_ = false;
};
