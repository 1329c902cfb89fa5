// The small pieces of markup the sensor page's files share: the escape every
// text from the view passes through, numbers for SVG attributes, an inlined
// asset, the custom window's link suffix and the sensor's open failure.
#pragma once

#include <cstdint>
#include <string>

class SensorView;
struct SensorAlertRow;

namespace sensorpage {

// HtmlEscapeFull: every text from the view, in HTML and attributes alike.
std::string Esc(const std::string& text);
// One number by a printf format ("%.1f").
std::string Fmt(const char* format, double value);
// The embedded asset's text, empty when there is none.
std::string Asset(const char* name);
// "&amp;from=...&amp;to=..." for a custom window, else empty.
std::string WindowSuffix(const SensorView& view, int64_t from, int64_t to);
// The open alert of a failed collection, newest first; null when none.
const SensorAlertRow* OpenFailure(const SensorView& view);

}  // namespace sensorpage
