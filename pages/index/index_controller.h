// CWGUIModelViewControllerNV_Index: the console controller of the home page
// "/", its refresh "/api/dashboard", the page script "/nv-dash.js", the
// alerts page, the alert action APIs, the push API, the custom dashboard
// pages and the wallboard. ProcessInput checks the caller, picks the row of
// the route chain by URI (without regard to case, whole URIs only) and
// method, checks the row's least tier and calls its handler; a URI that
// matches no row (a POST-only URI asked with GET included) gets the home
// page.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"
#include "web/server/route_access.h"

class CDBU;
class CDBUHolder;
class CEventStore;
class CLocalProbe;
class FlowStore;
class RemoteResultsStore;
struct nv_dash_page_ctx_t;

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
  kHomePage,
  kScript,
};

struct nv_index_route_t {
  const char* uri;
  bool postOnly;  // the chain takes the row for a POST only; other methods get the home page
  int minTier;    // 0 any signed-in caller (none for the push API and the wallboard), 1-3
  IndexHandler handler;
  const char* what;  // what the handler does, for log lines
  uint32_t methods;  // the methods the server lets through to the URI
  WebRouteClass routeClass;
};

// The row of the chain that serves uri (any case) with the method code
// (CWebRequest's: 2 POST), or null: the home page answers.
const nv_index_route_t* FindIndexRoute(const char* uri, int methodCode);
// The rows in registration order: the fifteen URIs the controller is
// registered for, "/" and the page script included.
const nv_index_route_t* IndexRoutes(size_t* count);
// How the server lets requests through to a registered URI (exact
// spelling): its class, methods and the small body limit. Tiers are checked
// by the controller, so a POST-only URI asked with GET still gets the home
// page. An unknown URI gets a session route with the default methods.
nv_route_access_t IndexUriAccess(const char* uri);

class CWGUIModelViewControllerNV_Index : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  // The holder's database serves until SetDatabaseSource names another.
  explicit CWGUIModelViewControllerNV_Index(CDBUHolder* holder) : holder_(holder) {}
  void SetStores(CEventStore* events, FlowStore* flows, CLocalProbe* probe, RemoteResultsStore* results) {
    events_ = events;
    flows_ = flows;
    probe_ = probe;
    results_ = results;
  }
  void SetDatabaseSource(DatabaseFn database, void* context) {
    database_ = database;
    context_ = context;
  }
  // Console mode: each request that passed the gate is traced by name only.
  void SetConsoleTrace(bool on) { trace_ = on; }
  // The Unix clock of the handlers (none: the system's).
  void SetClock(ClockFn now) { now_ = now; }
  int ProcessInput(CWebRequest* request) override;

 private:
  int Dispatch(CWebRequest* request, const nv_index_route_t& route, int64_t uid, const std::string& tier);
  int HomePage(CWebRequest* request, const std::string& tier);
  nv_dash_page_ctx_t DashContext(CWebRequest* request, int64_t uid, const std::string& tier) const;
  CDBU* Database() const;
  int64_t Now() const;

  CDBUHolder* holder_;
  CEventStore* events_ = nullptr;
  FlowStore* flows_ = nullptr;
  CLocalProbe* probe_ = nullptr;
  RemoteResultsStore* results_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn now_ = nullptr;
  bool trace_ = false;
};

// The name page headers show: the signed-in caller's display name, else the
// user name, else "operator".
std::string IndexHeaderName(CDBU* db, const CWebRequest* request);
