// The index controller's route chain and dispatch. The server has already
// checked the caller against the URI's access row; the caller and the row's
// own least tier are checked again here.
#include "pages/index/index_controller.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "pages/dashboards/dashboard_store.h"
#include "pages/index/alert_actions.h"
#include "pages/index/alert_archive.h"
#include "pages/index/alerts_page.h"
#include "pages/index/dash_pages.h"
#include "pages/index/home_page.h"
#include "pages/index/index_trace.h"
#include "pages/index/push_api.h"
#include "poll/engine/local_probe.h"
#include "storage/dbu/dbu.h"
#include "telemetry/event_store.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/access/signed_in_name.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

using H = IndexHandler;

constexpr uint32_t kRead = kWebRead;
constexpr uint32_t kAll = kWebReadWrite;
constexpr WebRouteClass kSession = WebRouteClass::kSession;
constexpr WebRouteClass kOwn = WebRouteClass::kOwnCredential;

// Registration order; the chain skips "/" and the script. Tiers: 1 junior,
// 2 mid, 3 senior. A POST-only action still lets GET through: the chain then
// answers the home page.
constexpr nv_index_route_t kRoutes[] = {
    {"/", false, 0, H::kHomePage, "The home page", kRead, kSession},
    {"/dash", false, 0, H::kDashPage, "Custom dashboards", kAll, kSession},
    {"/dash/edit", false, 0, H::kDashEditPage, "The dashboard editor", kAll, kSession},
    {"/api/push", false, 0, H::kPushReadings, "The push readings API", kAll, kOwn},
    {"/wall", false, 0, H::kWallPage, "The wallboard", kRead, kOwn},
    {"/api/dashboard", false, 0, H::kDashboardRefresh, "The dashboard refresh", kRead, kSession},
    {"/api/alert/ack", true, 1, H::kAlertAck, "Acknowledging alerts", kAll, kSession},
    {"/api/alert/clear", true, 2, H::kAlertClear, "Clearing alerts", kAll, kSession},
    {"/api/alert/bulkack", true, 1, H::kAlertBulkAck, "Acknowledging alerts in bulk", kAll, kSession},
    {"/api/alert/bulkclear", true, 2, H::kAlertBulkClear, "Clearing alerts in bulk", kAll, kSession},
    {"/api/alert/archive", false, 0, H::kAlertArchiveList, "The alert archive", kAll, kSession},
    {"/api/alert/bulkarchive", true, 2, H::kAlertBulkArchive, "Archiving alerts", kAll, kSession},
    {"/api/alert/archivedelete", true, 3, H::kAlertArchiveDelete, "Deleting archived alerts", kAll, kSession},
    {"/alerts", false, 0, H::kAlertsPage, "The alerts page", kRead, kSession},
    {"/nv-dash.js", false, 0, H::kScript, "The page script", kRead, WebRouteClass::kPublic},
};

constexpr char kScriptName[] = "nv-dash.js";

// "/nv-dash.js" in any case: the embedded script, or 404 when this program
// was built without it.
int ServeDashScript(CWebRequest* request) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!WebAssetFind(kScriptName, &data, &size)) {
    static const char kMissing[] = "Not found.\n";
    request->SendHtmlStatus(kMissing, static_cast<int>(sizeof kMissing - 1), 404);
    return 0;
  }
  request->SendJavaScript(reinterpret_cast<const char*>(data), static_cast<int>(size));
  return 0;
}

}  // namespace

const nv_index_route_t* FindIndexRoute(const char* uri, int methodCode) {
  if (!uri) return nullptr;
  for (const nv_index_route_t& r : kRoutes) {
    if (r.handler == H::kHomePage || r.handler == H::kScript) continue;
    if (strcasecmp(uri, r.uri) != 0) continue;
    if (r.postOnly && methodCode != 2) continue;
    return &r;
  }
  return nullptr;
}

const nv_index_route_t* IndexRoutes(size_t* count) {
  if (count) *count = sizeof kRoutes / sizeof kRoutes[0];
  return kRoutes;
}

nv_route_access_t IndexUriAccess(const char* uri) {
  nv_route_access_t a;
  a.routeClass = kSession;
  a.methods = kAll;
  a.bodyMax = kWebSmallBodyMax;
  if (!uri) return a;
  for (const nv_index_route_t& r : kRoutes) {
    if (strcmp(uri, r.uri) != 0) continue;
    a.routeClass = r.routeClass;
    a.methods = r.methods;
    return a;
  }
  return a;
}

