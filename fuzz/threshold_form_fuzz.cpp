// The threshold dialog's seven form texts (split at newlines) through the
// form check, and the instance pair "warn,crit" through its reader; aborts
// when a promised shape breaks: a valid set has an operator of "<" or ">",
// finite levels, sustains of 0 or more, unusual levels of 0 or more, and its
// fixed levels on the safe side of each other.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect/settings/threshold_keys.h"
#include "inventory/provisioning/threshold_store.h"
#include "pages/device/threshold_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t at = 0;
  while (parts.size() < 6) {
    const size_t nl = input.find('\n', at);
    if (nl == std::string::npos) break;
    parts.push_back(input.substr(at, nl - at));
    at = nl + 1;
  }
  parts.push_back(input.substr(std::min(at, input.size())));
  parts.resize(7);
  ThresholdSet set;
  std::string error;
  if (ValidateThresholdForm(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], &set, &error) == 0) {
    if (!error.empty() || (set.op != "<" && set.op != ">")) abort();
    for (const ThresholdSetLevel* l : {&set.warning, &set.critical, &set.unusual_warning, &set.unusual_critical})
      if (l->set && (!std::isfinite(l->value) || l->sustain_s < 0)) abort();
    if (set.unusual_warning.set && set.unusual_warning.value < 0) abort();
    if (set.warning.set && set.critical.set &&
        (set.op == ">" ? !(set.critical.value > set.warning.value) : !(set.critical.value < set.warning.value)))
      abort();
    if (!set.warning.set && !set.critical.set && !set.unusual_warning.set && !set.unusual_critical.set) abort();
  } else if (error.empty()) {
    abort();
  }
  bool hasWarn = false, hasCrit = false;
  double warn = 0, crit = 0;
  if (ParseThresholdPair(parts[1] + "," + parts[3], &hasWarn, &warn, &hasCrit, &crit)) {
    if ((hasWarn && !std::isfinite(warn)) || (hasCrit && !std::isfinite(crit))) abort();
  }
  return 0;
}
