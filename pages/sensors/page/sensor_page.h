// The sensor detail page: one HTML document over a SensorView the caller
// has loaded (LoadSensorView) and prepared (PickPlotSeries,
// PrepareReadingsTable). Reads only; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SensorView;
struct PlotSeries;
struct ReadingBucket;
struct ReadingRow;
struct ReadingsPage;

// What the readings card shows: the plotted series and the table built
// from it. Any pointer may be null: then the card says there is nothing.
struct SensorPageReadings {
  const PlotSeries* plot = nullptr;
  const std::vector<ReadingBucket>* buckets = nullptr;
  const std::vector<ReadingRow>* rows = nullptr;
  const ReadingsPage* page = nullptr;
};

// Appends the page to output (nothing without one). userName is shown
// escaped; tabsSuffix is the escaped "&amp;tabs=..." text or empty;
// tabsBar the ready tab strip HTML. now is the wall clock.
void SensorPage(const std::string& userName, const SensorView& view, const std::string& tabsSuffix,
                std::string* output, const std::string& tabsBar, int64_t now,
                const SensorPageReadings& readings = SensorPageReadings{});

// The title bar's chip: the badge word of the sensor's status ("CRITICAL",
// "ERROR", "WARNING", "OK"), "ERROR" for a failing sensor even without a
// value, "NO DATA" for a stale one or one with no reading in the window;
// and its colour.
std::string PageStatusWord(const SensorView& view, int64_t now);
const char* PageStatusColour(const std::string& word);

// The four stats under the chart; coverageNote follows the first value.
std::string SensorStatStrip(const SensorView& view, const std::string& coverageNote);

// The five range links of the history card.
std::string SensorRangeLinks(const SensorView& view, const std::string& tabsSuffix);

// The history chart: an SVG of the plotted series over [from, to] with the
// levels as lines, and the vertical scale it chose.
struct ChartScale {
  double bottom = 0, top = 1, step = 1;
};
ChartScale SensorChartScale(double low, double high, const SensorView& view);
struct ChartGaps;
// gaps: the page's analysis of the view's no-data stretches (its failure
// marks are counted in).
// tabsSuffix goes on the plot's zoom and reading links; headline is the
// colour of the heavier line.
std::string SensorHistorySvg(const SensorView& view, const PlotSeries* plot, int64_t from, int64_t to,
                             ChartGaps* gaps, const std::string& tabsSuffix = std::string(),
                             const std::string& headline = "#2e6ea6");
// The rail's three cards: thresholds and alerting, sensor settings, and
// the alert history (threshold breaches and failed collections); now is the wall clock.
std::string SensorRailCards(const SensorView& view, int64_t now);
// The time axis of [from, to]: its step, the label pattern of that step,
// and the ticks (local midnights for steps of a day or more).
int64_t SensorTimeStep(int64_t from, int64_t to);
const char* SensorTimeLabelPattern(int64_t step);
std::vector<int64_t> SensorTimeTicks(int64_t from, int64_t to);
// The pan, zoom and Reset controls of the history card's header.
std::string SensorPanZoomGroup(const SensorView& view, const std::string& tabsSuffix);
// The instances drawn as their own lines: all of up to 12, else only the
// selected one (or none).
std::vector<size_t> DrawnInstances(const SensorView& view);
// Closes one run of an instance line into group: a polyline of two or more
// points, a short line for one, nothing for none; count and points emptied.
void FlushInstanceLine(int* count, double lastY, const char* colour, bool dashed, std::string* group,
                       std::string* points, double lastX);
// The legend of the instance lines with its toggle, only and Show all
// buttons (and a selector with 13 or more instances) and its script.
std::string InstanceLegendHtml(const SensorView& view, const std::vector<size_t>& drawn, const std::string& headline,
                               const std::string& tabsSuffix, int64_t from, int64_t to);

// The edit-thresholds dialog (hidden until its button opens it): the
// sensor's levels, or the chosen instance's, posted to the save API.
std::string SensorThresholdDialog(const SensorView& view, const std::string& escapedHeading);

// "dpid=N&amp;did=M" and, with an instance chosen, "&amp;inst=...".
std::string SensorLinkBase(const SensorView& view, bool withInstance);
