// The passive capture's interfaces from the setting or the scopes' routes.
#include "discovery/engine/capture_interfaces.h"

#include <algorithm>

#include "discovery/engine/discovery_engine.h"
#include "platform/net/interface_list.h"
#include "platform/net/route_interface.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool NameValid(const std::string& name) {
  if (name.empty() || name.size() >= 16) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '@' || c == ':';
    if (!ok) return false;
  }
  return true;
}

void AddOnce(std::vector<std::string>* names, const std::string& name) {
  if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
}

// The scope's first hosts (the first of them may be this host's own, which
// routes over loopback), else the text before a "/".
std::vector<std::string> FirstAddresses(const std::string& scope) {
  std::vector<std::string> first;
  if (ExpandDiscoveryScope(scope, &first, 4) > 0 && !first.empty()) return first;
  return {Trimmed(scope.substr(0, scope.find('/')))};
}

}  // namespace

std::vector<std::string> ParseCaptureInterfaceList(const std::string& text, std::vector<std::string>* refused) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string name = Trimmed(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (!name.empty()) {
      if (NameValid(name))
        AddOnce(&names, name);
      else if (refused)
        refused->push_back(name);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return names;
}

std::vector<std::string> SweepCaptureInterfaces(const std::vector<std::string>& configured,
                                                const std::vector<std::string>& scopes,
                                                std::vector<std::string>* missing) {
  std::vector<std::string> names;
  if (!configured.empty()) {
    for (const std::string& name : configured) {
      if (InterfaceExists(name))
        AddOnce(&names, name);
      else if (missing)
        missing->push_back(name);
    }
    return names;
  }
  for (const std::string& scope : scopes) {
    for (const std::string& address : FirstAddresses(scope)) {
      nv_interface_t link;
      if (!RouteInterfaceFor(address, &link, nullptr) || link.loopback) continue;
      if (link.up && !link.name.empty()) AddOnce(&names, link.name);
      break;
    }
  }
  return names;
}

std::string JoinCaptureInterfaces(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
  return list;
}

std::vector<std::string> SplitCaptureInterfaces(const std::string& list) { return ParseCaptureInterfaceList(list, nullptr); }
