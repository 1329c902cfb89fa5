// The discovery service a probe embeds: its name, its default discovery
// options (SNMP community and port, WMI account, DHCP server, capture
// interface, the monitored-address set) and the stop counter that every
// sweep, reachability pass and interface scan compares against the value it
// read at its start. Not the discovery methods nor the runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The options one discovery run is given.
struct DiscoveryOptions {
  std::string snmp_community;
  uint32_t snmp_port = 161;
  std::string wmi_user;
  std::string wmi_password;
  std::string dhcp_server;
  std::string capture_interface;
  std::set<std::string> monitored_addresses;
  int32_t wmi_use_monitored = 1;  // the WMI method plans its targets from the set
};

class CProbeDiscoveryService {
 public:
  // name: the probe id as text; textA and textD are kept for the probe link.
  CProbeDiscoveryService(void* owner, const std::string& name, const std::string& textA,
                         const std::string& community, const std::string& wmiUser, const std::string& wmiPassword,
                         const std::string& textD);
  // Raises the stop counter and joins the request threads.
  ~CProbeDiscoveryService();
  CProbeDiscoveryService(const CProbeDiscoveryService&) = delete;
  CProbeDiscoveryService& operator=(const CProbeDiscoveryService&) = delete;

  const std::string& Name() const { return name_; }
  // The generation sweeps compare against; raised by one at each stop.
  int32_t StopCounter() const { return stopCounter_.load(); }
  void RaiseStopCounter() { stopCounter_.fetch_add(1); }
  const std::atomic<int32_t>* StopCounterWord() const { return &stopCounter_; }
  DiscoveryOptions DefaultOptions() const;

 private:
  void* owner_;
  std::string name_;
  std::string textA_;
  std::string community_;
  uint32_t port_ = 161;
  std::string wmiUser_;
  std::string wmiPassword_;
  std::string textD_;
  std::vector<std::thread> requests_;
  std::mutex mutex_;
  std::atomic<int32_t> stopCounter_{0};
};

// A copy of the service's default discovery options.
DiscoveryOptions DiscoveryOptionsFromDefaults(const CProbeDiscoveryService& service);
