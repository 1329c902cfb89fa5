// Fuzz target: an operator's sensor-type draft as the device page receives
// it (method, settings text, names in any bytes) through the length check
// and the category rules. Nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inventory/catalog/sensor_categories.h"
#include "inventory/catalog/sensor_definitions.h"
#include "inventory/devices/device_text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Fields are cut at NUL bytes: method, settings, code, category, sub-category.
  std::string fields[5];
  size_t at = 0;
  for (int i = 0; i < 5 && at <= input.size(); ++i) {
    const size_t end = input.find('\0', at);
    fields[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() + 1 : end + 1;
  }
  SensorDefinitionDraft d;
  d.method = fields[0];
  d.settings = fields[1];
  d.code = fields[2];
  d.name = input;
  d.category = fields[3];
  d.subcategory = fields[4];
  d.thresholds.push_back({fields[3], fields[4], fields[2], fields[1], 0, 0});
  std::string label, category, subcategory;
  unsigned limit = 0;
  CheckSensorDefinitionLengths(d, &label, &limit);
  Utf16Length(input);
  ResolveSensorCategory(d, &category, &subcategory);
  DeriveSensorCategory(d.method, d.settings, &category, &subcategory);
  for (const char* method : {"tcp", "http", "events", "push", "vmware", "ipmi"})
    DeriveSensorCategory(method, input, &category, &subcategory);
  return 0;
}
