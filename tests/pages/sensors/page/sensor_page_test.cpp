// The sensor page's pieces over small hand-made views: the status word and
// colour, the stat strip, the range links, the chart's scale and line, the
// dialog's fields, and the escaping of every text that reaches the page.
#include "pages/sensors/page/sensor_chart.h"
#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/page/sensor_rail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "web/access/audit_trail.h"

namespace {

constexpr int64_t kNow = 1800000000;

void Fill(SensorView* v) {
  v->found = true;
  v->dpid = 7;
  v->did = 3;
  v->pname = "CPU <load>";
  v->device_name = "edge & core";
  v->unit = "%";
  v->interval_s = 60;
  v->last_polled_at = kNow - 30;
  v->last_status = "ok";
  v->times = {kNow - 120, kNow - 60};
  v->values = {10, 20};
  v->has_stats = true;
  v->min = 10;
  v->avg = 15;
  v->max = 20;
}

// The chart of the view's own series over [from, to], as the page draws it.
std::string ChartOf(const SensorView& v, int64_t from, int64_t to, const std::string& tabsSuffix = std::string(),
                    const std::string& headline = "#2e6ea6") {
  PlotSeries plot;
  plot.times = &v.times;
  plot.values = &v.values;
  ChartGaps gaps;
  AnalyzeChartGaps(v, &gaps);
  return SensorHistorySvg(v, &plot, from, to, &gaps, tabsSuffix, headline);
}

TEST(SensorPageStatus, WordAndColourFollowStalenessThenTheLastStatus) {
  const struct {
    int64_t polled;
    const char* status;
    bool readings;
    const char* word;
    const char* colour;
  } cases[] = {
      {kNow - 30, "ok", true, "OK", "#008817"},
      {kNow - 30, "warning", true, "WARNING", "#e5a000"},
      {kNow - 30, "error", true, "ERROR", "#b50909"},
      {kNow - 30, "critical", true, "CRITICAL", "#b50909"},
      {kNow - 181, "critical", true, "NO DATA", "#8d9297"},  // more than three intervals old
      {kNow - 180, "critical", true, "CRITICAL", "#b50909"},
      {kNow - 30, "ok", false, "NO DATA", "#8d9297"},
      // failing, so without a value in the window: failing, not "no data"
      {kNow - 30, "error", false, "ERROR", "#b50909"},
      {kNow - 181, "error", false, "NO DATA", "#8d9297"},
  };
  for (const auto& c : cases) {
    SensorView v;
    Fill(&v);
    v.last_polled_at = c.polled;
    v.last_status = c.status;
    if (!c.readings) v.times.clear();
    EXPECT_EQ(c.word, PageStatusWord(v, kNow)) << c.status << " " << c.polled;
    EXPECT_STREQ(c.colour, PageStatusColour(PageStatusWord(v, kNow)));
  }
}

TEST(SensorPageStats, OperatorBelowShowsCurrentAndMinimumOthersAverageAndMaximum) {
  SensorView v;
  Fill(&v);
  EXPECT_EQ("<div class=\"sd-stats\"><span class=\"sd-stat\"><b>Average</b><i>15 %</i></span><span class=\"sd-stat\">"
            "<b>Maximum</b><i>20 %</i></span><span class=\"sd-stat\"><b>Alerts raised</b><i>0</i></span>"
            "<span class=\"sd-stat\"><b>Thresholds</b><i>— <small>/</small> —</i></span></div>",
            SensorStatStrip(v, ""));
  // The extreme is red only beyond a level.
  v.critical = {true, 18, 0};
  EXPECT_NE(std::string::npos, SensorStatStrip(v, "").find("<b>Maximum</b><i class=\"red\">20 %</i>"));
  v.critical = {};
  v.op = "<";
  v.warning = {true, 5, 0};
  v.alerts_in_window = 3;
  EXPECT_EQ("<div class=\"sd-stats\"><span class=\"sd-stat\"><b>Current</b><i>20 %<em>n</em></i></span><span "
            "class=\"sd-stat\"><b>Minimum</b><i>10 %</i></span><span class=\"sd-stat\"><b>Alerts "
            "raised</b><i>3</i></span><span class=\"sd-stat\"><b>Thresholds</b><i>5 % <small>/</small> —</i></span>"
            "</div>",
            SensorStatStrip(v, "<em>n</em>"));
  v.warning = {true, 12, 0};
  EXPECT_NE(std::string::npos, SensorStatStrip(v, "").find("<b>Minimum</b><i class=\"red\">10 %</i>"));
}

TEST(SensorPageStats, DaysLeftShowTheExpiryDate) {
  SensorView v;
  Fill(&v);
  v.op = "<";
  v.unit = "d";
  v.values = {31, 30};
  const std::string strip = SensorStatStrip(v, "");
  EXPECT_NE(std::string::npos,
            strip.find(" <small>expires " + FormatLocalTime("%d %b %Y", kNow - 60 + 30 * 86400) + "</small>"))
      << strip;
}

TEST(SensorPageRanges, ACustomWindowMakesNoneCurrentAndTheInstanceIsEncodedThenEscaped) {
  SensorView v;
  Fill(&v);
  v.range = "7d";
  v.selected_instance = "a b&c";
  const std::string links = SensorRangeLinks(v, "&amp;tabs=5,9");
  EXPECT_NE(std::string::npos, links.find("<a aria-current=\"true\" aria-label=\"Show 7 d of history (showing now)\" "
                                          "href=\"/sensor?dpid=7&amp;did=3&amp;inst=a%20b%26c&amp;range=7d&amp;tabs="
                                          "5,9\">7 d</a>"))
      << links;
  v.custom_window = true;
  EXPECT_EQ(std::string::npos, SensorRangeLinks(v, "").find("aria-current"));
}

TEST(SensorPageChart, ScaleTopIsSixPercentAboveTheHighestLevel) {
  SensorView v;
  Fill(&v);
  v.min = 0;
  v.max = 100;
  v.critical = {true, 150, 0};
  const ChartBounds b = SensorChartBounds(v);
  EXPECT_DOUBLE_EQ(0, b.low);
  EXPECT_DOUBLE_EQ(150, b.high);
  const ChartScale s = SensorChartScale(b.low, b.high, v.unit);
  EXPECT_DOUBLE_EQ(0, s.bottom);
  EXPECT_DOUBLE_EQ(159, s.top);
  EXPECT_DOUBLE_EQ(50, s.step);
  const std::string svg = ChartOf(v, kNow - 86400, kNow);
  EXPECT_NE(std::string::npos, svg.find("<span style=\"top:5.66%\">150 %</span>")) << svg;
  EXPECT_EQ(std::string::npos, svg.find(">200 %<"));
  EXPECT_NE(std::string::npos, svg.find("data-scale=\"0:159\""));
  EXPECT_NE(std::string::npos, svg.find("<polyline points=\""));
}

// The scale is a function of the bounds it is given and the unit.
TEST(SensorPageChart, TheScaleFollowsItsBoundsAndUnit) {
  const struct {
    double low, high;
    const char* unit;
    double bottom, top, step;
  } cases[] = {
      {0, 100, "percent", 0, 106, 50},   {0, 150, "percent", 0, 159, 50}, {-20, 80, "celsius", -20, 84.8, 50},
      {5, 5, "ms", 5, 6.36, 0.5},         {0, 0, "ms", 0, 1.06, 0.5},      {0, 1, "bool", 0, 1, 1},
      {1, 1, "bool", 0, 1, 1},            {0, 0, "bool", 0, 1, 1},         {0, 37, "", 0, 39.22, 10},
  };
  for (const auto& c : cases) {
    const ChartScale s = SensorChartScale(c.low, c.high, c.unit);
    EXPECT_DOUBLE_EQ(c.bottom, s.bottom) << c.low << ".." << c.high << " " << c.unit;
    EXPECT_DOUBLE_EQ(c.top, s.top) << c.low << ".." << c.high << " " << c.unit;
    EXPECT_DOUBLE_EQ(c.step, s.step) << c.low << ".." << c.high << " " << c.unit;
  }
}

// A yes/no sensor's axis names no and yes once each, whatever it read.
TEST(SensorPageChart, AYesNoAxisReadsNoAndYesOnce) {
  for (double reading : {1.0, 0.0}) {
    SensorView v;
    Fill(&v);
    v.unit = "bool";
    v.values.assign(v.values.size(), reading);
    v.min = v.max = v.avg = reading;
    const std::string svg = ChartOf(v, kNow - 86400, kNow);
    const std::string axis = "<div class=\"sd-yax\" aria-hidden=\"true\"><span style=\"top:100.00%\">no</span><span "
                             "style=\"top:0.00%\">yes</span></div>";
    EXPECT_NE(std::string::npos, svg.find(axis)) << svg.substr(0, 600);
    EXPECT_NE(std::string::npos, svg.find("data-scale=\"0:1\""));
  }
}

TEST(SensorPageChart, ALonePointIsAShortLine) {
  SensorView v;
  Fill(&v);
  v.times = {kNow - 600};
  v.values = {50};
  const std::string svg = ChartOf(v, kNow - 86400, kNow);
  EXPECT_NE(std::string::npos, svg.find("data-sd-lone")) << svg;
  EXPECT_EQ(std::string::npos, svg.find("<polyline"));
}

TEST(SensorPageDialog, ShowsTheLevelsAndLeavesOutUnusualFieldsWhereTheyDoNotApply) {
  SensorView v;
  Fill(&v);
  v.op = "<";
  v.value_type = "gauge";
  v.warning = {true, 0.1, 120};
  v.critical = {true, 0.05, 300};
  auto has = [](const std::string& d, const std::string& part) { return d.find(part) != std::string::npos; };
  const std::string d = SensorThresholdDialog(v, "CPU &lt;load&gt;");
  EXPECT_EQ(0u, d.find("<div class=\"sd-dlg-wrap\" data-sd-dlg role=\"dialog\" aria-modal=\"true\" "
                       "aria-labelledby=\"sd-dlg-h\"><div class=\"sd-dlg\"><header><h2 id=\"sd-dlg-h\">Edit thresholds "
                       "— CPU &lt;load&gt;</h2><button type=\"button\" data-sd-close aria-label=\"Close\">&#10005;"))
      << d.substr(0, 300);
  EXPECT_TRUE(has(d, "<option value=\"lt\" selected>value falls below the threshold</option>")) << d;
  EXPECT_TRUE(has(d, "<option value=\"gt\">value rises above the threshold</option>"));
  EXPECT_TRUE(has(d, "<input id=\"sd-warn\" data-sd-warn type=\"number\" step=\"any\" aria-describedby=\"sd-warn-echo\" "
                     "value=\"0.1\"><span>%</span></span><span class=\"thr-echo\" id=\"sd-warn-echo\" "
                     "data-thr-echo=\"warn\" data-thr-unit=\"%\">= 0.1 %</span>"))
      << d;
  // 120 s is none of the five choices: none is selected; 300 s is.
  EXPECT_TRUE(has(d, "<select id=\"sd-warn-dur\" class=\"st-sel\" data-sd-warn-dur><option value=\"0\">one poll</option>"
                     "<option value=\"60\">1 minute</option><option value=\"300\">5 minutes</option><option "
                     "value=\"900\">15 minutes</option><option value=\"3600\">1 hour</option></select>"))
      << d;
  EXPECT_TRUE(has(d, "<select id=\"sd-crit-dur\" class=\"st-sel\" data-sd-crit-dur><option value=\"0\">one poll</option>"
                     "<option value=\"60\">1 minute</option><option value=\"300\" selected>5 minutes</option>"));
  EXPECT_TRUE(has(d, "style=\"background:#b50909\""));
  EXPECT_TRUE(has(d, "data-sd-unusual"));
  EXPECT_TRUE(has(d, "The warning value must be above the critical value.</div>"));
  EXPECT_TRUE(has(d, "<button type=\"button\" class=\"st-btn st-btn-primary\" data-sd-save=\"7\">Save thresholds</button>"
                     "</footer></div></div>"));
  EXPECT_FALSE(has(d, "data-sd-inst")) << "one instance or none: no Applies to";
  EXPECT_FALSE(has(d, "sd-carried-note"));
  v.op = ">";
  EXPECT_TRUE(has(SensorThresholdDialog(v, "x"), "The warning value must be below the critical value."));

  // No unusual values for a boolean, a flow or a text sensor.
  for (const auto& c : {std::pair<const char*, const char*>{"unit", "bool"}, {"method", "flow"}, {"type", "text"}}) {
    SensorView w;
    Fill(&w);
    w.value_type = "gauge";
    if (std::string(c.first) == "unit") w.unit = c.second;
    if (std::string(c.first) == "method") w.method = c.second;
    if (std::string(c.first) == "type") w.value_type = c.second;
    EXPECT_FALSE(has(SensorThresholdDialog(w, "x"), "data-sd-unusual")) << c.second;
  }

  // Rows of other operators are named as also judged.
  v.other_thresholds = {SensorThresholdRow{"critical", "=", 0, 0}};
  const std::string carried = SensorThresholdDialog(v, "x");
  EXPECT_TRUE(has(carried, "<p class=\"st-hint\" id=\"sd-carried-note\" style=\"margin:0\">Also judged, and kept when "
                           "you save: "))
      << carried;
  v.other_thresholds.clear();

  // Several instances: Applies to, each with its levels, its own marked.
  v.instances = {"a\"<b>", "c", "d"};
  v.selected_instance = "c";
  v.selected_index = 1;
  v.instance_warning = {ThresholdLevel{true, 7, 0}, ThresholdLevel{}};
  v.instance_critical = {ThresholdLevel{true, 9, 0}, ThresholdLevel{}};
  v.instance_own_thresholds = {1, 0};
  const std::string i = SensorThresholdDialog(v, "x");
  EXPECT_TRUE(has(i, "<select id=\"sd-inst\" class=\"st-sel\" data-sd-inst aria-describedby=\"sd-inst-note\"><option "
                     "value=\"\" data-w=\"0.1\" data-c=\"0.05\">every instance (this sensor's thresholds)</option>"
                     "<option value=\"a&quot;&lt;b&gt;\" data-w=\"7\" data-c=\"9\">a&quot;&lt;b&gt; only (its own "
                     "thresholds now)</option><option value=\"c\" data-w=\"\" data-c=\"\" selected>c only</option>"
                     "<option value=\"d\" data-w=\"0.1\" data-c=\"0.05\">d only</option></select>"))
      << i;
  EXPECT_TRUE(has(i, "its direction and sustain times stay the sensor's."));
}

TEST(SensorPageDocument, EveryTextIsEscapedAndAMissingSensorEndsEarly) {
  SensorView v;
  Fill(&v);
  v.group_name = "<g>";
  v.last_value = "<script>";
  std::string html;
  SensorPage("<u>", v, "", &html, "", kNow);
  EXPECT_EQ(std::string::npos, html.find("<g>"));
  EXPECT_EQ(std::string::npos, html.find("<u>"));
  EXPECT_EQ(std::string::npos, html.find("<script>\""));
  EXPECT_NE(std::string::npos, html.find("<title>CPU &lt;load&gt; — edge &amp; core — Norvane</title>"));
  EXPECT_NE(std::string::npos, html.find(" › <span>&lt;g&gt;</span>"));
  SensorView missing;
  std::string none;
  SensorPage("u", missing, "&amp;tabs=5,9", &none, "", kNow);
  EXPECT_NE(std::string::npos, none.find("<p>Sensor not found. <a href=\"/devices?tabs=5,9\">Back to Devices</a></p>"));
  EXPECT_EQ(std::string::npos, none.find("sd-title\""));
  SensorPage("u", v, "", nullptr, "", kNow);  // no output: nothing happens
}

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A thousand columns are drawn through the lowest and the highest of each
// run of five (here its first and last, the values rising in each run), so
// a spike between them is drawn too; no dots.
TEST(SensorPageChart, AThousandColumnsAreDrawnThroughEachRunsLowestAndHighestWithoutDots) {
  SensorView v;
  Fill(&v);
  v.times.clear();
  v.values.clear();
  for (int i = 0; i < 1000; ++i) {
    v.times.push_back(kNow - 86400 + 60 + i * 60);
    v.values.push_back(i % 100);
  }
  v.values[502] = 1000;  // a spike inside the run 500..504
  const std::string svg = ChartOf(v, kNow - 86400, kNow);
  EXPECT_EQ(0u, Count(svg, "class=\"sd-dot\""));
  EXPECT_NE(std::string::npos, svg.find("aria-valuemax=\"399\"")) << "columns 0, 4, 5, 9, ... 995, 999";
  // the points list holds the drawn columns with their display texts
  EXPECT_NE(std::string::npos, svg.find("data-pts=\"" + std::to_string(kNow - 86400 + 60) + ":0:0 %;" +
                                        std::to_string(kNow - 86400 + 300) + ":4:4 %;" +
                                        std::to_string(kNow - 86400 + 360) + ":5:5 %;"))
      << svg.substr(0, 600);
  EXPECT_NE(std::string::npos, svg.find(";" + std::to_string(kNow - 86400 + 60 + 500 * 60) + ":0:0 %;" +
                                        std::to_string(kNow - 86400 + 60 + 502 * 60) + ":1000:"))
      << "the spike is drawn";
  v.values[502] = 2;
  // a small series is drawn with a dot per point
  v.times.resize(10);
  v.values.resize(10);
  EXPECT_EQ(10u, Count(ChartOf(v, kNow - 86400, kNow), "class=\"sd-dot\""));
}

TEST(SensorPageChart, ThirteenInstancesDrawTheSelectedOneDashedAndOfferTheRest) {
  SensorView v;
  Fill(&v);
  v.times = {kNow - 180, kNow - 120, kNow - 60};
  v.values = {1, 2, 3};
  for (int i = 0; i < 13; ++i) {
    v.instances.push_back(i == 4 ? "disk a&b" : "i" + std::to_string(i));
    v.instance_values.push_back({1.0 * i, 2.0 * i, 3.0 * i});
  }
  v.selected_index = 9;
  v.selected_instance = "i9";
  const std::string html = ChartOf(v, kNow - 3600, kNow, "&amp;tabs=5,9", "#b50909");
  EXPECT_EQ(1u, Count(html, "<g data-sd-line=")) << "only the selected one of 13";
  EXPECT_NE(std::string::npos, html.find("<g data-sd-line=\"9\"><polyline points=\""));
  EXPECT_NE(std::string::npos, html.find("stroke=\"#eb6834\" stroke-width=\"1.25\" stroke-dasharray=\"4 3\""))
      << "index 9: the palette's second colour, dashed";
  EXPECT_NE(std::string::npos, html.find("<label for=\"sd-isel\">12 more instances; show one</label>"));
  EXPECT_NE(std::string::npos, html.find("<option value=\"i9\" selected>i9</option>"));
  EXPECT_NE(std::string::npos, html.find("<option value=\"disk a&amp;b\">disk a&amp;b</option>"));
  EXPECT_NE(std::string::npos, html.find("<input type=\"hidden\" name=\"tabs\" value=\"5,9\">"));
  EXPECT_NE(std::string::npos, html.find("<input type=\"hidden\" name=\"anchor\" value=\"" + std::to_string(kNow) +
                                         "\">"));
  EXPECT_NE(std::string::npos, html.find("data-sd-inst-toggle=\"9\" data-sd-inst-name=\"i9\"><span class=\"sd-isw "
                                         "sd-isw-dash\""));
  // the heavier headline in the page's status colour, and the plot's links
  EXPECT_NE(std::string::npos, html.find("stroke=\"#b50909\" stroke-width=\"3\" data-sd-headline"));
  EXPECT_NE(std::string::npos, html.find("data-zoom-url=\"/sensor?dpid=7&amp;did=3&amp;inst=i9&amp;range=24h&amp;"
                                         "res=raw&amp;tabs=5,9\""));
  EXPECT_NE(std::string::npos, html.find("data-at-url=\"/sensor?dpid=7&amp;did=3&amp;inst=i9&amp;range=24h&amp;res="
                                         "raw&amp;anchor=" + std::to_string(kNow) + "&amp;tabs=5,9\""));
}

TEST(SensorPageChart, TheHeadlineStartsAtTheReadingBeforeTheWindowAndSummarisesInstances) {
  SensorView v;
  Fill(&v);
  v.interval_s = 60;
  v.times = {kNow - 3600 + 20, kNow - 3600 + 80};
  v.values = {10, 20};
  v.has_before = true;
  v.before_at = kNow - 3600 - 40;
  v.before_value = 5;
  v.instances = {"a:1", "b;2"};
  v.instance_values = {{10, 20}, {1, 2}};
  v.chosen_instance = {0, 1};
  const std::string html = ChartOf(v, kNow - 3600, kNow);
  // x of 40 s before the window: -40 / 3600 * 600
  EXPECT_NE(std::string::npos, html.find("<polyline points=\"-6.7,")) << html;
  EXPECT_NE(std::string::npos, html.find(":10:10 % (a 1);")) << "the ':' in a name becomes a blank";
  EXPECT_NE(std::string::npos, html.find(":20:20 % (b 2)\""));
  EXPECT_EQ(2u, Count(html, "<g data-sd-line="));
  EXPECT_NE(std::string::npos, html.find("data-sd-ilegend data-sd-dpid=\"7\""));
  EXPECT_NE(std::string::npos, html.find("<button type=\"button\" class=\"sd-ionly\" data-sd-inst-all>Show all</button>"));
  EXPECT_EQ(std::string::npos, html.find("sd-isel"));
}

TEST(SensorPageChart, PanAndZoomOfferResetOnlyForACustomWindow) {
  SensorView v;
  Fill(&v);
  EXPECT_NE(std::string::npos, SensorPanZoomGroup(v, "").find("<span class=\"dis\" aria-disabled=\"true\">Reset</span>"));
  v.custom_window = true;
  v.range = "7d";
  v.res = "1h";
  EXPECT_NE(std::string::npos, SensorPanZoomGroup(v, "&amp;tabs=3")
                                   .find("<a href=\"/sensor?dpid=7&amp;did=3&amp;range=7d&amp;res=1h&amp;tabs=3\">Reset</a>"));
}

}  // namespace

