// Naming the instances: the phrase over names and the aggregate caption.
#include "reports/helpers/instances/instance_captions.h"

#include <algorithm>

std::string InstancesPhrase(const std::vector<std::string>& names) {
  std::vector<std::string> sorted;
  for (const std::string& name : names)
    if (!name.empty()) sorted.push_back(name);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.empty()) return "an instance";
  if (sorted.size() >= 5) return "one of " + std::to_string(sorted.size()) + " instances";
  std::string text = sorted[0];
  for (size_t i = 1; i < sorted.size(); ++i) text += (i + 1 == sorted.size() ? " or " : ", ") + sorted[i];
  return text;
}

std::string InstanceAggregateCaption(const std::vector<std::string>& keys, const std::string& base,
                                     const std::vector<uint8_t>& flags, int mode, size_t chosen) {
  const std::string prefix = base + ":";
  auto isInstance = [&prefix](const std::string& key) {
    return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
  };
  const size_t n = std::min(keys.size(), flags.size());
  size_t count = 0;
  size_t only = 0;
  for (size_t i = 0; i < n; ++i) {
    if (flags[i] && isInstance(keys[i])) {
      if (count == 0) only = i;
      ++count;
    }
  }
  if (count == 0) return std::string();
  if (count == 1) return "instance " + keys[only].substr(prefix.size());
  const char* word = mode == 1 ? "lowest" : mode == 2 ? "highest" : "sum";
  std::string text = std::string(word) + " of " + std::to_string(count) + " instances";
  if (mode != 0 && chosen < keys.size() && isInstance(keys[chosen]))
    text += " (" + keys[chosen].substr(prefix.size()) + " at the newest reading)";
  return text;
}
