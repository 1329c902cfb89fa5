// The alerts page "/alerts": the newest incidents not archived (open ones
// first), each with its selection box, and the bulk actions the caller's
// tier allows (acknowledge from junior, clear and archive from mid, the
// archive's delete from senior); the page script (nv-dash.js) shows the
// Open, History or Archive view, sorts newest or worst first, groups by
// device, posts the actions and shows the archive from the archive list API.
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
// The table of the rows (every text escaped), or the empty state. Each row
// carries what the page script sorts, groups and filters by: open or not,
// severity rank, raise time and device name.
std::string AlertsTableHtml(const std::vector<nv_alert_row_t>& rows, int64_t now);
// 0 "critical" and "error", 1 "warning", 2 anything else.
int AlertSeverityRank(const std::string& severity);
// The view toggle (Open and History with their counts, Archive) and the
// sort (Newest, Worst first) and group-by-device buttons.
std::string AlertsToolsHtml(const std::vector<nv_alert_row_t>& rows);
int AlertsPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier, int64_t now);
