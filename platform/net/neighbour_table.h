// This machine's neighbour cache (ARP and IPv6 neighbour discovery) as the
// kernel reports it over netlink: one row per entry with its address, link
// address, state and interface. Not what any caller keeps of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct nv_neighbour_t {
  int family = 0;         // AF_INET or AF_INET6
  std::string address;    // dotted IPv4 or IPv6 text
  std::vector<uint8_t> lladdr;  // empty when the entry has none
  uint16_t state = 0;     // NUD_* bits
  int ifindex = 0;
};

// Reads the table of one family (AF_INET, AF_INET6 or AF_UNSPEC for both).
// 0 with the rows, -1 with a reason when it cannot be read.
int ReadNeighbourTable(int family, std::vector<nv_neighbour_t>* out, std::string* reason);

// Reads one netlink answer of a neighbour dump with this sequence number,
// appending its rows. 1 when the dump's end was in it, 0 when more follows,
// -1 when the kernel reported an error or the bytes are not a neighbour dump.
int NeighbourDumpRead(const uint8_t* data, size_t size, uint32_t sequence, std::vector<nv_neighbour_t>* out);
