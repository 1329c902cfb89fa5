// Reading a device's endpoint rows.
#include "discovery/places/discovered_endpoints.h"

#include "storage/dbu/dbu.h"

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
