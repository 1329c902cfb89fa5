// UDP ports the flow listeners may not share: the NetFlow/IPFIX and sFlow
// ports with each other and with the service's other UDP listeners
// (syslog, SNMP traps, the QoS reflector) as norvand.cnf gives them. Two
// sockets on one UDP port both report bound while only one of them
// receives, so a clash is refused with a sentence that names both. Not the
// listeners (telemetry/listeners/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CNVConfig;

// Another UDP listener of the service: its name in a sentence, its
// norvand.cnf key and its port (never 0: a listener that is off takes none).
struct FlowUdpPortUse {
  std::string label;  // "syslog UDP port"
  std::string key;    // "sysloglistenport"
  uint32_t port = 0;
};

// The UDP listeners of the configuration other than the flow listeners,
// those that are on.
std::vector<FlowUdpPortUse> OtherUdpListeners(const CNVConfig& config);

// The sentence for flow ports that clash, empty when they do not: the
// NetFlow/IPFIX port against the others, then the sFlow port against the
// NetFlow/IPFIX port and the others. *field (may be null) is 0 when the
// NetFlow/IPFIX port is the one to change, 1 the sFlow port; *advice (may
// be null) the sentence on what to do.
std::string FlowPortClash(uint32_t netflowPort, uint32_t sflowPort, const std::vector<FlowUdpPortUse>& others,
                          int* field, std::string* advice = nullptr);

