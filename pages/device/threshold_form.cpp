// The threshold dialog's form check: the order of the checks decides which
// sentence an operator sees.
#include "pages/device/threshold_form.h"

#include <utility>

#include "inventory/provisioning/threshold_store.h"
#include "pages/frame/number_text.h"

int ValidateThresholdForm(const std::string& dir, const std::string& warnText, const std::string& warnDurText,
                          const std::string& critText, const std::string& critDurText, const std::string& unwText,
                          const std::string& uncText, ThresholdSet* out, std::string* error) {
  if (!error) return -1;
  const std::string op = TrimString(dir) == "lt" ? "<" : ">";
  const std::string warn = TrimString(warnText), crit = TrimString(critText);
  const std::string warnDur = TrimString(warnDurText), critDur = TrimString(critDurText);
  const std::string unw = TrimString(unwText), unc = TrimString(uncText);
  ThresholdSet set;
  set.op = op;
  if (!warn.empty()) {
    if (!ParseDouble(warn, &set.warning.value)) return *error = "Warning value must be a number.", -1;
    set.warning.set = true;
  }
  if (!crit.empty()) {
    if (!ParseDouble(crit, &set.critical.value)) return *error = "Critical value must be a number.", -1;
    set.critical.set = true;
  }
  for (auto [text, level] : {std::pair{&warnDur, &set.warning}, std::pair{&critDur, &set.critical}}) {
    if (text->empty()) continue;
    int64_t s = 0;
    if (!ParseInt64(*text, &s) || s < 0) return *error = "Sustain must be a whole number of seconds, 0 or more.", -1;
    level->sustain_s = s;
  }
  for (auto [text, level] : {std::pair{&unw, &set.unusual_warning}, std::pair{&unc, &set.unusual_critical}}) {
    if (text->empty()) continue;
    double v = 0;
    if (!ParseDouble(*text, &v) || v < 0) return *error = "An unusual value must be a number of sigma, 0 or more.", -1;
    level->set = true;
    level->value = v;
  }
  if (set.warning.set && set.critical.set &&
      (op == ">" ? !(set.critical.value > set.warning.value) : !(set.critical.value < set.warning.value)))
    return *error = "the warning value must be on the safe side of the critical value", -1;
  if (!set.warning.set && !set.critical.set && !set.unusual_warning.set && !set.unusual_critical.set)
    return *error = "set a warning or a critical value (or Reset to type defaults)", -1;
  if (set.unusual_warning.set && set.unusual_critical.set && !(set.unusual_critical.value > set.unusual_warning.value))
    return *error = "the unusual warning must be fewer sigma than the unusual critical", -1;
  if (out) *out = set;
  return 0;
}

