// Exporter and flow source addresses as the flows console takes them from a
// form: whether a text is a usable IPv4 or IPv6 address, and its one
// canonical text (the form stored in nrvn_s_flow_list and compared by the
// flow gate). Pure functions.
#pragma once

#include <string>

// 1 to 45 characters of hex digits, '.' and ':' that read as an IPv4 or
// IPv6 address other than the all-zero one.
bool IsUsableAddressText(const std::string& text);
// The address printed back in its standard form with lower-case letters
// (RFC 5952 for IPv6); "" when the text is not usable.
std::string CanonicalFlowAddress(const std::string& text);