namespace {

TEST(SensorPageRail, ThresholdsCardSaysWhatTheSensorIsJudgedAgainstAndWhomItTells) {
  SensorView v;
  Fill(&v);
  v.op = "<";
  v.warning = {true, 10, 300};
  v.channels = {"ops <mail>", "pager"};
  v.alerts = {{kNow - 23 * 3600, 0, "warning", ""}, {kNow - 25 * 3600, kNow - 25 * 3600 + 90, "critical", "hot & loud"}};
  std::string rail = SensorRailCards(v, kNow);
  EXPECT_NE(std::string::npos, rail.find("<div class=\"rp-kv\"><span>Warning</span><b>below 10 % for 5 m</b></div>"))
      << rail;
  EXPECT_NE(std::string::npos, rail.find("<span>Notify</span><b>ops &lt;mail&gt; \xC2\xB7 pager</b>"));
  {
    v.warning = {true, 10, 0};
    const std::string r = SensorRailCards(v, kNow);
    EXPECT_NE(std::string::npos, r.find("<span>Warning</span><b>below 10 %, at once</b>")) << r;
    EXPECT_EQ(std::string::npos, r.find("for immediately"));
    v.warning = {true, 10, 300};
  }
  EXPECT_NE(std::string::npos, rail.find("<span>Source</span><b>type default</b>"));
  EXPECT_NE(std::string::npos, rail.find("<span>Fired today</span><b>" + FormatLocalTime("%H:%M", kNow - 23 * 3600) +
                                         " WARNING</b>"))
      << "only the alert of the last 24 hours";
  EXPECT_NE(std::string::npos, rail.find("threshold crossed \xE2\x80\x94 still open"));
  EXPECT_NE(std::string::npos, rail.find("hot &amp; loud \xE2\x80\x94 cleared after " + SustainText(90)));
  EXPECT_EQ(std::string::npos, rail.find("record-only"));
  // without any level: the record-only sentence, Source and Notify still
  v.warning = ThresholdLevel{};
  v.channels.clear();
  v.alerts.clear();
  v.created_at = kNow - 10 * 86400;
  rail = SensorRailCards(v, kNow);
  EXPECT_NE(std::string::npos, rail.find("record-only \xE2\x80\x94 no thresholds set, so its values never alert; a "
                                         "collection that fails still raises an alert"));
  EXPECT_NE(std::string::npos, rail.find("<span>Notify</span><b>\xE2\x80\x94 no channels enabled</b>"));
  EXPECT_NE(std::string::npos, rail.find("no alerts raised since " + FormatLocalTime("%d %b %Y", kNow - 10 * 86400) +
                                         ", when this sensor was added to this device"));
}

// A port that refuses: the sensor fails without a value. Its title bar
// says ERROR and why, its alert reads ERROR where it fired today, and the
// history names it a failed collection, not a threshold breach.
TEST(SensorPageRail, AFailingSensorReadsErrorWithItsReasonAndItsAlertIsAFailedCollection) {
  SensorView v;
  Fill(&v);
  v.last_status = "error";
  v.times.clear();
  v.values.clear();
  v.has_stats = false;
  v.alerts = {{kNow - 600, 0, "error", "error: Connection refused by 127.0.0.1 port 22"},
              {kNow - 7200, kNow - 7000, "critical", "CPU above 90 %"}};
  std::string html;
  SensorPage("Ann", v, "", &html, "", kNow);
  EXPECT_NE(std::string::npos, html.find(">ERROR</span><span class=\"sd-last\" data-sd-failing>collection failed: "
                                         "Connection refused by 127.0.0.1 port 22 \xE2\x80\x94 failing since " +
                                         FormatLocalTime("%H:%M", kNow - 600) + "</span>"))
      << html;
  EXPECT_EQ(std::string::npos, html.find("NO DATA</span><span class=\"sd-last"));
  const std::string rail = SensorRailCards(v, kNow);
  EXPECT_NE(std::string::npos, rail.find("<span>Fired today</span><b>" + FormatLocalTime("%H:%M", kNow - 7200) +
                                         " CRITICAL \xC2\xB7 " + FormatLocalTime("%H:%M", kNow - 600) + " ERROR</b>"))
      << rail;
  EXPECT_EQ(std::string::npos, rail.find("Threshold breach history"));
  EXPECT_NE(std::string::npos, rail.find("<h3 class=\"dd-h3\">Alert history</h3>"));
  EXPECT_NE(std::string::npos, rail.find(">ERROR</span><span>collection failed: Connection refused by 127.0.0.1 port "
                                         "22 \xE2\x80\x94 still open</span>"))
      << rail;
  EXPECT_NE(std::string::npos, rail.find(">CRITICAL</span><span>CPU above 90 % \xE2\x80\x94 cleared after"));
}

TEST(SensorPageRail, BreachHistoryListsTheNewestEightAndSettingsTheInterval) {
  SensorView v;
  Fill(&v);
  for (int i = 0; i < 12; ++i) v.alerts.push_back({kNow - (i + 1) * 86400, kNow - (i + 1) * 86400 + 60, "critical", "m"});
  v.method = "snmp";
  v.oid = "1.3.6.1.2.1.25.3.3.1.2";
  v.interval_s = 120;
  v.default_interval_s = 60;
  v.has_history = true;
  v.first_sample_at = kNow - 3 * 86400;
  const std::string rail = SensorRailCards(v, kNow);
  size_t rows = 0;
  for (size_t at = rail.find("class=\"sd-br\""); at != std::string::npos; at = rail.find("class=\"sd-br\"", at + 1)) ++rows;
  EXPECT_EQ(8u, rows);
  EXPECT_NE(std::string::npos, rail.find("<span>Interval</span><b>120 s \xE2\x80\x94 overrides the default 60 s</b>"));
  EXPECT_NE(std::string::npos, rail.find("<b class=\"st-mono\">1.3.6.1.2.1.25.3.3.1.2</b>"));
  EXPECT_NE(std::string::npos, rail.find("stored since " + FormatLocalTime("%d %b %Y", kNow - 3 * 86400) +
                                         " <small>(3 d)</small>"));
}

}  // namespace

