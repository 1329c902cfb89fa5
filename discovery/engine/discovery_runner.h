// The discovery runner: what one run is asked to do, the sixteen methods
// built for it with their settings, the enabled ones handed to the engine in
// their fixed order; the local entry the probe's sweep calls
// (discovery/local_discovery.h) and the remote entry whose finding is
// shipped. Not the engine's steps (discovery_engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery_finding.h"
#include "discovery/engine/discovery_messages.h"
#include "discovery/probe_discovery_service.h"

// What one run is asked to do.
struct disc_request_t {
  std::string run_label;  // empty for local sweeps
  std::vector<std::string> scopes;
  // The sixteen method flags, in their enabling order.
  uint8_t icmp = 0, icmp6 = 0, snmp = 0, wmi = 0, nbns = 0, ssdp = 0, arpcache = 0, wsd = 0, mdns = 0, dhcp = 0,
          ad = 0, netneighbor = 0, llmnr = 0, smb = 0, winrm = 0, passive = 0;
  int32_t timeout_ms = 0;  // per method; 0 means 1000
};

// Sets the flag of a known method name ("arp" is the ARP cache); false for
// any other name. Exact and case-sensitive.
bool EnableDiscoveryMethodByName(disc_request_t* request, const std::string& name);
// A request message as a run: scopes of every entry, known method names,
// icmp and snmp when no name was known. None gives an empty request.
disc_request_t DiscoveryRequestFromMessage(const disc_request_msg_t* message);

// What a run that no service carries is stopped by and called.
struct DiscoveryRunContext {
  const std::atomic<int32_t>* stopCounter = nullptr;  // none: never stopped
  int32_t stopValue = 0;
  std::string probeName;  // written into passive-capture neighbour links
};

// Runs the request. The finding's host count.
int RunDiscoveryWith(const DiscoveryRunContext& context, const disc_request_t& request,
                     const DiscoveryOptions& options, disc_finding_t* finding,
                     std::vector<DiscoveryMethodTiming>* timings);
// Runs the request under the service's stop counter: stopValue (when given)
// is the value the run began under, else the counter as it is now.
int RunDiscovery(const CProbeDiscoveryService& service, const disc_request_t& request,
                 const DiscoveryOptions& options, disc_finding_t* finding, std::vector<DiscoveryMethodTiming>* timings,
                 const int32_t* stopValue);
// Runs the request with the service's default options; when the service
// has a link, ships the finding and the line "discovery run complete: %d
// host(s) found". The host count.
int RunRemoteDiscovery(const CProbeDiscoveryService& service, const disc_request_t& request);
