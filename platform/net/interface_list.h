// The host's network interfaces as the monitoring side needs them: whether
// any interface other than loopback is up and running, and the addresses
// each carries with their masks and the interface's index, and whether a
// name is one of them. Not routes or statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nv_interface_t {
  std::string name;
  bool loopback = false;
  bool up = false;       // administratively up
  bool running = false;  // operationally up (carrier)
  int index = 0;
};

// One address of an interface.
struct nv_interface_address_t {
  nv_interface_t link;
  int family = 0;         // AF_INET or AF_INET6
  uint32_t ipv4 = 0;      // host order, AF_INET only
  uint32_t ipv4Mask = 0;  // host order, AF_INET only
  uint8_t ipv6[16] = {0}; // AF_INET6 only
};

// 0 with the list, -1 when it cannot be read (reason set).
int ListInterfaces(std::vector<nv_interface_t>* out, std::string* reason);
// Every IPv4 and IPv6 address in the interfaces' order. 0, or -1 with a
// reason when the list cannot be read.
int ListInterfaceAddresses(std::vector<nv_interface_address_t>* out, std::string* reason);

// Whether an interface of this name exists on the host (an IPv6 zone).
bool InterfaceExists(const std::string& name);
