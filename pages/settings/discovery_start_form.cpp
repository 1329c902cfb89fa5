// The checks of the discovery start form: scopes, methods and their limits.
#include "pages/settings/discovery_start_form.h"

#include "pages/frame/form_read.h"
#include "service/text/json_text.h"
#include "storage/discovery_settings.h"

namespace {

constexpr const char* kMethodNames[] = {"icmp", "icmp6",   "snmp",        "wmi",   "nbns", "ssdp",
                                        "arp",  "arpcache", "wsd",        "mdns",  "dhcp", "ad",
                                        "netneighbor", "llmnr", "smb", "winrm"};
constexpr size_t kScopesMax = 64;
constexpr size_t kMethodsMax = 16;
constexpr int kListUnitsMax = 2048;

std::string Refusal(const char* code) { return std::string("{\"ok\":false,\"error\":\"") + code + "\"}"; }

std::string Refusal(const char* code, const char* member, const std::string& value) {
  std::string out = std::string("{\"ok\":false,\"error\":\"") + code + "\",\"" + member + "\":\"";
  JsonEscapeAppend(&out, value);
  out += "\"}";
  return out;
}

}  // namespace

bool IsDiscoveryMethodName(const std::string& name) {
  for (const char* m : kMethodNames) {
    if (name == m) return true;
  }
  return false;
}

bool ParseDiscoveryStartLists(const std::string& scopesText, const std::string& methodsText,
                              nv_discovery_lists_t* out, std::string* refusal) {
  nv_discovery_lists_t lists;
  const std::vector<std::string> scopes = SplitSettingList(scopesText);
  if (scopes.size() > kScopesMax) {
    *refusal = Refusal("too_many_scopes");
    return false;
  }
  for (const std::string& piece : scopes) {
    std::string normal;
    if (!NormalizeScopeCidr(piece, &normal)) {
      *refusal = Refusal("bad_scope", "scope", piece);
      return false;
    }
    lists.scopes.push_back(normal);
  }
  const std::vector<std::string> methods = SplitSettingList(methodsText);
  if (methods.size() > kMethodsMax) {
    *refusal = Refusal("too_many_methods");
    return false;
  }
  for (const std::string& piece : methods) {
    if (!IsDiscoveryMethodName(piece)) {
      *refusal = Refusal("bad_method", "method", piece);
      return false;
    }
    lists.methods.push_back(piece);
  }
  if (!SettingListFitsLimit(lists.scopes)) {
    *refusal = TooLongJson("list of network ranges", kListUnitsMax);
    return false;
  }
  if (!SettingListFitsLimit(lists.methods)) {
    *refusal = TooLongJson("list of discovery methods", kListUnitsMax);
    return false;
  }
  *out = std::move(lists);
  return true;
}