namespace {

// The whole page over the view with its readings prepared as the route does.
std::string WholePage(SensorView* v) {
  ReadingsPage page;
  SensorPageOptionsInit(&page);
  PlotSeries plot;
  PickPlotSeries(*v, &plot);
  std::vector<ReadingBucket> buckets;
  std::vector<ReadingRow> rows;
  PrepareReadingsTable(*v, plot, kNow, &buckets, &rows, &page);
  SensorPageReadings r;
  r.plot = &plot;
  r.buckets = &buckets;
  r.rows = &rows;
  r.page = &page;
  std::string out;
  SensorPage("Ann", *v, "", &out, "", kNow, r);
  return out;
}

TEST(SensorPageReadings, AStaleSensorSaysSoOnPageOneOnlyAndTheResolutionsFitTheWindow) {
  SensorView v;
  Fill(&v);
  v.times.clear();
  v.values.clear();
  for (int i = 0; i < 250; ++i) {
    v.times.push_back(kNow - 7200 - (249 - i) * 60);
    v.values.push_back(i);
  }
  v.last_polled_at = kNow - 7200;
  std::string page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("<td class=\"num sd-nsrow\" colspan=\"3\">no sample since " +
                                         FormatLocalTime("%d %b %H:%M:%S", kNow - 7200) + "</td>"))
      << page.substr(page.find("id=\"readings\""), 3000);
  EXPECT_NE(std::string::npos, page.find("aria-label=\"Show readings at 5 min resolution\""));
  EXPECT_EQ(std::string::npos, page.find("at 1 d resolution"));
  v.page = 2;
  page = WholePage(&v);
  EXPECT_EQ(std::string::npos, page.find("no sample since"));
  // a week offers raw, 1 h and 1 d
  v.page = 1;
  v.range = "7d";
  v.span_s = 604800;
  page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("aria-label=\"Show readings at 1 d resolution\""));
  EXPECT_EQ(std::string::npos, page.find("at 5 min resolution"));
}

