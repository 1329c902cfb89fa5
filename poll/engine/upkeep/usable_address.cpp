// UsableUnicastAddress over inet_pton.
#include "poll/engine/upkeep/usable_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "inventory/devices/host_facts.h"

bool UsableUnicastAddress(const std::string& address) {
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
    if (v4[0] == 0 || v4[0] == 127 || v4[0] >= 224) return false;
    return !(v4[0] == 169 && v4[1] == 254);
  }
  // A zoned finding is held to the ingest's rule: an IPv6 literal and a
  // zone naming an interface of this host.
  const size_t zone = address.find('%');
  if (zone != std::string::npos && !IsIpAddressLiteral(address)) return false;
  const std::string bare = address.substr(0, zone);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, bare.c_str(), v6) != 1) return true;
  static const unsigned char kAny[16] = {};
  unsigned char loopback[16] = {};
  loopback[15] = 1;
  if (memcmp(v6, kAny, 16) == 0 || memcmp(v6, loopback, 16) == 0) return false;
  return v6[0] != 0xff;
}
