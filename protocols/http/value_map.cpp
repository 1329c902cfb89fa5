// The value map lookup.
#include "protocols/http/value_map.h"

#include <strings.h>

#include <cstdlib>

bool LookupValueMap(const std::string& map, const std::string& text, double* out) {
  if (map.empty() || !out) return false;
  bool haveDefault = false;
  double def = 0;
  size_t start = 0;
  while (start <= map.size()) {
    size_t end = map.find(',', start);
    if (end == std::string::npos) end = map.size();
    std::string entry = map.substr(start, end - start);
    start = end + 1;
    size_t colon = entry.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = entry.substr(0, colon);
    double v = std::atof(entry.c_str() + colon + 1);
    if (name == "*") {
      haveDefault = true;
      def = v;
      continue;
    }
    if (name.size() == text.size() && strcasecmp(name.c_str(), text.c_str()) == 0) {
      *out = v;
      return true;
    }
  }
  if (haveDefault) *out = def;
  return haveDefault;
}