// A sensor whose collection fails now has no reading for a reason: the
// rows say so with its status, in raw and in bucketed views, not "no data".
TEST(SensorPageReadings, AFailingSensorsEmptyRowsSayItFails) {
  SensorView v;
  Fill(&v);
  v.times = {kNow - 7200};
  v.values = {10};
  v.last_status = "error";
  v.last_polled_at = kNow - 30;
  SensorAlertRow failure;
  failure.severity = "error";
  failure.message = "error: Refused: 127.0.0.2 (TCP port 22) refused the connection";
  failure.raised_at = kNow - 7000;
  v.alerts.push_back(failure);
  const std::string why = "no reading \xE2\x80\x94 collection failed: Refused: 127.0.0.2 (TCP port 22) refused the "
                          "connection, failing since " + FormatLocalTime("%d %b %H:%M:%S", kNow - 7000);
  for (const char* res : {"raw", "5m"}) {
    v.res = res;
    const std::string page = WholePage(&v);
    const size_t at = page.find(why);
    ASSERT_NE(std::string::npos, at) << res << "\n" << page.substr(page.find("id=\"readings\""), 3000);
    const std::string row = page.substr(at, page.find("</tr>", at) - at);
    EXPECT_NE(std::string::npos, row.find("<span class=\"sd-tchip crit\">ERROR</span>")) << res << " " << row;
    EXPECT_EQ(std::string::npos, row.find("NO DATA")) << res;
    EXPECT_EQ(std::string::npos, page.find("no sample in this window")) << res;
  }
  // A window that ends before now shows what the readings were, not today's failure.
  v.res = "raw";
  v.anchored = true;
  EXPECT_EQ(std::string::npos, WholePage(&v).find(why));
}

