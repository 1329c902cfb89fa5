// The host's network interfaces as the monitoring side needs them: whether
// any interface other than loopback is up and running, and whether a name
// is one of them. Not addresses, routes or statistics.
#pragma once

#include <string>
#include <vector>

struct nv_interface_t {
  std::string name;
  bool loopback = false;
  bool up = false;       // administratively up
  bool running = false;  // operationally up (carrier)
};

// 0 with the list, -1 when it cannot be read (reason set).
int ListInterfaces(std::vector<nv_interface_t>* out, std::string* reason);

// Whether an interface of this name exists on the host (an IPv6 zone).
bool InterfaceExists(const std::string& name);
