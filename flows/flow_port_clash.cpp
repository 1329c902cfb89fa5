// The flow listeners' UDP port clashes and their sentences.
#include "flows/flow_port_clash.h"

#include "service/config/config.h"

namespace {

constexpr char kShare[] = ": two listeners cannot share one UDP port.";

std::string Against(const char* label, uint32_t port, const FlowUdpPortUse& other) {
  return std::string("The ") + label + " " + std::to_string(port) + " is the " + other.label + " too (" + other.key +
         " in norvand.cnf)" + kShare;
}

}  // namespace

std::vector<FlowUdpPortUse> OtherUdpListeners(const CNVConfig& config) {
  std::vector<FlowUdpPortUse> out;
  const FlowUdpPortUse all[] = {{"syslog UDP port", "sysloglistenport", config.sysloglistenport},
                                {"SNMP trap port", "traplistenport", config.traplistenport},
                                {"QoS reflector port", "qos_reflector_port", config.qos_reflector_port}};
  for (const FlowUdpPortUse& u : all) {
    if (u.port != 0) out.push_back(u);
  }
  return out;
}

std::string FlowPortClash(uint32_t netflowPort, uint32_t sflowPort, const std::vector<FlowUdpPortUse>& others,
                          int* field, std::string* advice) {
  std::string local;
  std::string& a = advice ? *advice : local;
  if (field) *field = 0;
  a = "Give the NetFlow/IPFIX listener another port, or 0 to turn it off.";
  for (const FlowUdpPortUse& o : others) {
    if (netflowPort != 0 && o.port == netflowPort) return Against("NetFlow/IPFIX UDP port", netflowPort, o);
  }
  if (field) *field = 1;
  if (sflowPort != 0 && sflowPort == netflowPort) {
    a = "Give each its own port, or 0 to turn one off.";
    return "The sFlow UDP port and the NetFlow/IPFIX UDP port are both " + std::to_string(sflowPort) + kShare;
  }
  a = "Give the sFlow listener another port, or 0 to turn it off.";
  for (const FlowUdpPortUse& o : others) {
    if (sflowPort != 0 && o.port == sflowPort) return Against("sFlow UDP port", sflowPort, o);
  }
  if (field) *field = 0;
  a.clear();
  return std::string();
}

