// The home panels in four observation states against golden HTML, their
// JSON, the shared page texts, the sparkline and the panel number format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pages/frame/page_routines.h"
#include "web/format/template_fill.h"
#include "pages/home/home_panels.h"
#include "pages/home/home_panels_unread.h"
#include "service/text/json_text.h"
#include "web/access/audit_trail.h"
#include "tests/service/source_tree.h"

namespace {

constexpr int64_t kNow = 1790000000;  // 2026-09-21 14:13:20 UTC

void SetTz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// A snapshot with something in every panel.
nv_home_snapshot_t Busy() {
  nv_home_snapshot_t s;
  HomeSnapshotInit(&s);
  s.generated_at = kNow;
  s.observe.observing = 1;
  s.observe.tick = 30;
  s.observe.last_beat = kNow - 20;
  s.observing = true;
  s.history_context = true;
  s.up = 40;
  s.down = 2;
  s.warning = 1;
  s.degraded = 1;
  s.unreachable = 1;
  s.monitored_total = 45;
  s.all_devices = 49;
  s.builtin_devices = 1;
  s.problem_count = 5;
  s.up_stale = 1;
  s.awaiting_first_poll = 2;
  s.other_status = 3;
  s.in_maintenance = 1;
  s.maintenance_until = "15:00";
  s.fresh = 41;
  s.with_sensors = 44;
  s.coverage_ok = true;
  s.coverage_text = "41/44 devices polled within 3 intervals";
  s.alerts_unacked = 3;
  s.alerts_open = 4;
  s.alerts_acked = 1;
  s.open_by_severity.Add("critical");
  s.open_by_severity.Add("error");
  s.open_by_severity.Add("warning");
  s.open_by_severity.Add("info");
  s.warn_latency = 1;
  s.oldest_down = "1 h 5 m";
  s.new_devices = 1;
  s.has_ping_sensors = true;
  s.event_store_state = 1;
  s.watch_since = kNow - 7200;
  s.unobserved_24h = 0;
  s.blind_24h = 0;
  nv_attention_row_t a;
  a.did = 7;
  a.status = "down";
  a.name = "core <sw> 'a'";
  a.site = "HQ";
  a.rtt_ms = 150;
  a.loss_pct = 2.0;
  a.loss_over = true;
  a.alert_since = kNow - 3900;
  s.attention.push_back(a);
  a.did = 8;
  a.status = "warning";
  a.name = "wan";
  a.rtt_ms = 150.4;
  a.rtt_over = true;
  a.rtt_stale = true;
  a.rtt_polled_at = kNow - 600;
  a.loss_pct = -1;
  a.loss_over = false;
  a.alert_since = 0;
  a.stale = true;
  a.observed_at = kNow - 600;
  s.attention.push_back(a);
  nv_home_incident_t i;
  i.aid = 1;
  i.raised_at = kNow - 120;
  i.severity = "error";
  i.title = "Ping: no answer";
  i.detail = "core";
  i.active = true;
  s.incidents.push_back(i);
  i.aid = 2;
  i.severity = "critical";
  i.active = false;
  i.title = "Disk <full>";
  i.detail = "";
  s.incidents.push_back(i);
  nv_home_event_t e;
  e.ts = kNow - 30;
  e.type = "SYSLOG";
  e.tag_class = "t-thresh";
  e.device = "fw";
  e.detail = "link \"up\" & <down>";
  s.events.push_back(e);
  s.latency_series = {0.5, -1, 1};
  s.latency_p95 = 42;
  s.latency_rising = true;
  s.loss_series = {0.2, 1};
  s.loss_latest = 0.25;
  s.has_util_series = true;
  s.links = {{"core · ge0", "1 G", 130}, {"core · ge1", "", 90}, {"edge · xe0", "100 M", 89}, {"x", "", 79}};
  s.newest_sample = "25 s ago";
  nv_heat_site_t site;
  site.name = "HQ & Lab";
  site.device_count = 20;
  for (int h = 0; h < 24; ++h) site.cells.push_back(BuildHeatCell(false, h == 3 ? -1 : h * 7.0, site.name, 23 - h, 0));
  nv_heat_device_t dev;
  dev.name = "core";
  dev.cells = site.cells;
  site.devices.push_back(dev);
  s.heat_sites.push_back(site);
  return s;
}

// The state: observing, stopped, network-blind, starting up.
nv_home_snapshot_t InState(nv_home_snapshot_t s, const std::string& state) {
  if (state == "observing") return s;
  s.observing = false;
  s.observe.observing = 0;
  s.observe.since = kNow - 1800;
  if (state == "blind") s.observe.blind = 1;
  if (state == "starting") {
    s.observe.last_beat = 0;
    s.observe.since = 0;
  }
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string AllPanels(const nv_home_snapshot_t& s) {
  std::string out;
  const std::pair<const char*, std::string> panels[] = {
      {"kpis", RenderKpisPanel(s)},         {"hygiene", RenderHygienePanel(s)},
      {"heatmap", RenderHeatmapPanel(s)},   {"attention", RenderAttentionPanel(s, kNow)},
      {"events", RenderEventsPanel(s)},     {"alerts", RenderHomeAlertsPanel(s, kNow)},
      {"links", RenderLinksPanel(s)},       {"health", RenderHealthPanel(s)}};
  for (const auto& p : panels) out += std::string("<!-- ") + p.first + " -->\n" + p.second + "\n";
  return out;
}

class HomePanelsGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(HomePanelsGolden, MatchesTheGoldenFile) {
  SetTz("UTC");
  const std::string state = GetParam();
  for (const char* variant : {"busy", "empty"}) {
    SCOPED_TRACE(variant);
    nv_home_snapshot_t base;
    HomeSnapshotInit(&base);
    if (std::string(variant) == "busy") {
      base = Busy();
    } else {
      base.observe.last_beat = kNow - 20;
      base.observe.observing = 1;
      base.observing = true;
      base.generated_at = kNow;
    }
    const std::string html = AllPanels(InState(base, state));
    const std::string path = nvtest::SourceFile(std::string("tests/pages/golden/home-") + variant + "-" + state + ".html");
    if (getenv("NV_WRITE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << html;
      continue;
    }
    EXPECT_EQ(ReadFile(path), html) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(States, HomePanelsGolden, ::testing::Values("observing", "stopped", "blind", "starting"));

TEST(HomePanels, FrozenKpiTilesCarryTheMarkAndNotes) {
  SetTz("UTC");
  const std::string html = RenderKpisPanel(InState(Busy(), "stopped"));
  for (const char* tile : {"k-up frozen", "k-down frozen", "k-warn frozen", "k-lat frozen", "k-loss frozen"})
    EXPECT_NE(std::string::npos, html.find(tile)) << tile;
  EXPECT_EQ(std::string::npos, html.find("k-alert frozen"));
  EXPECT_NE(std::string::npos, html.find("No new alert can be raised while Norvane is not observing"));
  EXPECT_NE(std::string::npos, html.find("Not re-checked since 13:43 — any of these may have recovered meanwhile"));
}

TEST(HomePanels, DownTileWithoutStartAndHygieneCounts) {
  nv_home_snapshot_t s = Busy();
  s.oldest_down.clear();
  EXPECT_NE(std::string::npos, RenderKpisPanel(s).find("No start time recorded for these outages"));
  s.new_devices = 1;
  EXPECT_NE(std::string::npos, RenderHygienePanel(s).find("<strong class=\"c-info\">1</strong> new device not yet monitored"));
  s.new_devices = 0;
  EXPECT_NE(std::string::npos, RenderHygienePanel(s).find("no new devices waiting to be monitored"));
  s.new_devices = -1;
  EXPECT_NE(std::string::npos, RenderHygienePanel(s).find("no hygiene checks configured for this deployment"));
}

TEST(HomePanels, AttentionCellsCompareTheUnroundedValues) {
  SetTz("UTC");
  const std::string html = RenderAttentionPanel(Busy(), kNow);
  EXPECT_NE(std::string::npos, html.find("<td class=\"num\">150 ms</td>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-breach b-warn\">150 ms</span><span class=\"nv-asof\">as of 14:03</span>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-breach b-crit\">2.0%</span>"));
  EXPECT_NE(std::string::npos, html.find("core &lt;sw&gt; &#39;a&#39;"));
  EXPECT_NE(std::string::npos, html.find("<td class=\"num\">65 m</td>"));
}

// Each figure says what it leaves out and is green only for what runs.
TEST(HomePanels, FiguresSayWhatTheyLeaveOutAndWhatDidNotRun) {
  SetTz("UTC");
  struct Case {
    const char* name;
    void (*change)(nv_home_snapshot_t*);
    std::string (*panel)(const nv_home_snapshot_t&);
    const char* has;
    const char* hasNot;
  };
  const Case cases[] = {
      {"the server's own device is named, not silently left out", [](nv_home_snapshot_t*) {},
       [](const nv_home_snapshot_t& s) { return RenderKpisPanel(s); },
       "+1 built-in device (this server's own) not counted", nullptr},
      {"view all counts what the devices page lists", [](nv_home_snapshot_t*) {},
       [](const nv_home_snapshot_t& s) { return RenderAttentionPanel(s, kNow); }, ">View all 49 devices →</a>",
       " monitored) →"},
      {"a virgin install's server alone", [](nv_home_snapshot_t* s) { s->all_devices = 1; s->problem_count = 0; },
       [](const nv_home_snapshot_t& s) { return RenderAttentionPanel(s, kNow); }, ">View all 1 device →</a>", nullptr},
      {"collectors are not green while not observing", [](nv_home_snapshot_t* s) { s->observing = false; },
       [](const nv_home_snapshot_t& s) { return RenderHealthPanel(s); },
       "<span aria-hidden=\"true\" class=\"nv-dot warn\"></span>Not collecting while Norvane is not observing",
       "nv-dot ok\"></span>OK · 41/44"},
      {"nothing to poll is not OK", [](nv_home_snapshot_t* s) {
         s->with_sensors = 0;
         s->fresh = 0;
       },
       [](const nv_home_snapshot_t& s) { return RenderHealthPanel(s); }, "Nothing to poll · no monitored device has a sensor",
       "OK · 41/44"},
      {"collectors polling", [](nv_home_snapshot_t*) {}, [](const nv_home_snapshot_t& s) { return RenderHealthPanel(s); },
       "nv-dot ok\"></span>OK · 41/44 devices polled within 3 intervals", nullptr},
      {"loss of the newest readings", [](nv_home_snapshot_t* s) {
         s->loss_latest = 0;
         s->loss_devices = 3;
       },
       [](const nv_home_snapshot_t& s) { return RenderKpisPanel(s); }, "avg of the newest reading of 3 pinged devices", nullptr},
      {"loss of the hour when no reading is fresh", [](nv_home_snapshot_t* s) {
         s->loss_latest = 8.3;
         s->loss_devices = 0;
       },
       [](const nv_home_snapshot_t& s) { return RenderKpisPanel(s); }, "avg of pinged devices over the newest measured hour",
       nullptr},
      {"a zero ping is below a millisecond on the tile", [](nv_home_snapshot_t* s) { s->latency_p95 = 0; },
       [](const nv_home_snapshot_t& s) { return RenderKpisPanel(s); },
       "<span class=\"nv-kpi-num n-lat\">&lt; 1</span><span class=\"nv-kpi-unit\">ms</span>", ">0<"},
      {"and in the attention list", [](nv_home_snapshot_t* s) { s->attention[0].rtt_ms = 0; },
       [](const nv_home_snapshot_t& s) { return RenderAttentionPanel(s, kNow); }, "<td class=\"num\">&lt; 1 ms</td>",
       "0 s"},
      {"a new install leads to the first scan", [](nv_home_snapshot_t* s) { s->first_run = true; },
       [](const nv_home_snapshot_t& s) { return RenderFirstRunPanel(s); },
       "<a class=\"nv-btn nv-btn-primary\" href=\"/devices?discover=1\" data-firstrun-scan>Run a discovery scan…</a>",
       nullptr},
      {"and only a new install", [](nv_home_snapshot_t*) {}, [](const nv_home_snapshot_t& s) { return RenderFirstRunPanel(s) + "|"; },
       "|", "discover"},
  };
  for (const Case& c : cases) {
    nv_home_snapshot_t s = Busy();
    c.change(&s);
    const std::string html = c.panel(s);
    EXPECT_NE(std::string::npos, html.find(c.has)) << c.name << "\n" << html;
    if (c.hasNot) {
      EXPECT_EQ(std::string::npos, html.find(c.hasNot)) << c.name << "\n" << html;
    }
  }
}

TEST(HomePanels, LinkColoursAndWidth) {
  const std::string html = RenderLinksPanel(Busy());
  EXPECT_NE(std::string::npos, html.find("nv-link-pct p-red\">130%"));
  EXPECT_NE(std::string::npos, html.find("style=\"width:100%\""));
  EXPECT_NE(std::string::npos, html.find("nv-link-pct p-red\">90%"));
  EXPECT_NE(std::string::npos, html.find("nv-link-pct p-amber\">89%"));
  EXPECT_NE(std::string::npos, html.find("nv-link-pct p-blue\">79%"));
}

TEST(HomePanels, AlertsBadgesAndSeverities) {
  const std::string html = RenderHomeAlertsPanel(Busy(), kNow);
  // The incident stored as error reads ERROR, as on the alerts page, in the critical tone.
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-sev s-crit\">ERROR</span><span class=\"nv-unacked u-crit\">UNACKED</span><span class=\"nv-alert-time\">2 m ago</span>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-sev s-crit\">CRITICAL</span><span class=\"nv-alert-time\">2 m ago</span></div><div class=\"nv-alert-title\">Disk &lt;full&gt;</div></div>"));
}

TEST(HomePanels, HealthObservedSinceARunHistoryOfTwoHours) {
  SetTz("UTC");
  EXPECT_NE(std::string::npos, RenderHealthPanel(Busy()).find("2 h of last 24 h · run history begins 12:13"));
}

TEST(HomePanels, ASnapshotNotReadShowsTheLastKnownDevicesOrDashesNeverZerosOrAllClear) {
  SetTz("UTC");
  // Gathered with the roll-up's last known tally (Busy's counts, as of
  // 12:00), then a failed read; and one with nothing kept.
  nv_home_snapshot_t kept = Busy();
  kept.read.Fail(nullptr);
  kept.last_known_at = 1700049600;
  nv_home_snapshot_t none;
  HomeSnapshotInit(&none);
  none.read.Fail(nullptr);
  const struct {
    const char* name;
    const nv_home_snapshot_t* s;
    std::vector<std::string> has;
  } cases[] = {
      {"kept", &kept, {"Last known state, as of 12:00", "/ 45 monitored", "Not known: the incidents could not be read."}},
      {"none", &none, {"Not known: the devices could not be read.", "Not known: the incidents could not be read."}},
  };
  for (const auto& c : cases) {
    const std::string json = HomePanelsJson(*c.s, kNow);
    EXPECT_EQ(0u, json.find("{\"ok\":false,\"error\":\"db_not_connected\",\"message\":\"the product database is not "
                            "connected\""))
        << c.name << ": " << json;
    EXPECT_EQ(c.s == &kept, json.find("\"as_of\":1700049600,") != std::string::npos) << c.name;
    const std::string kpis = RenderKpisPanel(*c.s);
    for (const std::string& text : c.has) EXPECT_NE(std::string::npos, kpis.find(text)) << c.name << ": " << kpis;
    EXPECT_NE(std::string::npos, HomeDbStateHtml(*c.s).find("The product database is not connected.")) << c.name;
    for (const std::string& panel : {RenderHomeAlertsPanel(*c.s, kNow), RenderAttentionPanel(*c.s, kNow),
                                     RenderHygienePanel(*c.s), RenderHeatmapPanel(*c.s), RenderLinksPanel(*c.s)}) {
      for (const char* word : {"All clear.", "No active alerts.", "no new devices waiting", "No site data"}) {
        EXPECT_EQ(std::string::npos, panel.find(word)) << c.name << ": " << panel;
      }
    }
  }
}

TEST(HomePanels, JsonHasTheBannerAndTheEightKeysInOrder) {
  const nv_home_snapshot_t s = Busy();
  const std::string json = HomePanelsJson(s, kNow);
  // The database banner first (empty: every read succeeded), the first-run
  // card (empty: not a new install), then the eight.
  const char* keys[] = {"dbstate_html", "firstrun_html", "kpis_html", "hygiene_html", "heatmap_html",
                        "attention_html", "events_html", "alerts_html", "links_html", "health_html"};
  const std::string bodies[] = {std::string(),      std::string(),       RenderKpisPanel(s),    RenderHygienePanel(s),
                                RenderHeatmapPanel(s), RenderAttentionPanel(s, kNow), RenderEventsPanel(s),
                                RenderHomeAlertsPanel(s, kNow), RenderLinksPanel(s), RenderHealthPanel(s)};
  std::string expected = "{";
  for (int i = 0; i < 10; ++i) {
    if (i) expected += ",";
    expected += JsonQuote(keys[i]) + ":" + JsonQuote(bodies[i]);
  }
  expected += "}";
  EXPECT_EQ(expected, json);
  EXPECT_EQ(std::string::npos, json.find("\"ok\""));
}

TEST(PageRoutines, PrefixWithLabel) {
  struct Case {
    const char *label, *message, *out;
  };
  for (const Case& c : {Case{"", "msg", "msg"}, Case{"Ping", "Ping", "Ping"}, Case{"Ping", "Ping:x", "Ping:x"},
                        Case{"Ping", "Ping x", "Ping x"}, Case{"Ping", "Pingx", "Ping: Pingx"},
                        Case{"Ping", "Pin", "Ping: Pin"}, Case{"Ping", "down", "Ping: down"}})
    EXPECT_EQ(c.out, PrefixWithLabel(c.label, c.message)) << c.label << "|" << c.message;
}

TEST(PageRoutines, DurationsAndNumbers) {
  struct Elapsed {
    int64_t s;
    const char *elapsed, *hm;
  };
  for (const Elapsed& c : {Elapsed{59, "59 s", "59 s"}, Elapsed{60, "60 s", "60 s"}, Elapsed{90, "2 m", "2 m"},
                           Elapsed{3600, "60 m", "60 m"}, Elapsed{5460, "1 h 31 m", "1 h 31 m"},
                           Elapsed{7200, "2 h", "2 h"}, Elapsed{-5, "0 s", "0 s"}}) {
    EXPECT_EQ(c.elapsed, FormatElapsed(c.s)) << c.s;
    EXPECT_EQ(c.hm, FormatDurationHm(c.s)) << c.s;
  }
  EXPECT_EQ("60 s ago", FormatAgo(kNow - 60, kNow));
  EXPECT_EQ("", FormatAgo(kNow, kNow));
  EXPECT_EQ("", FormatAgo(kNow + 5, kNow));
  EXPECT_EQ("3", FormatNumberCompact(3.0));
  EXPECT_EQ("2.50", FormatNumberCompact(2.5));
  EXPECT_EQ("1000000000000000.00", FormatNumberCompact(1e15));
  EXPECT_EQ("-7", FormatNumberCompact(-7));
  EXPECT_EQ("—", FormatPanelValue(std::nan("")));
  EXPECT_EQ("2.0", FormatPanelValue(2));
  EXPECT_EQ("1e+15", FormatPanelValue(1e15));
  EXPECT_EQ("—", FormatHeatValue(true, INFINITY));
}

TEST(PageRoutines, ObserveStatusLineAndClockTextsPerTimeZone) {
  ObserveState s;
  s.observing = 1;
  s.last_beat = 0;
  s.since = kNow;
  EXPECT_EQ("", ObserveStatusLine(s));
  s.observing = 0;
  EXPECT_EQ("Norvane is starting up — no poll cycle has run yet; this is the last recorded state, not yet re-observed",
            ObserveStatusLine(s));
  s.last_beat = kNow;
  struct Case {
    const char *tz, *clock;
  };
  for (const Case& c : {Case{"UTC", "14:13"}, Case{"Europe/Berlin", "16:13"}}) {
    SetTz(c.tz);
    s.blind = 0;
    EXPECT_EQ(std::string("Not observing since ") + c.clock +
                  " — Norvane is stopped or paused; this is the last known state, not the current one",
              ObserveStatusLine(s));
    s.blind = 1;
    EXPECT_EQ(std::string("Not observing since ") + c.clock +
                  " — Norvane is network-blind (its own link is down); this is the last known state, not the current one",
              ObserveStatusLine(s));
    nv_home_snapshot_t snap;
    HomeSnapshotInit(&snap);
    snap.events.push_back({kNow, "SYSLOG", "t-info", "d", "x"});
    snap.event_store_state = 1;
    EXPECT_NE(std::string::npos, RenderEventsPanel(snap).find(std::string("nv-evt-time\">") + c.clock + ":20<"));
  }
  SetTz("UTC");
}

TEST(PageRoutines, SparklineSegmentsAndGaps) {
  int gaps = -1;
  const std::string svg = RenderSparkline({0.5, -1, 1}, "#e5a000", "g", &gaps);
  EXPECT_EQ(1, gaps);
  EXPECT_NE(std::string::npos, svg.find("<circle cx=\"0\" cy=\"12\" r=\"1.5\" fill=\"#e5a000\"></circle>"));
  EXPECT_NE(std::string::npos,
            svg.find("<rect class=\"nv-spark-gap\" x=\"46.7\" y=\"1\" width=\"46.7\" height=\"22\" fill=\"url(#g)\"></rect>"));
  EXPECT_NE(std::string::npos, svg.find("<circle cx=\"140\" cy=\"2\" r=\"1.5\""));
  EXPECT_EQ(std::string::npos, svg.find("polyline"));
  EXPECT_NE(std::string::npos, RenderSparkline({0.3}, "#000", "g", &gaps).find("<circle cx=\"0\""));
  EXPECT_EQ(0, gaps);
  EXPECT_NE(std::string::npos, RenderSparkline({0, 1}, "#000", "g", &gaps).find("<polyline points=\"0,22 140,2\""));
  EXPECT_EQ("", RenderSparkline({}, "#000", "g", &gaps));
  EXPECT_EQ(0, gaps);
}

TEST(PageRoutines, TheFillerShowsAValueHoldingAPlaceholderAsWritten) {
  std::string page = "<b>{{USER}}</b><ul>{{ALERTS}}</ul>";
  const std::string user = HtmlEscapeFull("{{ALERTS}} {{USER}}");
  TemplateFill(&page, {{"{{USER}}", user}, {"{{ALERTS}}", "<li>a</li>"}});
  EXPECT_EQ("<b>{{ALERTS}} {{USER}}</b><ul><li>a</li></ul>", page);
}

}  // namespace
