// UsableUnicastAddress and UnusableAddressKind over inet_pton.
#include "poll/engine/upkeep/usable_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "inventory/devices/host_facts.h"

std::string UnusableAddressKind(const std::string& address) {
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
    if (v4[0] == 0) return "this-network (0.x)";
    if (v4[0] == 127) return "loopback";
    if (v4[0] >= 224) return "multicast or broadcast";
    if (v4[0] == 169 && v4[1] == 254) return "link-local";
    return std::string();
  }
  // A zoned finding is held to the ingest's rule: an IPv6 literal and a
  // zone naming an interface of this host.
  const size_t zone = address.find('%');
  if (zone != std::string::npos && !IsIpAddressLiteral(address)) return "zoned (not an interface of this host)";
  const std::string bare = address.substr(0, zone);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, bare.c_str(), v6) != 1) return std::string();
  static const unsigned char kAny[16] = {};
  unsigned char loopback[16] = {};
  loopback[15] = 1;
  if (memcmp(v6, kAny, 16) == 0) return "unspecified";
  if (memcmp(v6, loopback, 16) == 0) return "loopback";
  if (v6[0] == 0xff) return "multicast or broadcast";
  return std::string();
}

bool UsableUnicastAddress(const std::string& address) { return UnusableAddressKind(address).empty(); }

std::string FilteredKindsText(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, int>> kinds(counts.begin(), counts.end());
  std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [kind, n] : kinds) {
    if (n <= 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + kind;
  }
  return text;
}
