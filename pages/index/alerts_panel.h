// The alerts panel of "/alerts": the 24 newest incidents not archived, in an
// Open pane (active and acknowledged) and a History pane (cleared and
// suppressed), an Archive pane the page script fills on demand, the view
// toggle with counts, the sort and group buttons, the selection bars of the
// bulk actions, and a warning banner while monitoring is not fully
// observing. Every text from the database is HTML-escaped. Not the page
// around it (alerts_page.h) nor the actions (alert_actions.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/status/observe_state.h"
#include "web/server/db_read_failure.h"

class CDBU;

struct nv_alert_row_t {
  int64_t aid = 0;
  int64_t did = 0;
  std::string device;
  std::string severity;
  std::string state;
  std::string message;  // a sensor incident's begins with the sensor's label
  int64_t raised_at = 0;
};

struct nv_alerts_panel_t {
  std::vector<nv_alert_row_t> rows;  // open first, then newest first; at most kAlertsPanelRows
  int event_store = -1;              // -1 no event store object, 0 closed, 1 open
  int observe_loaded = 0;
  ObserveState observe;
  CDbReadOutcome read;  // failed: the incidents could not be read (no rows)
};

constexpr int kAlertsPanelRows = 24;

// Fills observe and rows; 0 loaded (a failed query leaves no rows and is
// noted in read), -1 when the database or the model is missing (nothing
// touched).
int AlertsPanelLoad(CDBU* db, nv_alerts_panel_t* model, int64_t now);
// The row reader of the panel query; appends to the vector given as user.
int AlertsPanelRowRead(void* user, void* row, const unsigned long* lengths, int columns);
// The whole panel fragment.
std::string AlertsPanelHtml(const nv_alerts_panel_t& model, int64_t now);
// One list item of the Open list (open set) or of the History list.
std::string AlertRowHtml(const nv_alert_row_t& row, int64_t now, bool open);
// Empty while observing; otherwise why no device alert can be raised.
std::string ObserveBannerText(const ObserveState& state);
// "now" under 5 s, else the duration text of every page: "59 s", "59 m",
// "23 h", "1 d".
std::string RelativeAgeText(int64_t raisedAt, int64_t now);
// 0 "critical" and "error", 1 "warning", 2 any other text.
int SeverityOrder(const std::string& severity);
