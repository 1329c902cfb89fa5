// Fuzz target: any stored dashboard layout text through the layout reader.
// Whatever reads must have normalised widths and zones, at most 256 widgets,
// and writing it, reading that back and writing again must give the same
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pages/dashboards/dashboard_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<nv_dash_widget_t> widgets;
  std::string error;
  if (!ParseDashboardLayout(text, &widgets, &error)) {
    if (error.empty() || !widgets.empty()) abort();
    return 0;
  }
  if (widgets.size() > static_cast<size_t>(kDashboardWidgetMax)) abort();
  for (const nv_dash_widget_t& w : widgets) {
    if (w.w != "s" && w.w != "m" && w.w != "l" && w.w != "xl") abort();
    if (w.slot != "strip" && w.slot != "left" && w.slot != "rail") abort();
  }
  const std::string once = WriteDashboardLayout(widgets);
  std::vector<nv_dash_widget_t> again;
  if (!ParseDashboardLayout(once, &again, &error)) abort();
  if (WriteDashboardLayout(again) != once) abort();
  return 0;
}
