// CWGUIModelViewControllerNV_Events: the console controller of received
// events and of event alerting. It answers the Events page and its script,
// the JSON list of the newest received events, the CSV of the timeline, the
// global alert floor with the sources switched off, and the event alert
// rules (list, save, remove, test). Every request is checked for a sign-in
// and the writes for the mid tier, dispatched on the exact URI
// (events_routes.h), and its time is logged.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CEventAlertSink;
class CEventStore;
struct nv_events_route_t;

// The floor word of a sink level: below 0 "off", 0-2 "critical", 3
// "error", 4 "warning", 5-7 and above 7 "info".
const char* EventAlertFloorWord(int32_t level);
// {"floor":"...","source":"settings"|"cnf","kinds_off":"..."} appended.
void EventAlertFloorJson(const CEventAlertSink* sink, bool fromSettings, const std::string& kindsOff,
                         std::string* out);
// The known source words the text names, in their fixed order, joined by ",".
std::string CanonicalKindsOff(const std::string& posted);

class CWGUIModelViewControllerNV_Events : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  explicit CWGUIModelViewControllerNV_Events(CDBUHolder* holder) : holder_(holder) {}
  void SetEventStore(CEventStore* store) { store_ = store; }
  void SetAlertSink(CEventAlertSink* sink) { sink_ = sink; }
  // The product database as it is now (null while not connected); without
  // it, the holder's.
  void SetDatabaseSource(DatabaseFn fn, void* context) {
    database_ = fn;
    context_ = context;
  }
  void SetClock(ClockFn clock) { clock_ = clock; }
  // The event retention the page's footer names.
  void SetRetentionDays(int64_t days) { retentionDays_ = days; }
  int ProcessInput(CWebRequest* request) override;

 private:
  CDBU* Database() const;
  int64_t Now() const;
  int ApiEvents(CWebRequest* request);
  int ApiEventsCsv(CWebRequest* request);
  int ApiAlertFloor(CWebRequest* request);
  int ApiAlertFloorSave(CWebRequest* request, int64_t uid);
  int ApiRules(CWebRequest* request);
  int ApiRuleSave(CWebRequest* request, int64_t uid);
  int ApiRuleRemove(CWebRequest* request, int64_t uid);
  int ApiRuleTest(CWebRequest* request);
  int EventsPage(CWebRequest* request, int64_t uid, const std::string& tier);
  int Script(CWebRequest* request);
  int AnswerRuleList(CWebRequest* request, bool reloadFailed);

  CDBUHolder* holder_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn clock_ = nullptr;
  CEventStore* store_ = nullptr;
  CEventAlertSink* sink_ = nullptr;
  int64_t retentionDays_ = 90;
};
