// The checks of the discovery start form: scopes, methods and their limits.
#include "pages/settings/discovery_start_form.h"

#include "discovery/engine/discovery_scope.h"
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

std::string Refusal(const char* code, const std::string& message) {
  std::string out = std::string("{\"ok\":false,\"error\":\"") + code + "\",\"message\":\"";
  JsonEscapeAppend(&out, message);
  return out + "\"}";
}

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
    *refusal = Refusal("too_many_scopes",
                       "Nothing was started: give " + std::to_string(kScopesMax) + " network ranges at most.");
    return false;
  }
  for (const std::string& piece : scopes) {
    std::string normal;
    if (!NormalizeScopeCidr(piece, &normal)) {
      std::string out = Refusal("bad_scope", "scope", piece);
      out.pop_back();
      out += ",\"message\":\"";
      JsonEscapeAppend(&out, "\u201c" + piece +
                                 "\u201d is not a valid range: give an IPv4 address or a range such as "
                                 "10.20.0.0/24.");
      *refusal = out + "\"}";
      return false;
    }
    // A sweep takes a range's first addresses only: one it would cut is
    // refused with the counts, never swept in part without a word.
    const std::string cut = DiscoveryScopeCutText(normal);
    if (!cut.empty()) {
      std::string out = Refusal("scope_too_large", "scope", piece);
      out.pop_back();
      out += ",\"message\":\"";
      JsonEscapeAppend(&out, cut);
      *refusal = out + "\"}";
      return false;
    }
    lists.scopes.push_back(normal);
  }
  const std::vector<std::string> methods = SplitSettingList(methodsText);
  if (methods.size() > kMethodsMax) {
    *refusal = Refusal("too_many_methods",
                       "Nothing was started: give " + std::to_string(kMethodsMax) + " discovery methods at most.");
    return false;
  }
  for (const std::string& piece : methods) {
    if (!IsDiscoveryMethodName(piece)) {
      std::string out = Refusal("bad_method", "method", piece);
      out.pop_back();
      out += ",\"message\":\"";
      JsonEscapeAppend(&out, "Nothing was started: \u201c" + piece + "\u201d is not a discovery method.");
      *refusal = out + "\"}";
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
