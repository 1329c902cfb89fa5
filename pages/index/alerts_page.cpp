// The alerts page.
#include "pages/index/alerts_page.h"

#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

constexpr char kTemplate[] = "alerts.tmpl.html";

}  // namespace

std::string AlertsSummaryText(const std::vector<nv_alert_row_t>& rows) {
  size_t open = 0;
  for (const nv_alert_row_t& r : rows) open += (r.state == "active" || r.state == "acknowledged") ? 1 : 0;
  std::string text = std::to_string(open) + " open \u00b7 " + std::to_string(rows.size() - open) +
                     " cleared or suppressed";
  if (rows.size() >= static_cast<size_t>(kAlertsPanelRows)) {
    text += " \u00b7 newest " + std::to_string(kAlertsPanelRows) + " shown";
  }
  return text;
}

int AlertsPage(CWebRequest* request, CDBU* db, int eventStore, const std::string& userName, const std::string& tier,
               int64_t now) {
  std::string page;
  if (!WebAssetText(kTemplate, &page)) {
    const std::string missing = TemplateMissingText(kTemplate);
    request->SendHtml(missing.data(), static_cast<int>(missing.size()));
    return 0;
  }
  nv_alerts_panel_t model;
  AlertsPanelLoad(db, &model, now);
  model.event_store = eventStore;
  TemplateFill(&page, {{"{{USER}}", HtmlEscape(userName)},
                       {"{{TIER}}", HtmlEscape(tier)},
                       {"{{SUMMARY}}", HtmlEscape(model.read.Failed()
                                                      ? "Counts not known: " + std::string(model.read.Failure().reason)
                                                      : AlertsSummaryText(model.rows))},
                       {"{{ALERTS}}", AlertsPanelHtml(model, now)}});
  request->SendHtml(page.data(), static_cast<int>(page.size()));
  return 0;
}
