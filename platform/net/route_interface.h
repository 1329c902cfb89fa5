// Which interface the host's routes send traffic for an address out of: the
// kernel's own route choice, asked over rtnetlink (RTM_GETROUTE, nothing is
// sent to the address). An address of this host routes over loopback. Not
// the routing table itself.
#pragma once

#include <string>

#include "platform/net/interface_list.h"

// True with the interface (name, flags) the route to the numeric IPv4 or
// IPv6 address leaves from; false with a reason when there is no route.
bool RouteInterfaceFor(const std::string& address, nv_interface_t* out, std::string* reason);
