// The state object's construction and small accessors.
#include "controlpanel/nvgui_state.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "platform/net/interface_list.h"
#include "service/config/config.h"
#include "storage/dbu/dbu.h"

CNVGUI::CNVGUI() : addresses(DetectLocalAddresses()) {}

CNVGUI::~CNVGUI() = default;

std::vector<std::string> DetectLocalAddresses() {
  std::vector<std::string> list = {kDetectedAddressesHeading};
  std::vector<nv_interface_address_t> found;
  std::string reason;
  if (ListInterfaceAddresses(&found, &reason) != 0) return list;
  for (const nv_interface_address_t& a : found) {
    if (a.family != AF_INET || a.link.loopback || !a.link.up) continue;
    in_addr in;
    in.s_addr = htonl(a.ipv4);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in, text, sizeof text) != nullptr) list.emplace_back(text);
  }
  return list;
}

AccountEntry* AccountAt(AccountList& list, long position) {
  if (list.builtFor != list.entries.size() || list.builtData != list.entries.data()) {
    list.cache.clear();
    for (AccountEntry& e : list.entries) list.cache.push_back(&e);
    list.builtFor = list.entries.size();
    list.builtData = list.entries.data();
  }
  if (position < 0 || size_t(position) >= list.cache.size()) return nullptr;
  return list.cache[size_t(position)];
}

AccountEntry* FindAccountById(AccountList& list, int64_t uid) {
  for (AccountEntry& e : list.entries)
    if (e.uid == uid) return &e;
  return nullptr;
}

FlowSettingsFallback FlowFallbackFromConfig(const CNVGUI& gui) {
  if (gui.Config() != nullptr) return FlowSettingsFallbackFromConfig(*gui.Config());
  return FlowSettingsFallback();
}

std::string OptionalConfigText(const char* text, int length) {
  if (text == nullptr || length <= 0) return "";
  return std::string(text, size_t(length));
}
