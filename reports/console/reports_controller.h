// The reports controller: the reports page and its script, the report API
// in JSON, CSV and PDF, the report-device list and the report schedule
// routes (list, save, delete, run). The server has already checked each route's method and
// least tier (norvand/startup/route_table.cpp); the controller checks the
// session again and picks the handler by the exact path.
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"
#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CEventStore;
class CLocalProbe;
class CTsdbStoreSet;
class CWebRequest;
class FlowStore;
struct TrafficAnswer;

class CWGUIModelViewControllerNV_Reports : public CWGUIModelViewController {
 public:
  explicit CWGUIModelViewControllerNV_Reports(CDBUHolder* holder) : holder_(holder) {}
  // A database of its own instead of the holder's (tests).
  void SetDatabase(CDBU* db) { db_ = db; }
  void SetLocalProbe(CLocalProbe* probe) { probe_ = probe; }
  // The flow store when it is open (null: none) and the event database file.
  void SetFlowStore(FlowStore* store, const std::string& eventsDbPath) {
    flows_ = store;
    eventsDbPath_ = eventsDbPath;
  }
  // Without a probe: the stores given here (tests).
  void SetStores(CTsdbStoreSet* stores, CEventStore* events, int32_t retentionDays) {
    stores_ = stores;
    events_ = events;
    retentionDays_ = retentionDays;
  }

  // The channel sender of the run route (null: DispatchToChannel).
  void SetChannelSender(ChannelSendFn send) { send_ = send; }

  int ProcessInput(CWebRequest* request) override;

  CEventStore* ReportsEventStore() const;
  CTsdbStoreSet* ReportsStoreSet() const;
  // RetentionCutoff of the time-series retention days at now; 0 none.
  int64_t ReportHistoryFloor(int64_t now) const;

 private:
  CDBU* Database() const;
  int ServeReportsPage(CWebRequest* request);
  int ReportDevicesJson(CWebRequest* request);
  int AnswerReport(CWebRequest* request, bool csv);
  TrafficAnswer FetchTraffic(CWebRequest* request, int64_t from, int64_t to);
  int ExportReportPdf(CWebRequest* request);
  int ReportSchedulesJson(CWebRequest* request);
  int SaveReportSchedule(CWebRequest* request, int64_t uid);
  int DeleteReportSchedule(CWebRequest* request, int64_t uid);
  int RunReportScheduleRequest(CWebRequest* request, int64_t uid);

  CDBUHolder* holder_ = nullptr;
  CDBU* db_ = nullptr;
  CLocalProbe* probe_ = nullptr;
  FlowStore* flows_ = nullptr;
  std::string eventsDbPath_;
  CTsdbStoreSet* stores_ = nullptr;
  CEventStore* events_ = nullptr;
  int32_t retentionDays_ = 0;
  ChannelSendFn send_ = nullptr;
};
