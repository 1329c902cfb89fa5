// The data the devices page hands its script in window.NV_BOOT: the group
// tree with its rules, the device types, the probes and every device (never
// narrowed by the filter or search). Texts through JsonEscapeHtmlSafe.
#pragma once

#include <string>

#include "pages/devices/list/devices_model.h"

std::string DevicesBootstrapJson(const DeviceListModel& model);
