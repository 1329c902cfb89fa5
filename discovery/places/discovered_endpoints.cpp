// Reading a device's endpoint rows and the method names of their evidence
// (a small scan of our own JSON, no general parser).
#include "discovery/places/discovered_endpoints.h"

#include <algorithm>

#include "storage/dbu.h"

namespace {

int CollectEndpoint(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  DiscoveredEndpointRow r;
  r.pbid = CDBU::ColumnInt64(row, 0);
  r.discovered_at = CDBU::ColumnInt64(row, 1);
  r.raw_identifiers = CDBU::ColumnText(row, lengths, 2);
  static_cast<std::vector<DiscoveredEndpointRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ClearEndpoints(void* user) { static_cast<std::vector<DiscoveredEndpointRow>*>(user)->clear(); }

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

int ReadDeviceEndpoints(CDBU* db, std::vector<DiscoveredEndpointRow>* rows, int64_t did) {
  if (rows) rows->clear();
  if (!db || !rows) return -1;
  if (did <= 0) return 0;
  const std::string sql =
      "SELECT COALESCE(pbid,0), COALESCE(discovered_at,0), COALESCE(raw_identifiers,'') FROM "
      "nrvn_s_discovered_endpoint WHERE resolved_device_id=" +
      std::to_string(did) + " ORDER BY discovered_at DESC";
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectEndpoint, rows,
                            ClearEndpoints) < 0) {
    rows->clear();
    return -1;
  }
  return rows->empty() ? 0 : 1;
}

std::string EndpointMethodsFromIdentifiers(const std::vector<DiscoveredEndpointRow>& rows) {
  std::vector<std::string> names;
  for (const DiscoveredEndpointRow& r : rows) AddMethodNames(r.raw_identifiers, &names);
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}
