// The sensor page's history chart: the value scale over the bounds the view
// needs, the time axis, and the SVG of the plotted series with its levels,
// instance lines and gaps, with the legends under it. Reads a filled
// SensorView and the page's gap analysis; keeps nothing between calls.
// Not here: the card around it (sensor_page.h), the gap shapes themselves
// (sensors/view/gap_spans.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SensorView;
struct ChartGaps;
struct PlotSeries;

// The values the chart must show: the readings' range and the instances',
// from 0 when all are above it, up to the highest level set (levels never
// lower the bottom).
struct ChartBounds {
  double low = 0, high = 1;
};
ChartBounds SensorChartBounds(const SensorView& view);

// The vertical scale over [low, high] in the unit: bottom low, top a little
// above high (6 %), and a step of 1, 2 or 5 times a power of ten near a
// quarter of the span; an empty range is one unit high. A yes/no unit runs
// from no to yes in one step, so each label names one value.
struct ChartScale {
  double bottom = 0, top = 1, step = 1;
};
ChartScale SensorChartScale(double low, double high, const std::string& unit);

// The history chart: an SVG of the plotted series over [from, to] with the
// levels as lines, its axes, the plot's data attributes for the page script
// and the legends. gaps: the page's analysis of the view's no-data stretches
// (its failure marks are counted in). tabsSuffix goes on the plot's zoom and
// reading links; headline is the colour of the heavier line.
std::string SensorHistorySvg(const SensorView& view, const PlotSeries* plot, int64_t from, int64_t to,
                             ChartGaps* gaps, const std::string& tabsSuffix = std::string(),
                             const std::string& headline = "#2e6ea6");

// The time axis of [from, to]: its step, the label pattern of that step,
// and the ticks (local midnights for steps of a day or more).
int64_t SensorTimeStep(int64_t from, int64_t to);
const char* SensorTimeLabelPattern(int64_t step);
std::vector<int64_t> SensorTimeTicks(int64_t from, int64_t to);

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
