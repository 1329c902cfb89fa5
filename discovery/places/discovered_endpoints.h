// The discovered-endpoint rows of one device as discovery left them (which
// place found it, when, with what evidence) and the discovery methods that
// evidence names. Not the ingest that writes the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;

// One row of nrvn_s_discovered_endpoint; NULLs read as 0 or empty.
struct DiscoveredEndpointRow {
  int64_t pbid = 0;
  int64_t discovered_at = 0;
  std::string raw_identifiers;
};

// The device's endpoints, newest first: 1 when rows were read, 0 when none or
// did <= 0, -1 without a database or when the query failed (rows empty).
int ReadDeviceEndpoints(CDBU* db, std::vector<DiscoveredEndpointRow>* rows, int64_t did);

// The names in each row's "methods" array, first seen first, without
// repeats, joined with ", "; empty when none.
std::string EndpointMethodsFromIdentifiers(const std::vector<DiscoveredEndpointRow>& rows);
