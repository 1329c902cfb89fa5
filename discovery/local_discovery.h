// The discovery runner as a probe's sweep calls it: the enabled methods, in
// their fixed order, over the expanded scopes, into one finding with a
// timing entry per method. Not the sweep around it (the local probe's).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery_finding.h"
#include "discovery/probe_discovery_service.h"

// The runner's shape: the host count of the finding. The methods give up
// when *stopCounter no longer equals generation.
using DiscoveryRunFn = int (*)(const std::vector<std::string>& scopes, const std::vector<std::string>& methods,
                               int32_t timeoutMs, bool passive, disc_finding_t* finding,
                               const DiscoveryOptions& options, std::vector<DiscoveryMethodTiming>* timings,
                               const std::atomic<int32_t>* stopCounter, int32_t generation);

// The program's runner: the named methods (icmp and snmp when none is
// known) over the scopes, timeoutMs below 1 meaning 1000 per method.
int RunLocalDiscovery(const std::vector<std::string>& scopes, const std::vector<std::string>& methods,
                      int32_t timeoutMs, bool passive, disc_finding_t* finding, const DiscoveryOptions& options,
                      std::vector<DiscoveryMethodTiming>* timings, const std::atomic<int32_t>* stopCounter,
                      int32_t generation);
