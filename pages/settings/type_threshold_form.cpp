// The check of a device type's default threshold form. Pure text, so the
// fuzz target builds from it.
#include "pages/settings/type_threshold_form.h"

#include "pages/frame/number_text.h"

std::string CheckTypeThresholdForm(const std::string& dirText, const std::string& warnText,
                                   const std::string& critText, const std::string& durText,
                                   nv_type_threshold_form_t* form) {
  nv_type_threshold_form_t f;
  const std::string dir = TrimString(dirText);
  const std::string warn = TrimString(warnText);
  const std::string crit = TrimString(critText);
  const std::string dur = TrimString(durText);
  if (dir == "lt") f.op.assign(1, '<');
  if (!warn.empty()) {
    if (!ParseDouble(warn, &f.warn)) return "Warning value must be a number.";
    f.warnSet = true;
  }
  if (!crit.empty()) {
    if (!ParseDouble(crit, &f.crit)) return "Critical value must be a number.";
    f.critSet = true;
  }
  if (!dur.empty()) {
    if (!ParseInt64(dur, &f.sustainS) || f.sustainS < 0) return "Sustain must be a whole number of seconds, 0 or more.";
  }
  if (!f.warnSet && !f.critSet) return "Enter a warning or critical value, or use Reset to default.";
  if (f.warnSet && f.critSet) {
    if (f.op == ">" && f.crit < f.warn) return "For an \"above\" threshold, critical must be at or above warning.";
    if (f.op == "<" && f.crit > f.warn) return "For a \"below\" threshold, critical must be at or below warning.";
  }
  if (form) *form = f;
  return std::string();
}
