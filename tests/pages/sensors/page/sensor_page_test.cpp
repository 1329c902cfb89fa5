// The sensor page's pieces over small hand-made views: the status word and
// colour, the stat strip, the range links, the chart's scale and line, the
// dialog's fields, and the escaping of every text that reaches the page.
#include "pages/sensors/page/sensor_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"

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

TEST(SensorPageStatus, WordAndColourFollowStalenessThenTheLastStatus) {
  const struct {
    int64_t polled;
    const char* status;
    bool readings;
    const char* word;
    const char* colour;
  } cases[] = {
      {kNow - 30, "ok", true, "OK", "#008817"},
      {kNow - 30, "warning", true, "WARN", "#e5a000"},
      {kNow - 30, "error", true, "CRIT", "#b50909"},
      {kNow - 30, "critical", true, "CRIT", "#b50909"},
      {kNow - 181, "critical", true, "NO DATA", "#8d9297"},  // more than three intervals old
      {kNow - 180, "critical", true, "CRIT", "#b50909"},
      {kNow - 30, "ok", false, "NO DATA", "#8d9297"},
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
            "<b>Maximum</b><i class=\"red\">20 %</i></span><span class=\"sd-stat\"><b>Alerts raised</b><i>0</i></span>"
            "<span class=\"sd-stat\"><b>Thresholds</b><i>— <small>/</small> —</i></span></div>",
            SensorStatStrip(v, ""));
  v.op = "<";
  v.warning = {true, 5, 0};
  v.alerts_in_window = 3;
  EXPECT_EQ("<div class=\"sd-stats\"><span class=\"sd-stat\"><b>Current</b><i>20 %<em>n</em></i></span><span "
            "class=\"sd-stat\"><b>Minimum</b><i class=\"red\">10 %</i></span><span class=\"sd-stat\"><b>Alerts "
            "raised</b><i>3</i></span><span class=\"sd-stat\"><b>Thresholds</b><i>5 % <small>/</small> —</i></span>"
            "</div>",
            SensorStatStrip(v, "<em>n</em>"));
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
  const ChartScale s = SensorChartScale(0, 0, v);
  EXPECT_DOUBLE_EQ(0, s.bottom);
  EXPECT_DOUBLE_EQ(159, s.top);
  EXPECT_DOUBLE_EQ(50, s.step);
  PlotSeries plot;
  plot.times = &v.times;
  plot.values = &v.values;
  ChartGaps gaps;
  AnalyzeChartGaps(v, &gaps);
  const std::string svg = SensorHistorySvg(v, &plot, kNow - 86400, kNow, &gaps);
  EXPECT_NE(std::string::npos, svg.find("<span style=\"top:5.66%\">150 %</span>")) << svg;
  EXPECT_EQ(std::string::npos, svg.find(">200 %<"));
  EXPECT_NE(std::string::npos, svg.find("data-scale=\"0:159\""));
  EXPECT_NE(std::string::npos, svg.find("<polyline points=\""));
}

TEST(SensorPageChart, ALonePointIsAShortLine) {
  SensorView v;
  Fill(&v);
  v.times = {kNow - 600};
  v.values = {50};
  PlotSeries plot;
  plot.times = &v.times;
  plot.values = &v.values;
  ChartGaps gaps;
  AnalyzeChartGaps(v, &gaps);
  const std::string svg = SensorHistorySvg(v, &plot, kNow - 86400, kNow, &gaps);
  EXPECT_NE(std::string::npos, svg.find("data-sd-lone")) << svg;
  EXPECT_EQ(std::string::npos, svg.find("<polyline"));
}

TEST(SensorPageDialog, ShowsTheLevelsAndLeavesOutUnusualFieldsWhereTheyDoNotApply) {
  SensorView v;
  Fill(&v);
  v.op = "<";
  v.warning = {true, 0.1, 120};
  const std::string d = SensorThresholdDialog(v, "CPU &lt;load&gt;");
  EXPECT_NE(std::string::npos, d.find("<option value=\"lt\" selected>below</option>"));
  EXPECT_NE(std::string::npos, d.find("name=\"warn\" inputmode=\"decimal\" value=\"0.1\""));
  EXPECT_NE(std::string::npos, d.find("name=\"warn_dur\" inputmode=\"numeric\" value=\"120\""));
  EXPECT_NE(std::string::npos, d.find("data-sd-unusual"));
  EXPECT_NE(std::string::npos, d.find("Edit thresholds: CPU &lt;load&gt;</h2>"));
  v.value_type = "bool";
  EXPECT_EQ(std::string::npos, SensorThresholdDialog(v, "x").find("data-sd-unusual"));
  v.value_type = "float";
  v.instances = {"a\"<b>", "c"};
  v.selected_instance = "a\"<b>";
  v.selected_index = 0;
  v.instance_warning = {ThresholdLevel{true, 7, 0}, ThresholdLevel{}};
  v.instance_critical = {ThresholdLevel{}, ThresholdLevel{}};
  const std::string i = SensorThresholdDialog(v, "x");
  EXPECT_NE(std::string::npos, i.find("name=\"inst\" value=\"a&quot;&lt;b&gt;\""));
  EXPECT_EQ(std::string::npos, i.find("data-sd-unusual"));
  EXPECT_EQ(std::string::npos, i.find("warn_dur"));
  EXPECT_NE(std::string::npos, i.find("name=\"warn\" inputmode=\"decimal\" value=\"7\""));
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
