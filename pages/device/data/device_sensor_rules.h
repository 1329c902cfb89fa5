// The device page's rules about one sensor: its label, the state word it
// shows, what it measures in one line, whether its chart draws a line per
// instance and the range of its values, and whether another polling place
// still gets answers from a device. Pure functions of the page's records.
#pragma once

#include <cstdint>
#include <string>

struct DevicePageModel;
struct DevicePageSensor;

namespace devicepage {

// "this server" for 0 and 1; else the probe list's label when it was read,
// else "probe <id>".
std::string VantagePlaceLabel(const DevicePageModel& model, int64_t pbid);
// The name (the code when it has none); a copy adds " from " and its place.
std::string DevicePageSensorLabel(const DevicePageModel& model, const DevicePageSensor& sensor);
// A copy polled from another place (not an availability source itself)
// answered "ok" or "warning" within three intervals.
bool AnotherPlaceAnswers(const DevicePageModel& model, int64_t now);
// "ok", "warning", "critical", "error" (also for a failing sensor without
// a sample in the range) or "no data" (stale past three intervals, or no
// sample in the page's range).
const char* SensorFreshState(const DevicePageSensor& sensor, int64_t now);
// One line on what the code measures; the unit's label for an unknown code.
std::string SensorMeaningText(const std::string& code, const std::string& unit);
// 2 to 4 instances, each with its values: the chart draws one line each.
bool ShowsInstanceLines(const DevicePageSensor& sensor);
// The lowest and highest drawn value (NaN skipped); false, outputs
// untouched, when there is none.
bool SensorValueRange(const DevicePageSensor& sensor, double* lowest, double* highest);

}  // namespace devicepage