// The title's last value is at its reading's time, the series', not at the
// poll slot the sensor row keeps (which can lie before the service started).
TEST(SensorPageReadings, TheLastValueIsAtItsReadingsTime) {
  SensorView v;
  Fill(&v);
  v.last_value = "20";
  v.last_polled_at = kNow - 240;
  const std::string page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("<span class=\"sd-last\">last value 20 % at " +
                                         FormatLocalTime("%H:%M", kNow - 60) + "</span>"));
}

TEST(SensorPageReadings, InstanceTabsFollowTheInstancesAndTheSelection) {
  SensorView v;
  Fill(&v);
  for (int i = 0; i < 3; ++i) {
    v.instances.push_back(i == 1 ? "c&d" : "i" + std::to_string(i));
    v.instance_values.push_back({1.0, 2.0});
  }
  v.selected_index = 1;
  v.selected_instance = "c&d";
  std::string page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("<a class=\"sd-tab\" role=\"tab\" id=\"sd-tab-h\" href=\"/sensor?dpid=7&amp;"
                                         "did=3&amp;range=24h&amp;res=raw&amp;anchor=" + std::to_string(kNow) +
                                         "#readings\" aria-controls=\"sd-readings-panel\" aria-selected=\"false\" "
                                         "tabindex=\"-1\">Headline</a>"))
      << page.substr(page.find("sd-tabs"), 800);
  EXPECT_NE(std::string::npos, page.find("id=\"sd-tab-1\" href=\"/sensor?dpid=7&amp;did=3&amp;range=24h&amp;res=raw&amp;"
                                         "anchor=" + std::to_string(kNow) + "&amp;inst=c%26d#readings\" "
                                         "aria-controls=\"sd-readings-panel\" aria-selected=\"true\" tabindex=\"0\">"
                                         "c&amp;d</a>"));
  EXPECT_NE(std::string::npos, page.find("<div role=\"tabpanel\" id=\"sd-readings-panel\" aria-labelledby=\"sd-tab-1\">"));
  // 14 instances and none selected: the headline tab alone
  for (int i = 3; i < 14; ++i) {
    v.instances.push_back("i" + std::to_string(i));
    v.instance_values.push_back({1.0, 2.0});
  }
  v.selected_index = -1;
  v.selected_instance.clear();
  page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("aria-selected=\"true\" tabindex=\"0\">Headline</a></div>"));
  EXPECT_EQ(std::string::npos, page.find("id=\"sd-tab-0\""));
}

}  // namespace

