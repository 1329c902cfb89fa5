// The body of the "Active sensors" table of the device sensors tab: one row
// per monitored sensor with its category chip, status chip, last value,
// interval, thresholds and action buttons, and the hint, header and empty
// rows around them. The page script reads the data- attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/sensors/tab/sensor_list.h"

struct MonitoredListOptions {
  std::string sort;  // "category" groups by category
  std::string cat;   // "none", a category key, or empty for all
  int32_t places = 0;
};

// now: the Unix time the staleness is judged at.
void MonitoredSensorRowsHtml(const std::vector<DeviceSensorRow>& rows, const std::string& tabsSuffix,
                             std::string* out, const MonitoredListOptions& options, int64_t now);
void CategoryChipHtml(const std::string& category, const std::string& subcategory, int64_t pid, int64_t dpid,
                      const std::string& sensorName, std::string* out, bool readOnly);
// The category when the pair is valid, else empty.
std::string ValidCategoryKey(const std::string& category, const std::string& subcategory);
// 0..5 by the taxonomy, 99 without a valid key.
int32_t CategoryOrderKey(const std::vector<DeviceSensorRow>& rows, size_t index);
// Local time of a Unix time in a strftime format.
std::string LocalTimeText(int64_t when, const char* format);
