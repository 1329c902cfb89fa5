// The sensor detail page: one HTML document over a SensorView the caller
// has loaded (LoadSensorView) and prepared (PickPlotSeries,
// PrepareReadingsTable). Reads only; nothing is kept between calls. The
// chart (sensor_chart.h), the readings card (readings_card.h) and the rail
// (sensor_rail.h) are pieces of their own.
#pragma once

#include <cstdint>
#include <string>

#include "pages/sensors/page/readings_card.h"

class SensorView;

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

// The four stats under the chart; coverageNote follows the first value. The
// extreme is red only when it is beyond a level.
std::string SensorStatStrip(const SensorView& view, const std::string& coverageNote);

// The five range links of the history card.
std::string SensorRangeLinks(const SensorView& view, const std::string& tabsSuffix);
// The pan, zoom and Reset controls of the history card's header.
std::string SensorPanZoomGroup(const SensorView& view, const std::string& tabsSuffix);

// "dpid=N&amp;did=M" and, with an instance chosen, "&amp;inst=...".
std::string SensorLinkBase(const SensorView& view, bool withInstance);
