// What one discovery run found: the hosts with their evidence, as the
// discovery runner hands them to the inventory and as a remote probe sends
// them. A plain record; not the methods that fill it nor the ingest that
// reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One host. An absent text is empty.
struct disc_finding_host_t {
  std::string address;
  std::string mac;
  std::string sys_name;
  std::string sys_object_id;
  std::string vendor;
  std::string model;
  std::vector<std::string> methods;  // the methods that saw the host
  int32_t confidence = 0;
  uint32_t sys_services = 0;
  uint32_t capabilities = 0;
  std::string description;
  std::string serial_number;
  std::string firmware_version;
};

struct disc_finding_t {
  std::vector<disc_finding_host_t> hosts;
};

// One discovery method's run as the runner reports it.
struct DiscoveryMethodTiming {
  std::string method;
  int32_t elapsed_ms = 0;
  int32_t workers_out = 0;  // the method's workers still out when it returned
};

// Frees the finding's hosts and their texts.
inline void DiscoveryFindingFree(disc_finding_t* finding) {
  if (finding) std::vector<disc_finding_host_t>().swap(finding->hosts);
}
