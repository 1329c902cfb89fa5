// CWGUIModelViewControllerNV_Index: the console controller of the home page
// "/", its refresh "/api/dashboard", the page script "/nv-dash.js", the
// alerts page, the alert action APIs, the push API, the custom dashboard
// pages and the wallboard. ProcessInput checks the caller, picks the row of
// the route chain by URI (without regard to case, whole URIs only) and
// method, checks the row's least tier and calls its handler; a URI that
// matches no row (a POST-only URI asked with GET included) gets the home
// page. A handler not built yet answers that it is not built into this
// program.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CEventStore;
class CLocalProbe;
class FlowStore;
class RemoteResultStore;

enum class IndexHandler : uint8_t {
  kDashboardRefresh,
  kAlertAck,
  kAlertClear,
  kAlertBulkAck,
  kAlertBulkClear,
  kAlertArchiveList,
  kAlertBulkArchive,
  kAlertArchiveDelete,
  kAlertsPage,
  kPushReadings,
  kWallPage,
  kDashPage,
  kDashEditPage,
};

struct nv_index_route_t {
  const char* uri;
  bool postOnly;
  int minTier;  // 0 any signed-in caller (none for the push API and the wallboard), 1-3
  IndexHandler handler;
  const char* what;  // what the handler does, for its not-built answer
};

// The row of the chain that serves uri (any case) with the method code
// (CWebRequest's: 2 POST), or null: the home page answers.
const nv_index_route_t* FindIndexRoute(const char* uri, int methodCode);

class CWGUIModelViewControllerNV_Index : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  // The holder's database serves until SetDatabaseSource names another.
  explicit CWGUIModelViewControllerNV_Index(CDBUHolder* holder) : holder_(holder) {}
  void SetStores(CEventStore* events, FlowStore* flows, CLocalProbe* probe, RemoteResultStore* results) {
    events_ = events;
    flows_ = flows;
    probe_ = probe;
    results_ = results;
  }
  void SetDatabaseSource(DatabaseFn database, void* context) {
    database_ = database;
    context_ = context;
  }
  // The Unix clock of the handlers (none: the system's).
  void SetClock(ClockFn now) { now_ = now; }
  int ProcessInput(CWebRequest* request) override;

 private:
  int Dispatch(CWebRequest* request, const nv_index_route_t& route, int64_t uid, const std::string& tier);
  CDBU* Database() const;
  int64_t Now() const;

  CDBUHolder* holder_;
  CEventStore* events_ = nullptr;
  FlowStore* flows_ = nullptr;
  CLocalProbe* probe_ = nullptr;
  RemoteResultStore* results_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn now_ = nullptr;
};

// The name page headers show: the signed-in caller's display name, else the
// user name, else "operator".
std::string IndexHeaderName(CDBU* db, const CWebRequest* request);
