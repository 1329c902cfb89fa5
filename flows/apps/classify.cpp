// The classification of one flow: rules, then service names, each trying
// the lower port first; flows without ports by their protocol's name.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "flows/apps/flow_apps.h"
#include "flows/apps/service_names.h"

const char* IpProtocolName(uint8_t proto) {
  switch (proto) {
    case 1: return "icmp";
    case 2: return "igmp";
    case 4: return "ipv4";
    case 6: return "tcp";
    case 17: return "udp";
    case 33: return "dccp";
    case 41: return "ipv6";
    case 46: return "rsvp";
    case 47: return "gre";
    case 50: return "esp";
    case 51: return "ah";
    case 58: return "ipv6-icmp";
    case 88: return "eigrp";
    case 89: return "ospf";
    case 103: return "pim";
    case 112: return "vrrp";
    case 115: return "l2tp";
    case 132: return "sctp";
    default: return nullptr;
  }
}

namespace {

constexpr uint16_t kLastServicePort = 49151;

// The index of each port's first row of the table (ordered by port), or the
// row count for a port without rows: one look-up instead of a search.
const std::vector<uint32_t>& FirstServiceRows() {
  static const std::vector<uint32_t> first = [] {
    std::vector<uint32_t> rows(kLastServicePort + 1, static_cast<uint32_t>(kFlowServiceNameCount));
    for (size_t i = kFlowServiceNameCount; i-- > 0;) {
      if (kFlowServiceNames[i].port <= kLastServicePort) rows[kFlowServiceNames[i].port] = static_cast<uint32_t>(i);
    }
    return rows;
  }();
  return first;
}

}  // namespace

const char* FlowServiceNameOf(uint16_t port, uint8_t bit) {
  if (port < 1 || port > kLastServicePort || bit == 0) return nullptr;
  static const std::vector<uint32_t>& first = FirstServiceRows();
  const FlowServiceName* end = kFlowServiceNames + kFlowServiceNameCount;
  const FlowServiceName* it = kFlowServiceNames + first[port];
  for (; it != end && it->port == port; ++it) {
    if (it->mask & bit) return it->name;
  }
  return nullptr;
}

void FlowAppClassify(const nv_flowapp_table_t* table, uint8_t proto, uint16_t srcPort, uint16_t dstPort,
                     FlowAppResult* out) {
  if (!out) return;
  out->name.clear();
  out->proto = proto;
  out->cls = kFlowAppUncovered;
  out->port = 0;
  const uint8_t bit = FlowAppPortProtoBit(proto);
  if (bit != 0 && (srcPort != 0 || dstPort != 0)) {
    uint16_t ports[2];
    int n = 0;
    if (srcPort != 0 && dstPort != 0 && srcPort != dstPort) {
      ports[n++] = std::min(srcPort, dstPort);
      ports[n++] = std::max(srcPort, dstPort);
    } else {
      ports[n++] = srcPort != 0 ? srcPort : dstPort;
    }
    if (table) {
      for (int i = 0; i < n; ++i) {
        const int32_t app = FlowAppFindRange(table, proto, ports[i]);
        if (app >= 0 && static_cast<size_t>(app) < table->names.size()) {
          out->name = table->names[app];
          out->cls = kFlowAppRule;
          out->port = ports[i];
          return;
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      if (const char* name = FlowServiceNameOf(ports[i], bit)) {
        out->name = name;
        out->cls = kFlowAppService;
        out->port = ports[i];
        return;
      }
    }
    return;
  }
  const int32_t app = FlowAppFindRange(table, proto, 0);
  if (table && app >= 0 && static_cast<size_t>(app) < table->names.size()) {
    out->name = table->names[app];
    out->cls = kFlowAppRule;
    return;
  }
  if (const char* name = IpProtocolName(proto)) {
    out->name = name;
  } else {
    char buf[16];
    snprintf(buf, sizeof buf, "proto %u", static_cast<unsigned>(proto));
    out->name = buf;
  }
  out->cls = kFlowAppProtocol;
}