namespace {

// TZ set for one test, the previous zone restored after it.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(SensorPageChart, TimeStepsAndLabelsFollowTheWindow) {
  const int64_t to = 1806000000;
  EXPECT_EQ(21600, SensorTimeStep(to - 25 * 3600, to));
  EXPECT_STREQ("%d %b %H:%M", SensorTimeLabelPattern(21600));
  EXPECT_EQ(43200, SensorTimeStep(to - 3 * 86400, to));
  EXPECT_STREQ("%d %b %H:%M", SensorTimeLabelPattern(43200));
  EXPECT_EQ(1209600, SensorTimeStep(to - 90 * 86400, to));
  EXPECT_STREQ("%d %b", SensorTimeLabelPattern(1209600));
  EXPECT_STREQ("%b %Y", SensorTimeLabelPattern(2592000));
  // short steps: multiples of the step from the first one at or after from
  const std::vector<int64_t> ticks = SensorTimeTicks(to - 25 * 3600, to);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(0, ticks[0] % 21600);
  EXPECT_GE(ticks[0], to - 25 * 3600);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(21600, ticks[i] - ticks[i - 1]);
}

TEST(SensorPageChart, NinetyDayTicksStayOnLocalMidnightsAcrossAClockChange) {
  LocalZone zone("Europe/Berlin");
  // 1 Feb 2027 to 2 May 2027: summer time begins on 28 Mar 2027
  const int64_t from = 1801436400, to = from + 90 * 86400;
  const std::vector<int64_t> ticks = SensorTimeTicks(from, to);
  ASSERT_GE(ticks.size(), 5u);
  int lengths[2] = {0, 0};
  for (size_t i = 0; i < ticks.size(); ++i) {
    const time_t t = static_cast<time_t>(ticks[i]);
    struct tm local;
    ASSERT_NE(nullptr, localtime_r(&t, &local));
    EXPECT_EQ(0, local.tm_hour) << ticks[i];
    EXPECT_EQ(0, local.tm_min) << ticks[i];
    EXPECT_GT(ticks[i], from);
    if (i > 0) {
      const int64_t d = ticks[i] - ticks[i - 1];
      EXPECT_TRUE(d == 1209600 || d == 1209600 - 3600) << d;
      ++lengths[d == 1209600 ? 0 : 1];
    }
  }
  EXPECT_EQ(1, lengths[1]) << "one fortnight is an hour short";
  EXPECT_EQ("02 Feb", FormatLocalTime("%d %b", ticks[0]));
}

}  // namespace

