// Feeds arbitrary bytes to the discovery decoders of outside bytes: a
// NetBIOS node-status answer, a netlink neighbour dump and an ICMPv6
// message. None may read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/methods/nbns_method.h"
#include "discovery/methods/neighbour_methods.h"
#include "platform/net/icmp6_echo.h"
#include "platform/net/neighbour_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies of their own allocation so that any overread is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  std::string name, mac;
  NbnsAnswerRead(p, bytes.size(), &name, &mac);
  if (name.size() > 15 || (!mac.empty() && mac.size() != 17)) __builtin_trap();

  std::vector<nv_neighbour_t> rows;
  const uint32_t sequence = size >= 4 ? static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                                              static_cast<uint32_t>(data[3]) << 24)
                                      : 0;
  NeighbourDumpRead(p, bytes.size(), sequence, &rows);
  std::vector<disc_host_t> hosts;
  ArpCacheRows(rows, &hosts);
  NetNeighborRows(rows, &hosts);

  Icmp6EchoReplyMatches(p, bytes.size(), static_cast<uint16_t>(size));
  return 0;
}
