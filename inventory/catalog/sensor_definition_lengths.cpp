// The length rules of an operator's sensor-type draft, counted in UTF-16
// units as the console counts them. Pure; creation is in
// sensor_definitions.cpp.
#include "inventory/catalog/sensor_definitions.h"
#include "inventory/devices/device_text_rules.h"

namespace {

const char kDefaultNamespace[] = "root\\cimv2";

}  // namespace

bool CheckSensorDefinitionLengths(const SensorDefinitionDraft& draft, std::string* label, unsigned* limit) {
  struct check_t {
    const char* label;
    const std::string* text;
    unsigned limit;
  };
  const std::string ns = draft.wmiNamespace.empty() ? std::string(kDefaultNamespace) : draft.wmiNamespace;
  std::vector<check_t> checks = {
      {"sensor code", &draft.code, 128},   {"sensor name", &draft.name, 256},
      {"value type", &draft.valueType, 32}, {"unit", &draft.unit, 64},
      {"OID", &draft.oid, 512},             {"instance label OID", &draft.indexOid, 256},
      {"WMI namespace", &ns, 256},          {"WMI class", &draft.wmiClass, 256},
      {"WMI property", &draft.wmiProperty, 256},
  };
  for (const DraftThreshold& t : draft.thresholds) {
    checks.push_back({"threshold severity", &t.severity, 32});
    checks.push_back({"threshold operator", &t.op, 16});
    checks.push_back({"threshold value", &t.value, 256});
    checks.push_back({"second threshold value", &t.value2, 256});
  }
  for (const check_t& c : checks) {
    if (Utf16Length(*c.text) > c.limit) {
      *label = c.label;
      *limit = c.limit;
      return false;
    }
  }
  return true;
}
