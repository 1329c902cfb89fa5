// The "Flow collector" panel that opens the flows page: where switches and
// routers must send NetFlow/IPFIX and sFlow (address and UDP port), this
// server's detected addresses, what the bind address and the export target
// mean, and, per remote probe that collects flows, the probe's own targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One remote probe with flow collection on, in probe id order.
struct nv_flows_probe_t {
  int64_t pbid = 0;
  std::string name;
  std::vector<std::string> addrs;  // in address order
  int32_t nf_port = 2055;
  int32_t sf_port = 6343;
  bool online = true;  // false only for the status "offline"
};

// out receives the section of class "panel fl-coll". A port below 1 is a
// listener that is off; target may be empty; targetIsExportTarget says it
// is the export target setting rather than the probe central address.
void FlowCollectorSetupHtml(std::string* out, int32_t netflowPort, int32_t sflowPort, const std::string& target,
                            const std::vector<std::string>& detectedAddresses,
                            const std::vector<nv_flows_probe_t>& probes, bool senior, const std::string& bindAddress,
                            bool targetIsExportTarget);
