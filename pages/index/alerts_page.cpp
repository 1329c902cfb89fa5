// The alerts page.
#include "pages/index/alerts_page.h"

#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "pages/frame/template_fill.h"
#include "storage/dbu/dbu.h"
#include "web/access/accounts/tiers.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "alerts.tmpl.html";

int AlertRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* rows = static_cast<std::vector<nv_alert_row_t>*>(user);
  if (!rows || columns < 7) return 0;
  nv_alert_row_t a;
  a.aid = CDBU::ColumnInt64(row, 0);
  a.did = CDBU::ColumnInt64(row, 1);
  a.device = CDBU::ColumnText(row, lengths, 2);
  a.severity = CDBU::ColumnText(row, lengths, 3);
  a.state = CDBU::ColumnText(row, lengths, 4);
  a.message = CDBU::ColumnText(row, lengths, 5);
  a.raised_at = CDBU::ColumnInt64(row, 6);
  rows->push_back(std::move(a));
  return 0;
}

bool IsOpen(const std::string& state) { return state == "active" || state == "acknowledged"; }

std::string ToggleButton(const char* attr, const char* value, const std::string& label, bool pressed) {
  return std::string("<button type=\"button\" class=\"al-btn al-vt") + (pressed ? " is-active" : "") + "\" " + attr +
         "=\"" + value + "\" aria-pressed=\"" + (pressed ? "true" : "false") + "\">" + label + "</button>";
}

std::string Button(const char* action, const char* label, bool danger = false) {
  return std::string("<button type=\"button\" class=\"al-btn") + (danger ? " al-btn-danger" : "") +
         "\" data-alert-action=\"" + action + "\">" + label + "</button>";
}

}  // namespace

int LoadAlertRows(CDBU* db, std::vector<nv_alert_row_t>* rows) {
  if (!db || !rows) return -1;
  rows->clear();
  const std::string sql =
      "SELECT " + CDBU::TopClause(db, kAlertsPageRows) +
      "a.aid, a.did, COALESCE(NULLIF(d.display_name,''), d.primary_address, ''), COALESCE(a.severity,''), "
      "COALESCE(a.state,''), COALESCE(a.message,''), COALESCE(a.raised_at,0) FROM nrvn_s_alert a LEFT JOIN "
      "nrvn_s_device d ON d.did = a.did WHERE COALESCE(a.archived,0) = 0 ORDER BY CASE WHEN a.state IN "
      "('active','acknowledged') THEN 0 ELSE 1 END, a.raised_at DESC, a.aid DESC" +
      CDBU::LimitClause(db, kAlertsPageRows);
  return db->Select(sql.c_str(), -1, AlertRowRead, rows) < 0 ? -1 : 0;
}

std::string AlertsSummaryText(const std::vector<nv_alert_row_t>& rows) {
  size_t open = 0;
  for (const nv_alert_row_t& r : rows) open += IsOpen(r.state) ? 1 : 0;
  std::string text = std::to_string(open) + " open \u00b7 " + std::to_string(rows.size() - open) +
                     " cleared or suppressed";
  if (rows.size() >= static_cast<size_t>(kAlertsPageRows)) {
    text += " \u00b7 newest " + std::to_string(kAlertsPageRows) + " shown";
  }
  return text;
}

