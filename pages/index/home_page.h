// The home page "/" and its refresh "/api/dashboard": the eight builtin
// panels of one home snapshot in the console frame, and the JSON of the
// same panels the page script (nv-dash.js) polls to replace each panel's
// body. Texts from the database reach the page only through the panels'
// escapes; the user name and tier through the HTML escape.
// Not here: the snapshot (pages/home/home_snapshot.h), the panels' HTML.
#pragma once

#include <cstdint>
#include <string>

#include "pages/home/home_snapshot.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;
class CWebRequest;

// The whole home page of a gathered snapshot.
// dashboardId > 0 is the builtin dashboard's row: the page links its editor
// next to the dashboard list.
std::string HomePageHtml(const nv_home_snapshot_t& snapshot, const std::string& userName, const std::string& tier,
                         int64_t now, int64_t dashboardId = 0);
// "loss" when the query variable "heat" is "loss" in any case, else
// "latency".
std::string HeatModeOf(const CWebRequest* request);
// Answers "/": 200 with the page (the panels say why when the database is
// not connected).
int HandleHomePage(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                   const std::string& userName, const std::string& tier, int64_t now, int64_t dashboardId = 0);
// Answers "/api/dashboard": without "d" the eight panels as JSON; with "d"
// the bodies of that dashboard's widgets (DashboardPanelsJson), or
// {"error":"no such dashboard"} when "d" names none.
int HandleDashboardRefresh(CWebRequest* request, CDBU* db, CTsdbStoreSet* stores, CEventStore* events,
                           FlowStore* flows, int64_t now);
