// The tickets controller.
#include "pages/tickets/tickets_controller.h"

#include <cstdio>
#include <ctime>

#include "pages/devices/asset_route.h"
#include "pages/frame/form_read.h"
#include "pages/frame/page_routines.h"
#include "pages/tickets/tickets_api.h"
#include "pages/tickets/tickets_page.h"
#include "pages/tickets/tickets_routes.h"
#include "storage/dbu/dbu.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "tickets.tmpl.html";
constexpr char kScriptName[] = "nv-tickets.js";

int SendText(CWebRequest* request, const std::string& text, int status) {
  return request->SendHtmlStatus(text.data(), static_cast<int>(text.size()), status);
}

}  // namespace

CDBU* CWGUIModelViewControllerNV_Tickets::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

int64_t CWGUIModelViewControllerNV_Tickets::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(time(nullptr));
}

int CWGUIModelViewControllerNV_Tickets::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  nv_request_timing_t timing(request);
  const nv_tickets_route_t* route = FindTicketsRoute(request->Uri());
  if (route && route->handler == TicketsHandler::kScript) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (WebAssetGet(kScriptName, &data, &size)) {
      return SendAssetWithEtag(request, data, size, "text/javascript", kScriptName);
    }
    printf("Could not read nv-tickets.js\n");
    static const char kMissing[] = "nv-tickets.js is not embedded in this build";
    return request->SendHtmlStatus(kMissing, static_cast<int>(sizeof kMissing - 1), 404);
  }
  CDBU* db = Database();
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(db, request, Now(), &uid, &tier) != 1) return 0;
  if (!route) return 1;
  // The server refuses other methods with 405 before this runs; a direct
  // call gets no answer.
  if (route->methods == kWebPost ? request->Method() != 2 : request->Method() != 1) return 1;
  if (route->minTier > 0 && TierRank(tier) < route->minTier) return RequireTier(request, route->minTier);
  const int64_t now = Now();
  switch (route->handler) {
    case TicketsHandler::kQueuePage:
      return Page(request, db, uid, tier, false);
    case TicketsHandler::kDetailPage:
      return Page(request, db, uid, tier, true);
    case TicketsHandler::kCsv:
      return TicketsCsv(request, db);
    case TicketsHandler::kList:
      return TicketsJson(request, db);
    case TicketsHandler::kDetail:
      return TicketDetailJson(request, db);
    case TicketsHandler::kAck:
      return TicketAck(request, db, uid, now);
    case TicketsHandler::kClear:
      return TicketClear(request, db, uid, now);
    case TicketsHandler::kReopen:
      return TicketReopen(request, db, uid, now);
    case TicketsHandler::kAssign:
      return TicketAssign(request, db, uid, tier, now);
    case TicketsHandler::kComment:
      return TicketComment(request, db, uid, now);
    case TicketsHandler::kScript:
      break;
  }
  return 1;
}

int CWGUIModelViewControllerNV_Tickets::Page(CWebRequest* request, CDBU* db, int64_t uid, const std::string& tier,
                                             bool detail) {
  std::string templ;
  if (!WebAssetText(kTemplate, &templ)) {
    static const char kMissing[] = "tickets.tmpl.html not found in the working directory";
    return request->SendHtml(kMissing, static_cast<int>(sizeof kMissing - 1));
  }
  if (!db) {
    return SendText(request,
                    "The incidents could not be read: the product database is not connected. Reload the page in a "
                    "moment.",
                    503);
  }
  nv_ticket_page_t page;
  page.detail = detail;
  page.tier_rank = TierRank(tier);
  page.event_alert_max_age = eventAlertMaxAge_;
  page.filter = QueryParamString(request, "filter");
  if (detail) {
    page.focus_aid = ParseDecimalInt64(QueryParamString(request, "aid"));
  } else {
    page.focus_aid = ParseDecimalInt64(QueryParamString(request, "active"));
    ParseTabIds(QueryParamString(request, "tabs"), &page.tabs);
  }
  if (TicketActorName(db, &page.actor, uid) < 0) page.actor = "operator";
  std::string html;
  if (RenderTicketsPage(db, templ, page, &html, Now()) < 0) {
    static const char kNotFound[] = "Incident not found. <a href=\"/tickets\">Back to the ticket queue</a>";
    return request->SendHtmlStatus(kNotFound, static_cast<int>(sizeof kNotFound - 1), 404);
  }
  return request->SendHtml(html.data(), static_cast<int>(html.size()));
}
