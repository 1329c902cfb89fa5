// The DHCP lease source: a Kea control agent asked for lease4-get-page,
// page after page, over HTTP. The page reader and the hardware-address
// text are pure functions over the agent's answer.
#pragma once

#include <string>
#include <vector>

#include "discovery/engine/discovery_method.h"

constexpr int kDhcpLeasePageLimit = 500;
constexpr int kDhcpLeaseRequestMs = 5000;
constexpr int kDhcpAgentPort = 8000;

// "host[:port]" (a bracketed IPv6 literal is not accepted) -> host and
// port (8000 when none); false for an empty or malformed text.
bool SplitDhcpServer(const std::string& server, std::string* host, int* port);
// The hardware address of a lease as the record's MAC text: hex pairs with
// ':' (or '-'); 7 bytes drop their leading type byte, fewer than 6 give "".
std::string DhcpMacText(const std::string& hardware);
// Reads one lease4-get-page answer (a JSON array of one result object):
// appends one "dhcp" record per lease with an IPv4 address, sets *last to
// the page's last IPv4 address and *count to the leases on the page. The
// agent's result code (0 leases, 3 none left), or -1 when the answer is
// not one.
int DhcpLeasePageRead(const std::string& body, std::vector<disc_host_t>* out, std::string* last, int* count);
// The agent's result code of a page past the last lease.
constexpr int kDhcpNoLeasesLeft = 3;
// The text an answer's result gives, for a sentence: ": " and its printable
// bytes (at most 120), or empty when it has none.
std::string DhcpAgentText(const std::string& body);
// True for dotted IPv4 text.
bool DhcpIsIpv4Text(const std::string& text);
// The request body of one page, starting after address from ("start" for
// the first page; from must be IPv4 text).
std::string DhcpLeasePageRequest(const std::string& from, int limit);
