// Interface list over getifaddrs: one entry per interface name.
#include "platform/net/interface_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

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
    i.index = static_cast<int>(if_nametoindex(a->ifa_name));
    out->push_back(i);
  }
  return 0;
}

int ListInterfaceAddresses(std::vector<nv_interface_address_t>* out, std::string* reason) {
  if (!out) return -1;
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (reason) *reason = std::string("getifaddrs: ") + strerror(errno);
    return -1;
  }
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> hold(list, freeifaddrs);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    nv_interface_address_t e;
    e.link.name = a->ifa_name;
    e.link.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    e.link.up = (a->ifa_flags & IFF_UP) != 0;
    e.link.running = (a->ifa_flags & IFF_RUNNING) != 0;
    e.link.index = static_cast<int>(if_nametoindex(a->ifa_name));
    e.family = family;
    if (family == AF_INET) {
      e.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      if (a->ifa_netmask) e.ipv4Mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    } else {
      memcpy(e.ipv6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
    }
    out->push_back(e);
  }
  return 0;
}

bool InterfaceExists(const std::string& name) {
  if (name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos) return false;
  return if_nametoindex(name.c_str()) != 0;
}
