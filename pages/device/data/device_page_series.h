// The device page's per-sensor series from the device's time-series store:
// the headline thinned to about 144 points plus its edges, one line per
// instance, failed, skipped and overrun polls, gaps, the aggregate caption,
// and the newest reading that proves the device answers.
#pragma once

#include <cstdint>

class CTsdbDeviceStore;
struct DevicePageModel;

// Fills every sensor's series fields and the model's series_computed_at,
// lookback_extended and last_response_at; the window is the model's range
// ending at now. A null store leaves everything as it is.
void LoadDevicePageSeries(const CTsdbDeviceStore* store, int64_t now, DevicePageModel* model);
