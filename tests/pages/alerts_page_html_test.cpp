// The alerts page's rows and tools as HTML: each row carries what the page
// script filters, sorts and groups by (escaped), the view toggle counts the
// open and the other rows, and the severity ranks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/index/alerts_page.h"

namespace {

nv_alert_row_t Row(int64_t aid, int64_t did, const std::string& device, const std::string& severity,
                   const std::string& state, int64_t raised) {
  nv_alert_row_t r;
  r.aid = aid;
  r.did = did;
  r.device = device;
  r.severity = severity;
  r.state = state;
  r.message = "m";
  r.raised_at = raised;
  return r;
}

TEST(AlertsPageHtml, RowsCarryTheirViewRankTimeAndEscapedDevice) {
  const std::vector<nv_alert_row_t> rows = {
      Row(1, 7, "sw \"a\" <b>", "critical", "active", 1000), Row(2, 0, "", "warning", "acknowledged", 900),
      Row(3, 7, "x", "info", "cleared", 800), Row(4, 9, "y", "error", "suppressed", 700)};
  const std::string html = AlertsTableHtml(rows, 2000);
  EXPECT_NE(std::string::npos,
            html.find("<tr data-aid=\"1\" data-state=\"active\" data-open=\"1\" data-sevrank=\"0\" data-raised=\"1000\" "
                      "data-device=\"sw &quot;a&quot; &lt;b&gt;\">"));
  EXPECT_NE(std::string::npos, html.find("data-aid=\"2\" data-state=\"acknowledged\" data-open=\"1\" data-sevrank=\"1\""));
  EXPECT_NE(std::string::npos, html.find("data-device=\"\u2014\""));
  EXPECT_NE(std::string::npos, html.find("data-aid=\"3\" data-state=\"cleared\" data-open=\"0\" data-sevrank=\"2\""));
  EXPECT_NE(std::string::npos, html.find("data-aid=\"4\" data-state=\"suppressed\" data-open=\"0\" data-sevrank=\"0\""));
  EXPECT_NE(std::string::npos, html.find("<a href=\"/device?did=7\">sw &quot;a&quot; &lt;b&gt;</a>"));
  EXPECT_EQ(std::string::npos, html.find("<b>"));
  EXPECT_NE(std::string::npos, html.find("data-alerts-empty"));

  const std::string tools = AlertsToolsHtml(rows);
  EXPECT_NE(std::string::npos, tools.find("data-alerts-view=\"open\" aria-pressed=\"true\">Open <span class=\"al-pill\">2</span>"));
  EXPECT_NE(std::string::npos, tools.find("data-alerts-view=\"history\" aria-pressed=\"false\">History <span class=\"al-pill\">2</span>"));
  EXPECT_NE(std::string::npos, tools.find("data-alerts-view=\"archive\""));
  EXPECT_NE(std::string::npos, tools.find("data-alert-sort=\"newest\" aria-pressed=\"true\">Newest"));
  EXPECT_NE(std::string::npos, tools.find("data-alert-sort=\"severity\" aria-pressed=\"false\">Worst first"));
  EXPECT_NE(std::string::npos, tools.find("data-alert-group=\"device\" aria-pressed=\"false\">Group by device"));
}

TEST(AlertsPageHtml, SeverityRanks) {
  EXPECT_EQ(0, AlertSeverityRank("critical"));
  EXPECT_EQ(0, AlertSeverityRank("error"));
  EXPECT_EQ(1, AlertSeverityRank("warning"));
  EXPECT_EQ(2, AlertSeverityRank("info"));
  EXPECT_EQ(2, AlertSeverityRank("Critical"));
  EXPECT_EQ(2, AlertSeverityRank(""));
}

}  // namespace
