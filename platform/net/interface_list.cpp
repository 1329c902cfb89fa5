// Interface list over getifaddrs: one entry per interface name.
#include "platform/net/interface_list.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>

int ListInterfaces(std::vector<nv_interface_t>* out, std::string* reason) {
  if (!out) return -1;
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (reason) *reason = std::string("getifaddrs: ") + strerror(errno);
    return -1;
  }
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> hold(list, freeifaddrs);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    bool seen = false;
    for (const nv_interface_t& i : *out) seen = seen || i.name == a->ifa_name;
    if (seen) continue;
    nv_interface_t i;
    i.name = a->ifa_name;
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    i.up = (a->ifa_flags & IFF_UP) != 0;
    i.running = (a->ifa_flags & IFF_RUNNING) != 0;
    out->push_back(i);
  }
  return 0;
}

bool InterfaceExists(const std::string& name) {
  if (name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos) return false;
  return if_nametoindex(name.c_str()) != 0;
}