std::string IndexHeaderName(CDBU* db, const CWebRequest* request) {
  const int64_t uid = request && request->Identified() ? request->Uid() : 0;
  const std::string name = SignedInName(db, uid);
  return name.empty() ? std::string("operator") : name;
}

CDBU* CWGUIModelViewControllerNV_Index::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

int64_t CWGUIModelViewControllerNV_Index::Now() const { return now_ ? now_() : UnixTimeNow(); }

int CWGUIModelViewControllerNV_Index::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  const char* uri = request->Uri();
  if (strcasecmp(uri, "/nv-dash.js") == 0) return ServeDashScript(request);
  int64_t uid = 0;
  std::string tier;
  const nv_index_route_t* route = FindIndexRoute(uri, request->Method());
  // The push API and the wallboard carry their own credential; every other
  // answer needs a session.
  const bool ownCredential =
      route && (route->handler == H::kPushReadings || route->handler == H::kWallPage) && strcmp(uri, route->uri) == 0;
  if (!ownCredential && RequireSessionAt(Database(), request, Now(), &uid, &tier) != 1) return 0;
  if (request->Method() == 2 && request->ReadForm() == 1 && request->Status() != 0) return 0;
  if (trace_) {
    std::string trace = IndexConsoleTrace(request);
    if (!route) trace += IndexObjectIdTrace(request);
    fwrite(trace.data(), 1, trace.size(), stdout);
    fflush(stdout);
  }
  if (!route) return HomePage(request, tier);
  if (route->minTier > 0 && TierRank(tier) < route->minTier) return RequireTier(request, route->minTier);
  return Dispatch(request, *route, uid, tier);
}

nv_dash_page_ctx_t CWGUIModelViewControllerNV_Index::DashContext(CWebRequest* request, int64_t uid,
                                                                 const std::string& tier) const {
  nv_dash_page_ctx_t ctx;
  ctx.db = Database();
  ctx.stores = probe_ ? probe_->GetTsdbStoreSet() : nullptr;
  ctx.events = events_;
  ctx.flows = flows_;
  ctx.uid = uid;
  ctx.tier = tier;
  if (uid > 0) ctx.userName = IndexHeaderName(ctx.db, request);
  ctx.now = Now();
  return ctx;
}

// The home dashboard: a custom one chosen as home renders like "/dash?id=";
// the builtin one is the console's home page with its own refresh.
int CWGUIModelViewControllerNV_Index::HomePage(CWebRequest* request, const std::string& tier) {
  CDBU* db = Database();
  nv_dashboard_t home;
  const bool found = db && GetHomeDashboard(db, &home);
  if (found && home.is_builtin == 0) {
    return SendDashboardPage(request, DashContext(request, request->Uid(), tier), home);
  }
  HandleHomePage(request, db, probe_ ? probe_->GetTsdbStoreSet() : nullptr, events_, IndexHeaderName(db, request),
                 tier, Now(), found ? home.dbid : 0);
  return 0;
}

int CWGUIModelViewControllerNV_Index::Dispatch(CWebRequest* request, const nv_index_route_t& route, int64_t uid,
                                               const std::string& tier) {
  switch (route.handler) {
    case H::kAlertsPage:
      return AlertsPage(request, Database(), !events_ ? -1 : (events_->IsOpen() ? 1 : 0),
                        IndexHeaderName(Database(), request), tier, Now());
    case H::kAlertAck:
      return AlertAck(request, Database(), uid, Now());
    case H::kAlertClear:
      return AlertClear(request, Database(), uid, Now());
    case H::kAlertBulkAck:
      return AlertBulkAck(request, Database(), uid, Now());
    case H::kAlertBulkClear:
      return AlertBulkClear(request, Database(), uid, Now());
    case H::kAlertBulkArchive:
      return AlertBulkArchive(request, Database(), uid, Now());
    case H::kAlertArchiveList:
      return AlertArchiveList(request, Database());
    case H::kAlertArchiveDelete:
      return AlertArchiveDelete(request, Database(), uid, Now());
    case H::kDashboardRefresh:
      return HandleDashboardRefresh(request, Database(), probe_ ? probe_->GetTsdbStoreSet() : nullptr, events_,
                                    flows_, Now());
    case H::kPushReadings:
      return PushReadings(request, Database(), results_, Now());
    case H::kWallPage:
      return WallPage(request, DashContext(request, 0, std::string()));
    case H::kDashPage:
      return DashPage(request, DashContext(request, uid, tier));
    case H::kDashEditPage:
      return DashEditPage(request, DashContext(request, uid, tier));
    case H::kHomePage:
    case H::kScript:
      break;
  }
  return HomePage(request, tier);
}
