// The device page's HTML: RenderDevicePage writes the whole document for one
// device (or the "Device not found" page) from the records the route loaded,
// in one pass; it reads no database and changes nothing.
#pragma once

#include <string>

struct DevicePageModel;
struct DevicePageViewer;

// Appends the document to out; 0 (nothing written when out is null).
int RenderDevicePage(const DevicePageModel& model, const DevicePageViewer& viewer, std::string* out);
