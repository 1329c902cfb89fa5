// Feeds arbitrary bytes to the decoders of what infrastructure sends:
// captured LLDP/CDP frames (whole, and as bare LLDPDU and CDP bodies) and
// a DHCP lease page from the control agent, with the text of its result as
// a sentence quotes it. None may read outside the bytes given; every record
// names its protocol.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/methods/dhcp_leases.h"
#include "discovery/methods/passive_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  disc_host_t frame;
  if (ParsePassiveFrame(p, bytes.size(), "eth0", &frame) == 0 && frame.method != "lldp" && frame.method != "cdp")
    __builtin_trap();
  disc_host_t lldp, cdp;
  ParseLldpFrame(p, bytes.size(), "eth0", &lldp);
  ParseCdpFrame(p, bytes.size(), "eth0", &cdp);
  if ((!lldp.mac.empty() && lldp.mac.size() != 17) || lldp.address.size() > 15 || cdp.address.size() > 15)
    __builtin_trap();

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<disc_host_t> leases;
  std::string last;
  int count = 0;
  if (DhcpLeasePageRead(text, &leases, &last, &count) == 0) {
    if (count < static_cast<int>(leases.size())) __builtin_trap();
    for (const disc_host_t& h : leases)
      if (!DhcpIsIpv4Text(h.address) || (!h.mac.empty() && h.mac.size() != 17)) __builtin_trap();
  }
  // The agent's text as a sentence quotes it: printable bytes, bounded.
  const std::string said = DhcpAgentText(text);
  if (!said.empty() && (said.compare(0, 2, ": ") != 0 || said.size() > 125)) __builtin_trap();
  for (unsigned char c : said)
    if (c < 0x20 || c >= 0x7f) __builtin_trap();
  const std::string mac = DhcpMacText(text);
  if (!mac.empty() && mac.size() != 17) __builtin_trap();
  return 0;
}
