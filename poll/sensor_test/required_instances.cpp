// Counting the instances a collection was asked for but did not deliver.
#include "poll/sensor_test/required_instances.h"

#include <algorithm>
#include <set>

#include "poll/collect/collect_note.h"
#include "poll/collect/nv_reading.h"
#include "poll/collect/settings/flat_json.h"
#include "poll/collect/settings/settings_text.h"

std::vector<std::string> WantedInstances(const std::string& overrideText) {
  std::vector<std::string> wanted;
  const std::string list = JsonFieldGet(overrideText, "instances", "");
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (comma > at) wanted.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return wanted;
}

int32_t MissingRequiredInstances(const std::vector<nv_reading_t>& readings, const CollectNote& note,
                                 const std::string& overrideText, const std::string& settings, std::string* detail) {
  if (detail) detail->clear();
  const std::vector<std::string> list = WantedInstances(overrideText);
  const std::set<std::string> wanted(list.begin(), list.end());
  if (SettingGet(settings, "wmi_require_instances", "") == "1" && wanted.empty()) return 0;
  std::set<std::string> present;
  for (const nv_reading_t& r : readings) {
    if (r.instance.empty() || (!wanted.empty() && !wanted.count(r.instance))) continue;
    present.insert(r.label.empty() ? r.instance : r.label);
  }
  int32_t missing = 0;
  for (size_t i = 0; i < note.missing_instances.size(); ++i) {
    const std::string& key = note.missing_instances[i];
    if (key.empty()) continue;
    const std::string name = note.missing_labels.size() > i ? note.missing_labels[i] : key;
    if (!wanted.empty() && !wanted.count(name)) continue;
    if (present.count(key)) continue;
    if (missing == 0 && detail && note.missing_reasons.size() > i) *detail = note.missing_reasons[i];
    ++missing;
  }
  return missing;
}
