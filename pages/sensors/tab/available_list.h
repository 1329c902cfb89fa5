// The list of sensors that can still be added to a device, inside the
// Add-sensor dialog: the notes, then collapsible groups by category and
// sub-category, each item with a tick box, "Test" and "+ Add".
#pragma once

#include <string>
#include <vector>

#include "pages/sensors/tab/sensor_catalog.h"

struct DeviceSensorsView;

void AvailableSensorsHtml(const DeviceSensorsView& view, std::string* out);
void AvailableCategoryGroupsHtml(const std::vector<ParameterDefRow>& entries, std::string* out);
void GroupCountHtml(size_t count, std::string* out);
void AvailableSensorItemHtml(const ParameterDefRow& entry, std::string* out);