std::string AlertsTableHtml(const std::vector<nv_alert_row_t>& rows, int64_t now) {
  if (rows.empty()) return "<div class=\"al-empty\"><b>No alerts</b> Nothing needs attention.</div>";
  std::string out =
      "<table class=\"al-table\"><thead><tr><th><input type=\"checkbox\" data-alerts-all aria-label=\"Select all\">"
      "</th><th>Severity</th><th>State</th><th>Device</th><th>Message</th><th>Raised</th></tr></thead><tbody>";
  for (const nv_alert_row_t& r : rows) {
    const std::string aid = std::to_string(r.aid);
    const std::string device = r.device.empty() ? std::string("\u2014") : r.device;
    out += "<tr data-aid=\"" + aid + "\" data-state=\"" + HtmlEscape(r.state) + "\" data-open=\"" +
           (IsOpen(r.state) ? "1" : "0") + "\" data-sevrank=\"" + std::to_string(AlertSeverityRank(r.severity)) +
           "\" data-raised=\"" + std::to_string(r.raised_at) + "\" data-device=\"" + HtmlEscape(device) + "\"><td><input type=\"checkbox\" data-alert-select value=\"" + aid + "\" aria-label=\"Select NV-" + aid +
           "\"></td><td><span class=\"al-sev al-sev-" + HtmlEscape(r.severity) + "\">" + HtmlEscape(r.severity) +
           "</span></td><td class=\"al-state\">" + HtmlEscape(r.state) + "</td><td>";
    if (r.did > 0 && !r.device.empty()) {
      out += "<a href=\"/device?did=" + std::to_string(r.did) + "\">" + HtmlEscape(r.device) + "</a>";
    } else {
      out += HtmlEscape(device);
    }
    out += "</td><td>" + HtmlEscape(r.message) + "</td><td>" + HtmlEscape(FormatAgo(r.raised_at, now)) +
           "</td></tr>";
  }
  return out + "</tbody></table><p class=\"al-empty\" data-alerts-empty role=\"status\" hidden></p>";
}

int AlertSeverityRank(const std::string& severity) {
  if (severity == "critical" || severity == "error") return 0;
  return severity == "warning" ? 1 : 2;
}

std::string AlertsToolsHtml(const std::vector<nv_alert_row_t>& rows) {
  size_t open = 0;
  for (const nv_alert_row_t& r : rows) open += IsOpen(r.state) ? 1 : 0;
  const std::string pill = "<span class=\"al-pill\">";
  return "<div class=\"al-bar al-tools\"><span class=\"al-group-btns\" role=\"group\" aria-label=\"Alert view\">" +
         ToggleButton("data-alerts-view", "open", "Open " + pill + std::to_string(open) + "</span>", true) +
         ToggleButton("data-alerts-view", "history",
                      "History " + pill + std::to_string(rows.size() - open) + "</span>", false) +
         ToggleButton("data-alerts-view", "archive", "Archive", false) +
         "</span><span class=\"al-group-btns\" role=\"group\" aria-label=\"Sort and group alerts\">" +
         ToggleButton("data-alert-sort", "newest", "Newest", true) +
         ToggleButton("data-alert-sort", "severity", "Worst first", false) +
         ToggleButton("data-alert-group", "device", "Group by device", false) + "</span></div>";
}

int AlertsPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier, int64_t now) {
  std::string page;
  if (!WebAssetText(kTemplate, &page)) {
    const std::string missing = TemplateMissingText(kTemplate);
    request->SendHtml(missing.data(), static_cast<int>(missing.size()));
    return 0;
  }
  std::vector<nv_alert_row_t> rows;
  std::string table, summary, tools;
  if (LoadAlertRows(db, &rows) != 0) {
    summary = "The alerts could not be read from the database.";
    table = "<div class=\"al-empty\"><b>Not available</b> Reload the page to try again.</div>";
  } else {
    summary = AlertsSummaryText(rows);
    table = AlertsTableHtml(rows, now);
  }
  tools = AlertsToolsHtml(rows);
  const int rank = TierRank(tier);
  std::string actions;
  if (rank >= 1) actions += Button("ack", "Acknowledge");
  if (rank >= 2) actions += Button("clear", "Clear") + Button("archive", "Archive");
  std::string archiveActions;
  if (rank >= 3) archiveActions += Button("delete", "Delete selected", true) + Button("empty", "Empty archive", true);
  const std::string user = HtmlEscape(userName);
  const std::string rankText = HtmlEscape(tier);
  const std::string summaryHtml = HtmlEscape(summary);
  TemplateFill(&page, {{"{{USER}}", user},
                       {"{{TIER}}", rankText},
                       {"{{ACTIONS}}", actions},
                       {"{{SUMMARY}}", summaryHtml},
                       {"{{TOOLS}}", tools},
                       {"{{ALERTS}}", table},
                       {"{{ARCHIVE_ACTIONS}}", archiveActions}});
  request->SendHtml(page.data(), static_cast<int>(page.size()));
  return 0;
}
