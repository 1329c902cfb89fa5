// Dotted-quad IPv4 addresses and CIDR ranges of the group rules.
#include "inventory/devices/ipv4_cidr.h"

#include <cstdio>
#include <cstdlib>

bool ParseIPv4(const char* text, uint32_t* out) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!text || sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  if (out) *out = (a << 24) | (b << 16) | (c << 8) | d;
  return true;
}

long CidrPrefixLength(const std::string& cidr, size_t slash) { return strtol(cidr.c_str() + slash + 1, nullptr, 10); }

bool AddressInCidr(const std::string& address, const std::string& cidr) {
  const size_t slash = cidr.find('/');
  if (cidr.empty() || slash == std::string::npos) return false;
  const long prefix = CidrPrefixLength(cidr, slash);
  if (prefix < 0 || prefix > 32) return false;
  uint32_t addr = 0, net = 0;
  if (!ParseIPv4(address.c_str(), &addr) || !ParseIPv4(cidr.substr(0, slash).c_str(), &net)) return false;
  if (prefix == 0) return true;
  const uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
  return (addr & mask) == (net & mask);
}
