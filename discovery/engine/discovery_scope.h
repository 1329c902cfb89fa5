// The discovery's scope texts: a scope is "a.b.c.d/n", and a sweep of it
// goes over its hosts. Pure text functions, without the engine (the
// probe's plan and the probes card check scopes with them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends the hosts of "a.b.c.d/n" (up to cap of them) as dotted texts. The
// number appended, or -1 for a text that is no scope (nothing appended).
// *cut (may be null) is set when the scope holds more hosts than were taken.
int ExpandDiscoveryScope(const std::string& scope, std::vector<std::string>* targets, int32_t cap,
                         bool* cut = nullptr);
// True for a text ExpandDiscoveryScope expands: what a stored or pushed
// scope must be to be swept.
bool IsDiscoveryScope(const std::string& scope);
// The decimal digits at text[*pos], at most maxDigits of them, into *value,
// *pos moved past them. False when there is none or too many.
bool ReadDecimalDigits(const std::string& text, size_t* pos, size_t maxDigits, uint32_t* value);