namespace {

TEST(SensorPageReadings, TheCountLineGroupsThousandsAndAMissingReadingIsSaid) {
  SensorView v;
  Fill(&v);
  v.times.clear();
  v.values.clear();
  for (int i = 0; i < 12345; ++i) {
    v.times.push_back(kNow - 12345 * 5 + i * 5);
    v.values.push_back(i % 50);
  }
  v.interval_s = 5;
  v.range = "24h";
  v.page = 2;
  std::string page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("<p class=\"st-hint\" id=\"readings-count\" tabindex=\"-1\" "
                                         "style=\"padding:10px 20px 0;margin:0\">Readings 101 to 200 "
                                         "of 12,345 in this range, newest first</p>"))
      << page.substr(page.find("id=\"readings\""), 1500);
  EXPECT_NE(std::string::npos, page.find("if(location.hash!==\"#readings\"){return;}var r=document.getElementById("
                                         "\"readings-count\")"));
  // a reading asked for before the first one
  v.page = 1;
  v.at = kNow - 12345 * 5 - 86400;
  page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("There is no reading at or before " +
                                         FormatLocalTime("%d %b %H:%M:%S", v.at) + " in this range; showing page "))
      << page.substr(page.find("id=\"readings\""), 1500);
  EXPECT_NE(std::string::npos, page.find("getElementById(\"readings-miss\")"));
}

TEST(SensorPageReadings, DayBucketsShowTheirStartAndEnd) {
  SensorView v;
  Fill(&v);
  v.times.clear();
  v.values.clear();
  for (int i = 0; i < 7 * 24; ++i) {
    v.times.push_back(kNow - 7 * 86400 + i * 3600);
    v.values.push_back(i);
  }
  v.interval_s = 3600;
  v.range = "7d";
  v.span_s = 604800;
  v.res = "1d";
  const std::string page = WholePage(&v);
  const size_t row = page.find("<tr id=\"reading-");
  ASSERT_NE(std::string::npos, row) << page.substr(page.find("id=\"readings\""), 1500);
  const int64_t start = atoll(page.c_str() + row + strlen("<tr id=\"reading-"));
  EXPECT_NE(std::string::npos, page.find("<td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M", start) + " \xE2\x80\x93 " +
                                         FormatLocalTime("%d %b %H:%M", start + 86400) + "</td>"));
}

}  // namespace

