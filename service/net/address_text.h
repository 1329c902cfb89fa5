// Whether a text typed as a device's address can ever be dialled: an IPv4
// literal, an IPv6 literal, or a host name a resolver can be asked for.
// Pure; resolves nothing. Not the resolver (resolve_host.h).
#pragma once

#include <string>

// True for "10.0.0.1", "fe80::1", "fe80::1%eth0", "[::1]", "printer",
// "mail.example.org" and "host.example."; false with *why (a clause such
// as "each of its four numbers goes from 0 to 255") for "999.1.1.1",
// "10.0.0.1; rm -rf /", "a b", "-x.example" and the empty text.
bool IsDeviceAddressText(const std::string& text, std::string* why);
