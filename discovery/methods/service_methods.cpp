// "ssdp" and "wsd": UPnP and WS-Discovery devices that answer a search.
#include <set>

#include "discovery/methods/disc_udp.h"
#include "discovery/methods/name_probe_methods.h"
#include "discovery/methods/service_answer_texts.h"
#include "platform/files/owned_fd.h"
#include "platform/host/random_uuid.h"

int CSsdpMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  COwnedFd fd(DiscUdpSocket(2));
  if (!fd.Valid()) return 0;
  static const char kSearch[] =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n";
  const size_t length = sizeof kSearch - 1;
  DiscUdpSendTo(fd.Get(), "239.255.255.250", 1900, kSearch, length);
  for (const std::string& t : targets) DiscUdpSendTo(fd.Get(), t, 1900, kSearch, length);
  std::set<std::string> seen;
  int added = 0;
  uint8_t buf[2047];
  DiscUdpReceiveFor(fd.Get(), timeoutMs_, buf, sizeof buf,
                    [&](const uint8_t* data, size_t n, const std::string& sender) {
                      if (!seen.insert(sender).second) return;  // the first answer only
                      const char* text = reinterpret_cast<const char*>(data);
                      disc_host_t h;
                      h.address = sender;
                      h.method = "ssdp";
                      h.description = SsdpHeaderValue(text, n, "SERVER");
                      h.sys_object_id = SsdpHeaderValue(text, n, "USN");
                      out->push_back(std::move(h));
                      ++added;
                    });
  return added;
}

int CWsdMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  COwnedFd fd(DiscUdpSocket(2));
  if (!fd.Valid()) return 0;
  // The Probe without a filter, then one for wsdp:Device, which strict
  // responders need; each with an identifier of its own.
  for (const bool devicesOnly : {false, true}) {
    char uuid[40];
    if (RandomUuidText(uuid, sizeof uuid) != 0) return 0;
    const std::string probe = WsdProbeMessage(uuid, devicesOnly);
    DiscUdpSendTo(fd.Get(), "239.255.255.250", 3702, probe.data(), probe.size());
    for (const std::string& t : targets) DiscUdpSendTo(fd.Get(), t, 3702, probe.data(), probe.size());
  }
  std::set<std::string> seen;
  int added = 0;
  uint8_t buf[4095];
  DiscUdpReceiveFor(fd.Get(), timeoutMs_, buf, sizeof buf,
                    [&](const uint8_t* data, size_t n, const std::string& sender) {
                      if (!seen.insert(sender).second) return;
                      std::string address, types, xaddrs;
                      XmlTagText(data, n, "Address", &address);
                      XmlTagText(data, n, "Types", &types);
                      XmlTagText(data, n, "XAddrs", &xaddrs);
                      disc_host_t h;
                      h.address = WsdAnswerAddress(WsdHostFromXAddrs(xaddrs), sender, targets);
                      h.method = "wsd";
                      h.sys_object_id = address;
                      h.model = types;
                      out->push_back(std::move(h));
                      ++added;
                    });
  return added;
}
