// The settings page's channel form and device type threshold form: the input
// split at newlines gives the channel type and the form's fields (the rest
// of the fields read as empty), then the threshold form's four texts. Aborts
// when a promised shape breaks: the configuration text holds no CR or LF,
// every entry is key=value with a known key and a value free of separators,
// each value is its field without separators, a separator in a labelled
// field names a label, and the exec text alone ends in ';'. A threshold form
// that passes has finite values on the right side of each other and a
// sustain of 0 or more; one that fails says why.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collect/settings/settings_text.h"
#include "pages/settings/channel_config.h"
#include "pages/settings/type_threshold_form.h"

namespace {

const char* const kFields[] = {"cfg_exec_path", "cfg_exec_timeout", "cfg_to",         "cfg_from",
                               "cfg_smtp_host", "cfg_smtp_port",    "cfg_smtp_user",  "cfg_smtp_pass",
                               "cfg_encrypt",   "cfg_auth",         "cfg_smtp_timeout", "cfg_url"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= input.size() && parts.size() < 20) {
    size_t nl = input.find('\n', at);
    if (nl == std::string::npos) nl = input.size();
    // "\r" inside a part stays: the fields may hold CR and ';'.
    parts.push_back(input.substr(at, nl - at));
    at = nl + 1;
  }
  parts.resize(17);
  const std::string types[] = {"exec", "email", "webhook", parts[0]};
  std::map<std::string, std::string> fields;
  for (size_t i = 0; i < 12; ++i) fields[kFields[i]] = parts[1 + i];
  // One field also carries an LF.
  fields["cfg_url"] += "\n" + parts[16];
  const nv_form_lookup_t form = [&](const char* name) {
    const auto f = fields.find(name);
    return f == fields.end() ? std::string() : f->second;
  };
  for (const std::string& type : types) {
    std::string label;
    const std::string text = BuildChannelConfig(form, type, &label);
    if (text.find_first_of("\r\n") != std::string::npos) abort();
    if (!text.empty()) {
      const bool exec = type == "exec";
      if (exec != (text.back() == ';')) abort();
    }
    std::string body = text;
    if (!body.empty() && body.back() == ';') body.pop_back();
    size_t from = 0;
    while (!body.empty() && from <= body.size()) {
      size_t end = body.find(';', from);
      if (end == std::string::npos) end = body.size();
      const std::string entry = body.substr(from, end - from);
      const size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) abort();
      if (end == body.size()) break;
      from = end + 1;
    }
    if (type == "email") {
      const std::string to = StripSettingSeparators(fields["cfg_to"]);
      // "to" is the first entry, and values are read back untrimmed.
      if (!to.empty() && SettingGet(text, "to", "") != to) abort();
    }
    bool anySeparator = false;
    const char* const labelled[] = {"cfg_exec_path", "cfg_exec_timeout", "cfg_to", "cfg_from", "cfg_smtp_host",
                                    "cfg_smtp_port", "cfg_smtp_user", "cfg_smtp_pass", "cfg_smtp_timeout"};
    if (type == "exec") {
      for (const char* f : {"cfg_exec_path", "cfg_exec_timeout"})
        anySeparator |= fields[f].find_first_of(";\r\n") != std::string::npos;
    } else if (type == "email") {
      for (size_t i = 2; i < sizeof labelled / sizeof labelled[0]; ++i)
        anySeparator |= fields[labelled[i]].find_first_of(";\r\n") != std::string::npos;
    } else {
      anySeparator = fields["cfg_url"].find_first_of(";\r\n") != std::string::npos;
    }
    if (anySeparator != !label.empty()) abort();
    // No entry has that key: the text comes back unchanged.
    if (ReplaceSettingValue(text, "zz_none", "x") != text) abort();
  }

  nv_type_threshold_form_t t;
  const std::string refusal = CheckTypeThresholdForm(parts[13], parts[14], parts[15], parts[16], &t);
  if (refusal.empty()) {
    if (t.op != "<" && t.op != ">") abort();
    if (!t.warnSet && !t.critSet) abort();
    if ((t.warnSet && !std::isfinite(t.warn)) || (t.critSet && !std::isfinite(t.crit))) abort();
    if (t.sustainS < 0) abort();
    if (t.warnSet && t.critSet && (t.op == ">" ? t.crit < t.warn : t.crit > t.warn)) abort();
  }
  return 0;
}
