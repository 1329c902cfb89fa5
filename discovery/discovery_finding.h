// What one discovery run found: the run's label, the hosts with their
// evidence, whether every target was covered, and the run's counts, as the
// discovery runner hands them to the inventory and as a remote probe sends
// them. A plain record; not the methods that fill it nor the ingest that
// reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One link between a port of the host and a neighbour. An absent text is empty.
struct disc_neighbour_row_t {
  std::string local_port;
  std::string remote_system;
  std::string remote_port;
  std::string protocol;  // "lldp" or "cdp"
};

// One host. An absent text is empty.
struct disc_finding_host_t {
  std::string address;
  std::string mac;
  std::string sys_name;
  std::string sys_object_id;
  std::string vendor;
  std::string model;
  std::vector<std::string> methods;  // the methods that saw the host, in byte-wise order
  int32_t confidence = 0;
  uint32_t sys_services = 0;
  uint32_t capabilities = 0;
  std::string description;
  std::string serial_number;
  std::string firmware_version;
  std::vector<disc_neighbour_row_t> neighbours;
};

struct disc_finding_counts_t {
  uint32_t targets = 0;         // entries in the run's target list
  uint32_t hosts = 0;           // merged hosts
  uint32_t failed_methods = 0;  // failed methods, a stop counting as one
};

struct disc_finding_t {
  std::string run_label;  // empty for local runs
  std::vector<disc_finding_host_t> hosts;  // at most 65,535
  bool complete = false;
  disc_finding_counts_t counts;
};

// One discovery method's run as the runner reports it.
struct DiscoveryMethodTiming {
  std::string method;
  int32_t elapsed_ms = 0;
  int32_t workers_out = 0;  // the method's still-running count after it returned
};

// Frees everything the finding holds and clears it.
inline void DiscoveryFindingFree(disc_finding_t* finding) {
  if (finding) *finding = disc_finding_t();
}
