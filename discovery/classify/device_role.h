// What kind of device a discovered host is (switch, router, printer,
// server ...), guessed with a points table from the facts discovery gathered:
// service layers, neighbour capability bits, the methods that answered, and
// words in its description, vendor and name.
// Not here: vendor tables (vendor_hints.h) or banner parsing (os_banner.h).
#pragma once

#include <string>
#include <vector>

struct disc_role_facts_t {
  int services = 0;      // SNMP sysServices: 2 layer 2, 4 layer 3, 8 layer 4, 64 layer 7
  int capabilities = 0;  // 2 repeater, 4 bridge, 8 access point, 16 router, 32 telephone, 64 station
  std::vector<std::string> methods;
  std::string description;
  std::string vendor;
  std::string sys_name;
};

struct disc_role_verdict_t {
  std::string role;  // empty when nothing is concluded
  int confidence = 0;
};

void ClassifyDeviceRole(const disc_role_facts_t& facts, disc_role_verdict_t* out);
// Exact, case-sensitive match of one list entry.
bool MethodsContain(const std::vector<std::string>& methods, const char* name);
