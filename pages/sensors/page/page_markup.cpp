// The sensor page's shared markup pieces.
#include "pages/sensors/page/page_markup.h"

#include <cstdio>

#include "alerts/incidents/incident_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "web/access/audit_trail.h"
#include "web/server/web_assets.h"

namespace sensorpage {

std::string Esc(const std::string& text) { return HtmlEscapeFull(text); }

std::string Fmt(const char* format, double value) {
  char buf[64];
  snprintf(buf, sizeof buf, format, value);
  return buf;
}

std::string Asset(const char* name) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!WebAssetGet(name, &data, &size) || !data) return std::string();
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string WindowSuffix(const SensorView& v, int64_t from, int64_t to) {
  if (!v.custom_window) return std::string();
  return "&amp;from=" + Int64ToText(from) + "&amp;to=" + Int64ToText(to);
}

const SensorAlertRow* OpenFailure(const SensorView& v) {
  for (const SensorAlertRow& a : v.alerts)
    if (a.cleared_at <= 0 && IncidentIsCollectionFailure(a.message)) return &a;
  return nullptr;
}

}  // namespace sensorpage
