// The length rules of an operator's sensor-type draft, counted in UTF-16
// units as the console counts them. Pure; creation is in
// sensor_definitions.cpp.
#include "inventory/catalog/sensor_definitions.h"

namespace {

const char kDefaultNamespace[] = "root\\cimv2";

}  // namespace

int64_t Utf16UnitCount(const std::string& text) {
  int64_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = need > 0 && i + need <= text.size();
    for (size_t k = 1; whole && k < need; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      ++units;
      ++i;
      continue;
    }
    units += need == 4 ? 2 : 1;
    i += need;
  }
  return units;
}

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
    if (Utf16UnitCount(*c.text) > static_cast<int64_t>(c.limit)) {
      *label = c.label;
      *limit = c.limit;
      return false;
    }
  }
  return true;
}
