// The device page's availability strip: one 600 x 18 SVG over the page's
// range, green where the device was up, hatched red per outage, hatched grey
// where the service was not observing and before monitoring began.
#pragma once

#include <cstdint>
#include <string>

struct DevicePageModel;

void AvailabilityStrip(const DevicePageModel& model, std::string* out, int64_t from, int64_t to);
