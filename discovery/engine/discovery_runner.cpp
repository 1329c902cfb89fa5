// The discovery runner and its local and remote entries.
#include "discovery/engine/discovery_runner.h"

#include <cstdio>
#include <ctime>

#include "discovery/engine/discovery_engine.h"
#include "discovery/local_discovery.h"
#include "discovery/methods/agent_methods.h"
#include "discovery/methods/dhcp_leases.h"
#include "discovery/methods/echo_methods.h"
#include "discovery/methods/name_probe_methods.h"
#include "discovery/methods/nbns_method.h"
#include "discovery/methods/neighbour_methods.h"

namespace {

void FallBackToIcmpAndSnmp(disc_request_t* request, bool anyKnown) {
  if (anyKnown) return;
  request->icmp = 1;
  request->snmp = 1;
}

}  // namespace

bool EnableDiscoveryMethodByName(disc_request_t* request, const std::string& name) {
  if (!request) return false;
  struct Flag {
    const char* name;
    uint8_t disc_request_t::*flag;
  };
  static const Flag kFlags[] = {
      {"icmp", &disc_request_t::icmp},   {"icmp6", &disc_request_t::icmp6},
      {"snmp", &disc_request_t::snmp},   {"wmi", &disc_request_t::wmi},
      {"nbns", &disc_request_t::nbns},   {"ssdp", &disc_request_t::ssdp},
      {"arpcache", &disc_request_t::arpcache}, {"arp", &disc_request_t::arpcache},
      {"wsd", &disc_request_t::wsd},     {"mdns", &disc_request_t::mdns},
      {"dhcp", &disc_request_t::dhcp},   {"ad", &disc_request_t::ad},
      {"netneighbor", &disc_request_t::netneighbor}, {"llmnr", &disc_request_t::llmnr},
      {"smb", &disc_request_t::smb},     {"winrm", &disc_request_t::winrm},
  };
  for (const Flag& f : kFlags)
    if (name == f.name) {
      request->*(f.flag) = 1;
      return true;
    }
  return false;
}

disc_request_t DiscoveryRequestFromMessage(const disc_request_msg_t* message) {
  disc_request_t request;
  if (!message) return request;
  request.run_label = message->run_label;
  bool anyKnown = false;
  for (const disc_request_entry_msg_t& e : message->entries) {
    if (!e.scope.empty()) request.scopes.push_back(e.scope);
    for (const std::string& m : e.methods) anyKnown = EnableDiscoveryMethodByName(&request, m) || anyKnown;
  }
  request.timeout_ms = static_cast<int32_t>(message->timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : message->timeout_ms);
  request.passive = message->passive ? 1 : 0;
  FallBackToIcmpAndSnmp(&request, anyKnown);
  return request;
}

int RunDiscoveryWith(const DiscoveryRunContext& context, const disc_request_t& request,
                     const DiscoveryOptions& options, disc_finding_t* finding,
                     std::vector<DiscoveryMethodTiming>* timings) {
  if (!finding) return 0;
  DiscoveryFindingFree(finding);
  if (request.scopes.empty() && !request.icmp6 && !request.passive) return 0;
  const int t = request.timeout_ms != 0 ? request.timeout_ms : 1000;

  CIcmpMethod icmp(t);
  CIcmp6Method icmp6(t > 0 ? t : 1500);
  CSnmpMethod snmp(options.snmp_community, t, 1, options.snmp_port);
  CWmiMethod wmi(options.wmi_user, options.wmi_password, t, options.monitored_addresses, options.wmi_use_monitored,
                 context.stopCounter, context.stopValue);
  CNbnsMethod nbns(t);
  CSsdpMethod ssdp(t);
  CArpCacheMethod arpcache;
  CWsdMethod wsd(t);
  CMdnsMethod mdns(t);
  CDhcpLeaseMethod dhcp(options.dhcp_server, kDhcpLeasePageLimit, t, context.stopCounter, context.stopValue);
  CAdComputerMethod ad(t);
  CNetNeighborMethod netneighbor(t);
  CLlmnrMethod llmnr(t);
  CSmbMethod smb(t);
  CWinrmMethod winrm(t);
  CPcapPassiveMethod passive(options.capture_interface, context.probeName, t > 2000 ? t : 3000);

  const std::pair<uint8_t, IDiscoveryMethod*> order[] = {
      {request.icmp, &icmp},       {request.icmp6, &icmp6}, {request.snmp, &snmp},
      {request.wmi, &wmi},         {request.nbns, &nbns},   {request.ssdp, &ssdp},
      {request.arpcache, &arpcache}, {request.wsd, &wsd},   {request.mdns, &mdns},
      {request.dhcp, &dhcp},       {request.ad, &ad},       {request.netneighbor, &netneighbor},
      {request.llmnr, &llmnr},     {request.smb, &smb},     {request.winrm, &winrm},
      {static_cast<uint8_t>(request.passive && !options.capture_interface.empty()), &passive},
  };
  DiscoveryMethodList list;
  list.stopCounter = context.stopCounter;
  list.stopValue = context.stopValue;
  for (const auto& [enabled, method] : order)
    if (enabled) list.methods.push_back(method);
  RunDiscoveryMethods(list, request.run_label, request.scopes, finding, timings);
  return static_cast<int>(finding->hosts.size());
}

int RunDiscovery(const CProbeDiscoveryService& service, const disc_request_t& request,
                 const DiscoveryOptions& options, disc_finding_t* finding, std::vector<DiscoveryMethodTiming>* timings,
                 const int32_t* stopValue) {
  DiscoveryRunContext context;
  context.stopCounter = service.StopCounterWord();
  context.stopValue = stopValue ? *stopValue : service.StopCounter();
  context.probeName = service.Name();
  return RunDiscoveryWith(context, request, options, finding, timings);
}

int RunRemoteDiscovery(const CProbeDiscoveryService& service, const disc_request_t& request) {
  const DiscoveryOptions options = DiscoveryOptionsFromDefaults(service);
  disc_finding_t finding;
  const int count = RunDiscovery(service, request, options, &finding, nullptr, nullptr);
  if (IDiscoveryShipLink* link = service.Link()) {
    link->ShipFinding(finding);
    char line[120];
    snprintf(line, sizeof line, "discovery run complete: %d host(s) found", count);
    probe_events_msg_t events;
    probe_event_entry_t entry;
    entry.time = static_cast<uint64_t>(time(nullptr));
    entry.variant = 3;
    entry.code = 0;
    entry.text = line;
    events.entries.push_back(entry);
    link->ShipEvents(events);
  }
  DiscoveryFindingFree(&finding);
  return count;
}

int RunLocalDiscovery(const std::vector<std::string>& scopes, const std::vector<std::string>& methods,
                      int32_t timeoutMs, bool passive, disc_finding_t* finding, const DiscoveryOptions& options,
                      std::vector<DiscoveryMethodTiming>* timings, const std::atomic<int32_t>* stopCounter,
                      int32_t generation) {
  disc_request_t request;
  request.scopes = scopes;
  request.timeout_ms = timeoutMs < 1 ? 0 : timeoutMs;
  request.passive = passive ? 1 : 0;
  bool anyKnown = false;
  for (const std::string& m : methods) anyKnown = EnableDiscoveryMethodByName(&request, m) || anyKnown;
  FallBackToIcmpAndSnmp(&request, anyKnown);
  DiscoveryRunContext context;
  context.stopCounter = stopCounter;
  context.stopValue = generation;
  context.probeName = options.probe_name;
  return RunDiscoveryWith(context, request, options, finding, timings);
}
