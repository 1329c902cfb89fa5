// Fuzz target: the custom-sensor form body from arbitrary bytes through its
// reader as creating and testing a definition use it: the category pair,
// the interval digits, the SNMP and WMI fields and the WMI settings text
// built from its parts. A form that is read must give an interval on the
// 30-second grid and, for WMI, a settings text of known parts whose values
// passed their checks; a refusal is one of the reader's three answers; a
// setting its method requires and the form lacks is refused as such, and a
// setting no poll could use as a bad setting naming its field. A
// generated code, shortened, fits 128 UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inventory/catalog/sensor_definitions.h"
#include "pages/sensors/custom/custom_sensor_form.h"
#include "protocols/wmi/wmi_input_checks.h"
#include "service/buffer/string_buffer.h"
#include "service/text/utf16_units.h"
#include "web/server/web_request.h"

namespace {

std::string Field(CWebRequest* request, const char* name) {
  CStringBuffer buffer;
  if (request->FormVarToBuffer(name, &buffer) != 0 || buffer.Length() <= 0) return std::string();
  return std::string(buffer.CStr(), static_cast<size_t>(buffer.Length()));
}

bool KnownPart(const std::string& part) {
  const size_t eq = part.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = part.substr(0, eq);
  const std::string value = part.substr(eq + 1);
  if (key == "wmi_count") return value == "1";
  if (key == "wmi_key" || key == "wmi_pct_of") return IsSafeWqlText(value, 128);
  if (key == "map") return IsSafeWqlText(value, 256);
  if (key == "scale" || key == "offset") return IsSafeWqlText(value, 64) && IsFiniteNumberText(value);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWebRequest request;
  request.ParseUrlencodedForm(reinterpret_cast<const char*>(data), size);
  SensorDefinitionDraft draft;
  draft.pollInterval = 60;
  std::string error;
  if (ReadCustomSensorFields([&request](const char* name) { return Field(&request, name); }, &draft, &error) == 0) {
    if (draft.pollInterval < 30 || draft.pollInterval > 86400 || draft.pollInterval % 30 != 0) abort();
    if (draft.method == "wmi" && !draft.settings.empty()) {
      // A value holds no ";" (IsSafeWqlText), so the text splits back into its parts.
      size_t at = 0;
      while (true) {
        const size_t semi = draft.settings.find(';', at);
        if (!KnownPart(draft.settings.substr(at, semi == std::string::npos ? std::string::npos : semi - at)))
          abort();
        if (semi == std::string::npos) break;
        at = semi + 1;
      }
    }
    if (draft.method == "snmp" && !draft.settings.empty()) abort();
    const std::string missing = MissingRequiredSettingJson(draft);
    if (!missing.empty() && missing.rfind("{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"", 0) != 0) abort();
    const std::string unusable = UnusableSettingJson(draft);
    if (!unusable.empty() && unusable.rfind("{\"ok\":false,\"error\":\"bad_setting\",\"field\":\"", 0) != 0) abort();
  } else if (error != kBadCategoryJson && error != kBadIntervalJson && error != kBadWmiKeyJson) {
    abort();
  }
  if (Utf16Length(ShortenSensorCode(draft)) > 128) abort();
  int64_t value = 0;
  std::string digits;
  if (ReadPollIntervalText(Field(&request, "poll_interval"), &value, &digits) == 1 && (digits.empty() || value < 0)) abort();
  return 0;
}
