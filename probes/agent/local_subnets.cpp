// The local IPv4 subnets from the interface address list.
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

#include "platform/net/interface_list.h"
#include "probes/agent/probe_agent.h"

std::vector<std::string> LocalIPv4SubnetsOf(const std::vector<std::pair<uint32_t, uint32_t>>& addresses) {
  std::vector<std::string> out;
  for (const auto& [address, mask] : addresses) {
    if (address == 0 || address == 0xFFFFFFFFu || mask == 0) continue;
    if ((address >> 24) == 127 || (address >> 16) == 0xA9FE) continue;
    int prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix))) ++prefix;
    if (prefix < 8 || prefix > 30) continue;
    const uint32_t network = address & mask;
    char text[24];
    snprintf(text, sizeof text, "%u.%u.%u.%u/%d", network >> 24, (network >> 16) & 0xFF, (network >> 8) & 0xFF,
             network & 0xFF, prefix);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  return out;
}

std::vector<std::string> LocalIPv4Subnets() {
  std::vector<nv_interface_address_t> list;
  if (ListInterfaceAddresses(&list, nullptr) != 0) return {};
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const nv_interface_address_t& a : list)
    if (a.family == AF_INET) pairs.emplace_back(a.ipv4, a.ipv4Mask);
  return LocalIPv4SubnetsOf(pairs);
}
