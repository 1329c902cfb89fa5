// Stand-ins of alerts and notifications for the start-up.
#include "alerts/alerts_start.h"
#include "alerts/event_alert_sink.h"
#include "service/not_built.h"

void CEventAlertSink::Bind(CEventStore* store, CDBU* db, int32_t floor) {
  store_ = store;
  db_ = db;
  floor_ = floor;
  LogNotBuiltOnce("events", "event alerting");
}

void CEventAlertSink::MarkForLaterRead(int rules, int floorAndSources) {
  if (rules) rulesPending_ = true;
  if (floorAndSources) floorPending_ = true;
}

int LoadEventAlertRules(CDBU*, CEventAlertSink*) { return 0; }

int LoadEventAlertSettings(CDBU*, CEventAlertSink*, bool* restored) {
  *restored = false;
  return 0;
}

int ReconcileAvailabilityAtStart(CDBU*, CEventAlertSink*) { return 0; }

std::string BuildConsoleBaseUrl(const char*, const char*, uint32_t) {
  LogNotBuiltOnce("notify", "notification");
  return std::string();
}

void SetConsoleBaseUrl(const std::string&) {}
void WaitSmtpThreadsDone(int, int) {}
