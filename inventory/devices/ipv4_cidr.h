// Dotted-quad IPv4 addresses and CIDR ranges as the group rules read them:
// the address reader, the prefix length after the '/', and the range test.
// Pure text work with no database behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A dotted quad of four numbers 0-255 (as sscanf's %u reads them); *out (when
// given) gets the address in host order.
bool ParseIPv4(const char* text, uint32_t* out);
// The prefix length after the '/' at slash as strtol reads it; no digits reads 0.
long CidrPrefixLength(const std::string& cidr, size_t slash);
// Whether address lies in cidr ("a.b.c.d/n", n 0-32).
bool AddressInCidr(const std::string& address, const std::string& cidr);
