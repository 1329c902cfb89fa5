// The sensor page's rail (thresholds and alerting, sensor settings, alert
// history) and the edit-thresholds dialog the title bar's button opens.
#pragma once

#include <cstdint>
#include <string>

class SensorView;

// The rail's three cards: thresholds and alerting, sensor settings, and
// the alert history (threshold breaches and failed collections); now is the
// wall clock.
std::string SensorRailCards(const SensorView& view, int64_t now);

// The edit-thresholds dialog (hidden until its button opens it): the
// sensor's levels, or the chosen instance's, posted to the save API.
std::string SensorThresholdDialog(const SensorView& view, const std::string& escapedHeading);
