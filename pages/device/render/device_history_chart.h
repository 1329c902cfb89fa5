// The device page's per-sensor history chart: one 600 x 90 SVG with the
// readings over the page's range and every gap drawn with its reason (no
// response, a collection longer than the interval, a wait behind a slower
// sensor of the same method, the service itself not observing); and the
// small texts around the charts: axis labels, range words and the note on
// since when the device is down. Pure functions of the page's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DevicePageModel;
struct DevicePageSensor;

// Bits the chart ORs into its flag words.
constexpr int32_t kChartNotObserving = 1;  // first word
constexpr int32_t kChartWaited = 2;        // first word
constexpr int32_t kChartNoResponse = 1;    // second word
constexpr int32_t kChartOverrun = 2;       // second word

// Appends the chart's SVG to out, its numbers in the C locale.
// notObservingSince > 0: the service has not polled since then. description
// begins the chart's aria-label.
void DeviceHistoryChart(const DevicePageSensor& sensor, int64_t from, int64_t to, int64_t now,
                        int64_t notObservingSince, int32_t tick, const std::string& description, std::string* out,
                        int32_t* neutralFlags, int32_t* redFlags);
// The five x-axis labels of [from, to] in local time with the C locale's
// names: "%H:%M" for "24h", "%a" for "7d", "%d %b" otherwise.
void ChartAxisLabels(const std::string& rangeKey, std::vector<std::string>* out, int64_t from, int64_t to);
// "7 days", "30 days", else "24 hours".
std::string RangeWords(const std::string& rangeKey);
// The begin of the device's current outage, 0 when none is known.
int64_t OutageSince(const DevicePageModel& model);
// "since 14:05:00", "since 07 Mar 14:05 (began before this range)" or "for
// at least 2 h 05 m (...)"; empty without a begin time.
std::string OutageSinceNote(const DevicePageModel& model, int64_t from, int64_t now);
