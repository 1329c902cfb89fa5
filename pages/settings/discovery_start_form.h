// The checks of the discovery start form: the scopes (IPv4 addresses or
// CIDR ranges, normalised to "a.b.c.d/p"), the sixteen method names, at
// most 64 scopes and 16 methods, and each list at most 2048 UTF-16 units
// as stored. Pure text functions (the fuzz target runs them).
// Not here: storing the options or starting the sweep (discovery_run_api.h).
#pragma once

#include <string>
#include <vector>

// The options a start request sends, checked: on success the new lists
// (empty when that text was empty) and true; on a refusal false with the
// answer's JSON text. Nothing is changed either way.
struct nv_discovery_lists_t {
  std::vector<std::string> scopes;
  std::vector<std::string> methods;
};
bool ParseDiscoveryStartLists(const std::string& scopesText, const std::string& methodsText,
                              nv_discovery_lists_t* out, std::string* refusal);
// True for one of the sixteen method names (exact case).
bool IsDiscoveryMethodName(const std::string& name);
