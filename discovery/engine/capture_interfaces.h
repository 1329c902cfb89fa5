// The interfaces a sweep's passive LLDP/CDP capture listens on: the ones the
// operator names ([probeinfo] captureinterfaces) that exist here, else the
// up, non-loopback interfaces the routes to the sweep's scopes leave from,
// and the comma-separated list of them the discovery options carry. Not the
// capture itself.
#pragma once

#include <string>
#include <vector>

// The names of a comma-separated setting, blanks trimmed; a name that is no
// interface name (empty, 16 bytes or more, or with other than letters,
// digits and "._-@:") goes to *refused (may be null) instead.
std::vector<std::string> ParseCaptureInterfaceList(const std::string& text, std::vector<std::string>* refused);

// configured (when not empty) less the names no interface here has, each
// such name in *missing (may be null); else, for each scope, the interface
// the route to its first host not on loopback (this host's own addresses
// are) leaves from, when it is up. Each name once, in the order found.
std::vector<std::string> SweepCaptureInterfaces(const std::vector<std::string>& configured,
                                                const std::vector<std::string>& scopes,
                                                std::vector<std::string>* missing);

// "a,b": the list as DiscoveryOptions::capture_interface carries it.
std::string JoinCaptureInterfaces(const std::vector<std::string>& names);
// The names of such a list.
std::vector<std::string> SplitCaptureInterfaces(const std::string& list);
