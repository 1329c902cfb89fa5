// The sweep's own-address and out-of-scope neighbour rule.
#include "poll/engine/upkeep/sweep_own_hosts.h"

#include <algorithm>
#include <cctype>

#include "inventory/devices/ingest_store.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// fe80::/10: fe80 to febf.
bool IsLinkLocalV6(const std::string& address) {
  const std::string a = Lower(address);
  return a.size() > 4 && a[0] == 'f' && a[1] == 'e' && a[2] >= '8' && a[2] <= 'b' &&
         isxdigit(static_cast<unsigned char>(a[3])) && a[4] == ':';
}

bool ScopesNameLinkLocal(const std::vector<std::string>& scopes) {
  return std::any_of(scopes.begin(), scopes.end(), [](const std::string& s) { return IsLinkLocalV6(s); });
}

}  // namespace

sweep_left_out_t DropOwnAndOutOfScopeHosts(const std::vector<std::string>& ownAddresses,
                                           const std::vector<std::string>& scopes, std::vector<ingest_host_t>* hosts) {
  sweep_left_out_t out;
  if (!hosts) return out;
  const bool keepLinkLocal = ScopesNameLinkLocal(scopes);
  std::vector<ingest_host_t> kept;
  kept.reserve(hosts->size());
  for (ingest_host_t& h : *hosts) {
    const std::string address = Lower(h.address);
    if (std::find(ownAddresses.begin(), ownAddresses.end(), address) != ownAddresses.end()) {
      ++out.own;
      continue;
    }
    if (!keepLinkLocal && IsLinkLocalV6(address)) {
      ++out.neighbours;
      continue;
    }
    kept.push_back(std::move(h));
  }
  hosts->swap(kept);
  return out;
}
