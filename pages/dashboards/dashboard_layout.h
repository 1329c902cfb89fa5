// A dashboard's layout: the ordered widget records and the compact JSON text
// stored for them. The reader tolerates and normalises bad values and refuses
// only a text that yields no widget; the writer gives the stored form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nv_dash_widget_t {
  std::string type;
  std::string w = "m";
  std::string slot = "left";
  std::string code;
  std::string title;
  std::string text;
  // The sensor a stat or chart shows (its device and code are its own); 0:
  // none named, and the widget shows the device's sensor of the code that
  // keeps the code's series, as widgets stored before sensor ids did.
  int64_t dpid = 0;
  int64_t did = 0;
  int64_t gid = 0;
  int32_t hours = 24;
  int32_t limit = 5;
};

// At most this many widgets are read from one layout text.
constexpr int kDashboardWidgetMax = 256;

// Empties widgets, then reads the layout. True with at least one widget;
// false with *error set ("layout has no widgets array" or "widgets array is
// empty") otherwise. The text written for an empty list, {"widgets":[]},
// reads as a readable empty layout: true with no widgets.
bool ParseDashboardLayout(const std::string& layout, std::vector<nv_dash_widget_t>* widgets, std::string* error);
std::string WriteDashboardLayout(const std::vector<nv_dash_widget_t>& widgets);

// The string escapes of the layout text (used by the two above).
std::string LayoutJsonUnescape(const std::string& raw);
void LayoutJsonEscape(const std::string& text, std::string* out);
