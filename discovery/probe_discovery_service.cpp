// CProbeDiscoveryService: construction, stop counter, default options.
#include "discovery/probe_discovery_service.h"

CProbeDiscoveryService::CProbeDiscoveryService(void* owner, const std::string& name, const std::string& textA,
                                               const std::string& community, const std::string& wmiUser,
                                               const std::string& wmiPassword, const std::string& textD)
    : owner_(owner),
      name_(name),
      textA_(textA),
      community_(community),
      wmiUser_(wmiUser),
      wmiPassword_(wmiPassword),
      textD_(textD) {}

CProbeDiscoveryService::~CProbeDiscoveryService() {
  RaiseStopCounter();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(requests_);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

DiscoveryOptions CProbeDiscoveryService::DefaultOptions() const {
  DiscoveryOptions o;
  o.snmp_community = community_;
  o.snmp_port = port_;
  o.wmi_user = wmiUser_;
  o.wmi_password = wmiPassword_;
  return o;
}

DiscoveryOptions DiscoveryOptionsFromDefaults(const CProbeDiscoveryService& service) {
  return service.DefaultOptions();
}
