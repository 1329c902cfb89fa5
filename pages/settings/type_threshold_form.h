// The default threshold form of a device type's sensor: the direction, the
// warning and critical values and the sustain, trimmed and checked.
// Not here: the store (inventory/provisioning/type_thresholds.h).
#pragma once

#include <cstdint>
#include <string>

// A type threshold form after its checks.
struct nv_type_threshold_form_t {
  std::string op = ">";
  bool warnSet = false, critSet = false;
  double warn = 0, crit = 0;
  int64_t sustainS = 0;
};

// Checks the threshold form's texts (trimmed here): an empty text is not
// given. Empty on success with *form filled, else the refusal sentence.
std::string CheckTypeThresholdForm(const std::string& dir, const std::string& warn, const std::string& crit,
                                   const std::string& dur, nv_type_threshold_form_t* form);
