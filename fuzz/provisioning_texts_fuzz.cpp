// Fuzz target: what a watched host and discovery hand provisioning as text
// (service names, SQL Server instance names, endpoint evidence). Nothing may
// crash or read out of bounds; a name that passes the instance-name check
// holds only its allowed characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/places/discovered_endpoints.h"
#include "inventory/provisioning/service_roles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Parts are cut at NUL bytes.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= input.size()) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    parts.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  ServiceRolesFromNames(parts);
  RunsDefaultSqlInstance(parts);
  for (const std::string& instance : MssqlInstancesFromServiceNames(parts)) {
    if (!IsMssqlInstanceName(instance)) continue;
    for (char c : instance)
      if (c == '"' || c == '\\' || c == '\'' || c == ';' || c == ' ' || static_cast<unsigned char>(c) < 0x20) abort();
  }
  std::vector<DiscoveredEndpointRow> rows;
  for (const std::string& p : parts) rows.push_back({0, 0, p});
  EndpointMethodsFromIdentifiers(rows);
  return 0;
}
