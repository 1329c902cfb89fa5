// The sweep's junk filter: whether an address found by discovery is one a
// device can be reached at (not "this network", loopback, link-local IPv4
// or multicast). Pure.
#pragma once

#include <string>

// False for IPv4 0.x, 127.x, 169.254.x and 224.0.0.0 and above, for IPv6
// ::, ::1 and ff00::/8, and for a zoned text ("...%zone") that the ingest's
// literal rule refuses (IsIpAddressLiteral); true for everything else, a
// text that is no address included.
bool UsableUnicastAddress(const std::string& address);
