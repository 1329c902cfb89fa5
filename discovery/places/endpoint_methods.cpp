// The method names of endpoint evidence: a small scan of the JSON the
// ingest wrote, no general parser. No database here.
#include <algorithm>

#include "discovery/places/discovered_endpoints.h"

namespace {

// Appends the quoted names of one evidence text's "methods" array.
void AddMethodNames(const std::string& text, std::vector<std::string>* names) {
  const size_t key = text.find("\"methods\"");
  if (key == std::string::npos) return;
  const size_t open = text.find('[', key + 9);
  if (open == std::string::npos) return;
  size_t close = text.find(']', open + 1);
  if (close == std::string::npos) close = text.size();
  size_t at = open + 1;
  while (true) {
    const size_t q1 = text.find('"', at);
    if (q1 == std::string::npos || q1 >= close) return;
    const size_t q2 = text.find('"', q1 + 1);
    if (q2 == std::string::npos || q2 >= close) return;
    std::string name = text.substr(q1 + 1, q2 - q1 - 1);
    if (!name.empty() && std::find(names->begin(), names->end(), name) == names->end())
      names->push_back(std::move(name));
    at = q2 + 1;
  }
}

}  // namespace

std::string EndpointMethodsFromIdentifiers(const std::vector<DiscoveredEndpointRow>& rows) {
  std::vector<std::string> names;
  for (const DiscoveredEndpointRow& r : rows) AddMethodNames(r.raw_identifiers, &names);
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}