namespace {

// Readings every 60 s over the last day, but none in a stretch without any
// poll (the service was not observing), none in a stretch where every poll
// was skipped for a slower sensor, and none in the last two hours, in which
// no poll was made either.
void FillWithUnobservedStretches(SensorView* v) {
  Fill(v);
  v->range = "24h";
  v->span_s = 86400;
  v->times.clear();
  v->values.clear();
  v->polled_times.clear();
  v->read_done = true;
  v->read_until = kNow;
  v->tick_s = 30;
  v->from = kNow - 86400;
  v->to = kNow;
  const int64_t start = kNow - 86400 + 60;
  for (int64_t t = start; t <= kNow - 7200; t += 60) {
    const bool notObserved = t >= kNow - 50400 && t < kNow - 43200;  // 2 h without polls
    const bool skipped = t >= kNow - 28800 && t < kNow - 25200;      // 1 h of skipped polls
    if (skipped) {
      v->skip_times.push_back(t);
      v->skip_dpids.push_back(99);
      v->skip_names.push_back("Slow <walk>");
    }
    if (notObserved || skipped) continue;
    v->times.push_back(t);
    v->values.push_back(50);
    v->polled_times.push_back(t);
  }
  v->last_polled_at = kNow - 7200;
}

TEST(SensorPageReadings, EmptyStretchesSayHowLongTheServiceWasNotObservingOrWaited) {
  setenv("TZ", "UTC", 1);
  tzset();
  SensorView v;
  FillWithUnobservedStretches(&v);
  ChartGaps gaps;
  AnalyzeChartGaps(v, &gaps);
  ASSERT_GE(gaps.not_observing_count, 1);
  ASSERT_GE(gaps.waited_count, 1);
  // raw: the row of the stale sensor counts the unobserved part of its two hours
  std::string page = WholePage(&v);
  const size_t card = page.find("id=\"readings\"");
  ASSERT_NE(std::string::npos, card);
  const std::string since = "no sample since " + FormatLocalTime("%d %b %H:%M:%S", kNow - 7200);
  const size_t row = page.find(since, card);
  ASSERT_NE(std::string::npos, row) << page.substr(card, 3000);
  EXPECT_EQ(since + " \xE2\x80\x94 Norvane was not observing for ", page.substr(row, since.size() + 35));
  EXPECT_NE(std::string::npos, page.find(" of that time</td><td class=\"num\"><span class=\"sd-tchip nd\">NO DATA", row));
  // hourly buckets: the empty hours without polls, and those waited for the slower sensor
  v.res = "1h";
  page = WholePage(&v);
  EXPECT_NE(std::string::npos, page.find("empty hours, Norvane was not observing for 2 h of them</td>"))
      << page.substr(page.find("id=\"readings\""), 4000);
  EXPECT_NE(std::string::npos,
            page.find("empty hour, waited for " + HtmlEscapeFull(SlowerSensorText("Slow <walk>")) + " for 60 m of them"))
      << page.substr(page.find("id=\"readings\""), 4000);
  EXPECT_NE(std::string::npos, page.find(" since the last one, Norvane was not observing for "));
  EXPECT_EQ(std::string::npos, page.find("Slow <walk>"));
}

TEST(SensorPageReadings, TheTableHasFiveColumnsAndItsPagerAboveAndBelow) {
  SensorView v;
  Fill(&v);
  v.times.clear();
  v.values.clear();
  for (int i = 0; i < 250; ++i) {
    v.times.push_back(kNow - (249 - i) * 60);
    v.values.push_back(i);
  }
  v.range = "24h";
  v.page = 2;
  const std::string page = WholePage(&v);
  const size_t card = page.find("<section class=\"st-card\" id=\"readings\" aria-label=\"Readings\">");
  ASSERT_NE(std::string::npos, card);
  const std::string base = "/sensor?dpid=7&amp;did=3&amp;range=24h&amp;res=raw&amp;anchor=" + std::to_string(kNow) +
                           "&amp;page=";
  const std::string links = "<a aria-label=\"Show newer readings\" href=\"" + base +
                            "1#readings\">Newer</a><a aria-label=\"Show older readings\" href=\"" + base +
                            "3#readings\">Older</a></span>";
  const size_t above =
      page.find("<span class=\"dd-range\" style=\"margin-left:0\" role=\"group\" aria-label=\"Readings pages\">" + links +
                "</span></div>");
  const size_t table = page.find("<table class=\"st-table\"><thead><tr><th scope=\"col\">Time</th><th scope=\"col\" "
                                 "class=\"num\">Minimum</th>");
  const size_t below = page.find("aria-label=\"Readings pages, below the table\">" + links);
  ASSERT_NE(std::string::npos, above) << page.substr(card, 2000);
  ASSERT_NE(std::string::npos, table);
  ASSERT_NE(std::string::npos, below) << page.substr(table, 40000);
  EXPECT_LT(card, above);
  EXPECT_LT(above, table);
  EXPECT_LT(table, below);
  // row 101 is the 150th reading: its value in the Average column
  const int64_t t = kNow - 100 * 60;
  EXPECT_NE(std::string::npos, page.find("<tr id=\"reading-" + std::to_string(t) + "\"><td class=\"st-mono\">" +
                                         FormatLocalTime("%d %b %H:%M:%S", t) +
                                         "</td><td class=\"num\">\xE2\x80\x94</td><td class=\"num\">149 %</td><td "
                                         "class=\"num\">\xE2\x80\x94</td><td class=\"num\"><span class=\"sd-tchip"));
  // the last page disables Older
  v.page = 3;
  EXPECT_NE(std::string::npos, WholePage(&v).find("<a class=\"dis\" role=\"link\" aria-disabled=\"true\" aria-label=\"Show "
                                                  "older readings (none older)\">Older</a>"));
}

}  // namespace
