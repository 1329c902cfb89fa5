// The discovery's scope texts: a scope is "a.b.c.d/n", and a sweep of it
// goes over its hosts. Pure text functions, without the engine (the
// probe's plan and the probes card check scopes with them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hosts one scope gives a sweep at most: a /20.
inline constexpr int32_t kScopeTargetCap = 4096;

// Appends the hosts of "a.b.c.d/n" (up to cap of them) as dotted texts. The
// number appended, or -1 for a text that is no scope (nothing appended).
// *cut (may be null) is set when the scope holds more hosts than were taken.
int ExpandDiscoveryScope(const std::string& scope, std::vector<std::string>* targets, int32_t cap,
                         bool* cut = nullptr);
// True for a text ExpandDiscoveryScope expands: what a stored or pushed
// scope must be to be swept.
bool IsDiscoveryScope(const std::string& scope);
// The hosts a sweep of the scope would ask before any cap (network and
// broadcast left out up to a /30); -1 for a text that is no scope.
int64_t DiscoveryScopeHostCount(const std::string& scope);
// The sentence of a scope a sweep would cut (its address count and the
// cap, kScopeTargetCap), or empty when it is swept whole or is no scope.
std::string DiscoveryScopeCutText(const std::string& scope);
// The decimal digits at text[*pos], at most maxDigits of them, into *value,
// *pos moved past them. False when there is none or too many.
bool ReadDecimalDigits(const std::string& text, size_t* pos, size_t maxDigits, uint32_t* value);
