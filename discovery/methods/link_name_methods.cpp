// "llmnr" and "mdns": host names from the link-local name protocols.
#include <cstdio>
#include <set>

#include "discovery/methods/disc_udp.h"
#include "discovery/methods/dns_wire.h"
#include "discovery/methods/name_probe_methods.h"
#include "platform/files/owned_fd.h"

namespace {

// "d.c.b.a.in-addr.arpa" for the literal "a.b.c.d".
std::string ReverseName(const std::string& ipv4) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (sscanf(ipv4.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return {};
  char name[64];
  snprintf(name, sizeof name, "%u.%u.%u.%u.in-addr.arpa", d, c, b, a);
  return name;
}

}  // namespace

int CLlmnrMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  if (targets.empty()) return 0;
  COwnedFd fd(DiscUdpSocket(0));
  if (!fd.Valid()) return 0;
  // Only a targeted address may answer: a neighbour cannot name hosts it
  // was not asked about.
  std::set<std::string> asked;
  for (const std::string& t : targets) {
    if (!IsIPv4Literal(t)) continue;
    uint8_t query[128];
    const int n = DnsPtrQuery(ReverseName(t), query, sizeof query);
    if (n > 0 && DiscUdpSendTo(fd.Get(), t, 5355, query, static_cast<size_t>(n))) asked.insert(t);
  }
  std::set<std::string> seen;
  int added = 0;
  uint8_t buf[2048];
  DiscUdpReceiveFor(fd.Get(), timeoutMs_, buf, sizeof buf,
                    [&](const uint8_t* data, size_t n, const std::string& sender) {
                      if (!asked.count(sender) || seen.count(sender)) return;
                      std::string name;
                      for (const disc_dns_rr_t& rr : DnsAnswerRecords(data, n))
                        if (rr.type == 12 && !rr.target.empty()) {
                          name = rr.target;
                          break;
                        }
                      if (!name.empty() && name.back() == '.') name.pop_back();
                      if (name.empty()) return;  // the sender may still answer well
                      seen.insert(sender);
                      disc_host_t h;
                      h.address = sender;
                      h.sys_name = name;
                      h.method = "llmnr";
                      out->push_back(std::move(h));
                      ++added;
                    });
  return added;
}

int CMdnsMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  COwnedFd fd(DiscUdpSocket(2));
  if (!fd.Valid()) return 0;
  static const char* const kTypes[] = {"_services._dns-sd._udp.local", "_workstation._tcp.local",
                                       "_http._tcp.local",             "_ipp._tcp.local",
                                       "_printer._tcp.local",          "_smb._tcp.local",
                                       "_googlecast._tcp.local",       "_airplay._tcp.local"};
  uint8_t query[256];
  for (const char* type : kTypes) {
    const int n = DnsPtrQuery(type, query, sizeof query);
    if (n > 0) DiscUdpSendTo(fd.Get(), "224.0.0.251", 5353, query, static_cast<size_t>(n));
  }
  const int n = DnsPtrQuery(kTypes[0], query, sizeof query);
  const std::set<std::string> targetSet(targets.begin(), targets.end());
  for (const std::string& t : targets)
    if (n > 0) DiscUdpSendTo(fd.Get(), t, 5353, query, static_cast<size_t>(n));
  std::set<std::string> seen;
  int added = 0;
  uint8_t buf[4096];
  DiscUdpReceiveFor(fd.Get(), timeoutMs_, buf, sizeof buf,
                    [&](const uint8_t* data, size_t length, const std::string& sender) {
                      for (const disc_dns_rr_t& rr : DnsAnswerRecords(data, length)) {
                        if (rr.type != 1 || rr.address.empty() || seen.count(rr.address)) continue;
                        // An announced address counts only when the run asked
                        // about it or it is the sender's own.
                        if (rr.address != sender && !targetSet.count(rr.address)) continue;
                        seen.insert(rr.address);
                        disc_host_t h;
                        h.address = rr.address;
                        h.sys_name = DnsCutLocal(rr.owner);
                        h.method = "mdns";
                        out->push_back(std::move(h));
                        ++added;
                      }
                    });
  return added;
}
