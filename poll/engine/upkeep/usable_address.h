// The sweep's junk filter: whether an address found by discovery is one a
// device can be reached at (not "this network", loopback, link-local IPv4
// or multicast), the kind of an address it leaves out, and the tally of
// those kinds an operator reads. Pure.
#pragma once

#include <map>
#include <string>

// False for IPv4 0.x, 127.x, 169.254.x and 224.0.0.0 and above, for IPv6
// ::, ::1 and ff00::/8, and for a zoned text ("...%zone") that the ingest's
// literal rule refuses (IsIpAddressLiteral); true for everything else, a
// text that is no address included.
bool UsableUnicastAddress(const std::string& address);
// Why the filter leaves the address out: "loopback", "link-local",
// "multicast or broadcast", "this-network (0.x)", "unspecified" or "zoned
// (not an interface of this host)"; empty when it is usable.
std::string UnusableAddressKind(const std::string& address);
// "250 loopback, 4 link-local": the counts by kind, largest first (then by
// name); empty for none.
std::string FilteredKindsText(const std::map<std::string, int>& counts);
