// The alerts page "/alerts": the console frame around the alerts panel
// (alerts_panel.h) with the summary line; the page script (nv-dash.js)
// switches views, sorts, groups, posts the actions and refreshes the panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/index/alerts_panel.h"

class CDBU;
class CWebRequest;

// "n open · m cleared or suppressed", with " · newest 24 shown" when the
// panel is full.
std::string AlertsSummaryText(const std::vector<nv_alert_row_t>& rows);
// eventStore: -1 none, 0 closed, 1 open.
int AlertsPage(CWebRequest* request, CDBU* db, int eventStore, const std::string& userName, const std::string& tier,
               int64_t now);
