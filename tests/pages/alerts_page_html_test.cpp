// The alerts panel as HTML from a model: the panes, pills and selection
// bars, the banner and empty texts of each observe state, suppressed rows
// without boxes or archive buttons, escaped devices, the age texts and the
// severity order, and the summary line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/index/alerts_page.h"
#include "pages/index/alerts_panel.h"

namespace {

constexpr int64_t kNow = 1700000000;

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

nv_alerts_panel_t Observing(std::vector<nv_alert_row_t> rows, int eventStore = 1) {
  nv_alerts_panel_t m;
  m.rows = std::move(rows);
  m.event_store = eventStore;
  m.observe_loaded = 1;
  m.observe.observing = 1;
  m.observe.last_beat = kNow - 10;
  return m;
}

bool Has(const std::string& html, const std::string& what) { return html.find(what) != std::string::npos; }

TEST(AlertsPanelHtml, ThreeOpenTwoClearedWhileObserving) {
  const std::string html = AlertsPanelHtml(
      Observing({Row(1, 7, "sw \"a\" <b>", "critical", "active", kNow - 100), Row(2, 7, "x", "warning", "acknowledged", kNow),
                 Row(3, 0, "", "info", "active", kNow), Row(4, 7, "x", "error", "cleared", kNow),
                 Row(5, 7, "x", "info", "cleared", kNow)}),
      kNow);
  EXPECT_FALSE(Has(html, "nv-observe"));
  EXPECT_TRUE(Has(html, "data-alert-view=\"open\" aria-pressed=\"true\">Open <span class=\"count-pill\">3</span>"));
  EXPECT_TRUE(Has(html, "data-alert-view=\"history\" aria-pressed=\"false\">History <span class=\"count-pill\">2</span>"));
  EXPECT_TRUE(Has(html, "data-alert-bulk=\"ack\">Bulk acknowledge"));
  EXPECT_TRUE(Has(html, "data-alert-bulk=\"archive\">Archive selected"));
  EXPECT_TRUE(Has(html, "<li class=\"alert-open\" data-aid=\"1\" data-sevrank=\"0\" data-raised=\"1699999900\" "
                        "data-device=\"sw &quot;a&quot; &lt;b&gt;\">"));
  EXPECT_TRUE(Has(html, "<a class=\"alert-dev\" href=\"/device?did=7\">sw &quot;a&quot; &lt;b&gt;</a>"));
  EXPECT_FALSE(Has(html, "<b>"));
  // No device: the plain span and the dash.
  EXPECT_TRUE(Has(html, "data-aid=\"3\" data-sevrank=\"2\" data-raised=\"1700000000\" data-device=\"\u2014\">"));
  // Active rows carry the form for browsers without scripts, acknowledged ones the mark.
  EXPECT_TRUE(Has(html, "action=\"/api/alert/ack\"><input type=\"hidden\" name=\"aid\" value=\"1\">"));
  EXPECT_TRUE(Has(html, "ack&rsquo;d"));
  EXPECT_TRUE(Has(html, "data-alert-archnow=\"4\""));
  EXPECT_TRUE(Has(html, "<a class=\"alert-tk\" href=\"/ticket?aid=5\">NV-5</a>"));
  EXPECT_TRUE(Has(html, "<span class=\"alert-time\">2 m</span>"));
  EXPECT_TRUE(Has(html, "data-alert-archdel=\"all\">Empty archive"));
}

TEST(AlertsPanelHtml, BannerAndEmptyTextOfEachObserveState) {
  struct Case {
    const char* name;
    int observing, blind, store;
    int64_t beat;
    const char* word;  // nullptr: no banner
    const char* bannerHas;
    const char* emptyHas;
  };
  const Case cases[] = {
      {"observing", 1, 0, 1, kNow, nullptr, "", "<div class=\"empty-ok\">Nothing active"},
      {"no store object", 1, 0, -1, kNow, nullptr, "", "<div class=\"empty-ok\">"},
      {"store closed", 1, 0, 0, kNow, "store",
       "&#8212; the event store is unavailable, so syslog, trap and Windows-event rules cannot fire.</div>",
       "(event store unavailable)"},
      {"starting", 0, 0, 1, 0, "starting", "Norvane is starting up \u2014 no poll cycle has run yet", "(starting up)"},
      {"blind", 0, 1, 1, kNow, "blind", "Monitoring paused since ", "(network-blind)"},
      {"paused", 0, 0, 1, kNow, "frozen", "Norvane is not observing (stopped or paused)", "(paused)"},
      {"paused and store closed", 0, 0, 0, kNow, "frozen",
       "raised meanwhile; the event store is unavailable", "(paused)"},
  };
  for (const Case& c : cases) {
    nv_alerts_panel_t m = Observing({}, c.store);
    m.observe.observing = c.observing;
    m.observe.blind = c.blind;
    m.observe.last_beat = c.beat;
    m.observe.since = kNow - 600;
    const std::string html = AlertsPanelHtml(m, kNow);
    if (!c.word) {
      EXPECT_FALSE(Has(html, "nv-observe")) << c.name;
    } else {
      EXPECT_TRUE(Has(html, std::string("role=\"status\" data-observe=\"") + c.word + "\"")) << c.name;
      EXPECT_TRUE(Has(html, "<strong>Monitoring not fully observing</strong>")) << c.name;
    }
    EXPECT_TRUE(Has(html, c.bannerHas)) << c.name << html;
    EXPECT_TRUE(Has(html, c.emptyHas)) << c.name;
    EXPECT_TRUE(Has(html, "No cleared or suppressed alerts in the recent window.")) << c.name;
  }
}

TEST(AlertsPanelHtml, SuppressedRowsHaveNoBoxNoArchiveAndNoSelectionBar) {
  const std::string html = AlertsPanelHtml(Observing({Row(9, 3, "d", "warning", "suppressed", kNow)}), kNow);
  EXPECT_TRUE(Has(html, "<li class=\"alert-cleared\" data-aid=\"9\""));
  EXPECT_TRUE(Has(html, "<span class=\"alert-ackd\">suppressed</span>"));
  EXPECT_FALSE(Has(html, "data-alert-check=\"9\""));
  EXPECT_FALSE(Has(html, "data-alert-archnow"));
  EXPECT_FALSE(Has(html, "data-alert-bulk=\"archive\""));
  // A device name but no device id: the plain span.
  EXPECT_TRUE(Has(AlertRowHtml(Row(1, 0, "named", "info", "active", kNow), kNow, true),
                  "<span class=\"alert-dev\">\u2014</span>"));
}

TEST(AlertsPanelHtml, AgesSeveritiesAndSummary) {
  const struct {
    int64_t ago;
    const char* text;
  } ages[] = {{-60, "now"}, {4, "now"}, {5, "5 s"}, {59, "59 s"}, {90, "2 m"}, {3599, "60 m"}, {5400, "1 h 30 m"},
              {86400, "24 h"}, {172800, "2 d"}};
  for (const auto& a : ages) EXPECT_EQ(a.text, RelativeAgeText(kNow - a.ago, kNow)) << a.ago;
  EXPECT_EQ(0, SeverityOrder("critical"));
  EXPECT_EQ(0, SeverityOrder("error"));
  EXPECT_EQ(1, SeverityOrder("warning"));
  EXPECT_EQ(2, SeverityOrder("info"));
  EXPECT_EQ(2, SeverityOrder("Critical"));
  std::vector<nv_alert_row_t> rows;
  for (int i = 0; i < 24; ++i) rows.push_back(Row(i + 1, 0, "", "info", i < 5 ? "active" : "cleared", kNow));
  EXPECT_EQ("5 open \u00b7 19 cleared or suppressed \u00b7 newest 24 shown", AlertsSummaryText(rows));
  rows.resize(3);
  for (auto& r : rows) r.state = "cleared";
  EXPECT_EQ("0 open \u00b7 3 cleared or suppressed", AlertsSummaryText(rows));
}

}  // namespace
