// The JSON of the sensor page's vantage dialog: every text but the fixed
// words escaped for a page.
#include <string>

#include "poll/reach/vantage_view.h"
#include "probes/central/vantages/sensor_places.h"

namespace {

void AppendText(std::string* json, const char* key, const std::string& value) {
  *json += ",\"";
  *json += key;
  *json += "\":\"";
  *json += JsonEscapeHtmlSafe(value);
  *json += '"';
}

void AppendWord(std::string* json, const char* key, const std::string& value) {
  *json += ",\"";
  *json += key;
  *json += "\":\"";
  *json += value;
  *json += '"';
}

}  // namespace

std::string SensorVantageJson(const SensorPlaces& places, const std::vector<PlaceOption>& options,
                              const std::string& refused) {
  std::string json = "{\"ok\":true,\"dpid\":" + std::to_string(places.dpid) + ",\"did\":" + std::to_string(places.did);
  AppendText(&json, "code", places.code);
  AppendText(&json, "method", places.method);
  json += ",\"cap\":" + std::to_string(kSensorPlaceCap) + ",\"used\":" + std::to_string(places.places.size()) +
          ",\"places\":[";
  for (size_t i = 0; i < places.places.size(); ++i) {
    const SensorPlace& p = places.places[i];
    if (i) json += ',';
    json += "{\"dpid\":" + std::to_string(p.dpid) + ",\"pbid\":" + std::to_string(p.pbid);
    AppendText(&json, "name", p.name);
    json += std::string(",\"primary\":") + (p.primary ? "true" : "false") + "}";
  }
  json += "],\"candidates\":[";
  for (size_t i = 0; i < options.size(); ++i) {
    const PlaceOption& o = options[i];
    if (i) json += ',';
    json += "{\"pbid\":" + std::to_string(o.pbid);
    AppendText(&json, "name", o.name);
    AppendWord(&json, "kind", o.kind);
    json += std::string(",\"offered\":") + (o.offered ? "true" : "false");
    AppendText(&json, "why", o.why);
    AppendText(&json, "reason", o.reason);
    AppendWord(&json, "mark", o.mark);
    AppendText(&json, "verdict", o.verdict);
    AppendText(&json, "line", o.line);
    json += '}';
  }
  json += ']';
  if (!refused.empty()) AppendText(&json, "refused", refused);
  json += '}';
  return json;
}
