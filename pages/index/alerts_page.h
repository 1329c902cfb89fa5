// The alerts page "/alerts": the newest incidents not archived (open ones
// first), each with its selection box, and the bulk actions the caller's
// tier allows (acknowledge from junior, clear and archive from mid, the
// archive's delete from senior); the page script (nv-dash.js) posts them
// and shows the archive from the archive list API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CWebRequest;

struct nv_alert_row_t {
  int64_t aid = 0;
  int64_t did = 0;
  int64_t raised_at = 0;
  std::string device;
  std::string severity;
  std::string state;
  std::string message;
};

constexpr int kAlertsPageRows = 500;

// 0 read, -1 the database could not be read.
int LoadAlertRows(CDBU* db, std::vector<nv_alert_row_t>* rows);
// "n open · m cleared or suppressed".
std::string AlertsSummaryText(const std::vector<nv_alert_row_t>& rows);
// The table of the rows (every text escaped), or the empty state.
std::string AlertsTableHtml(const std::vector<nv_alert_row_t>& rows, int64_t now);
int AlertsPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier, int64_t now);
