// The discovery service a probe embeds: its name, its default discovery
// options (SNMP community and port, WMI account, DHCP server, capture
// interface, its name), the stop counter that every sweep, reachability pass and
// interface scan compares against the value it read at its start, and the
// discovery requests that arrive over the probe link, each run on a thread
// of its own. Not the discovery methods nor the runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/engine/discovery_messages.h"

// The options one discovery run is given.
struct DiscoveryOptions {
  std::string snmp_community;
  uint32_t snmp_port = 161;
  std::string wmi_user;
  std::string wmi_password;
  std::string dhcp_server;  // "host[:port]" of a Kea control agent; empty: no leases are asked
  std::string capture_interface;
  std::set<std::string> monitored_addresses;
  int32_t wmi_use_monitored = 1;  // the WMI method plans its targets from the set
  std::string probe_name;  // the service's name, written into passive-capture neighbour links
};

// Takes discovery request messages (kind 24).
class IProbeDiscoverySink {
 public:
  virtual ~IProbeDiscoverySink() = default;
  virtual void OnDiscoveryRequest(const disc_request_msg_t& message) = 0;
};

class CProbeDiscoveryService : public IProbeDiscoverySink {
 public:
  // link: where remote runs ship their findings (not owned; none for the
  // local probe). name: the probe id as text.
  CProbeDiscoveryService(IDiscoveryShipLink* link, const std::string& name, const std::string& captureInterface,
                         const std::string& community, const std::string& wmiUser, const std::string& wmiPassword,
                         const std::string& dhcpServer);
  // Raises the stop counter and joins the request threads.
  ~CProbeDiscoveryService() override;
  CProbeDiscoveryService(const CProbeDiscoveryService&) = delete;
  CProbeDiscoveryService& operator=(const CProbeDiscoveryService&) = delete;

  // Starts a run of the request on a thread of its own and returns; request
  // threads that have finished are joined first. A request whose thread the
  // system refuses is counted, logged and not run.
  void OnDiscoveryRequest(const disc_request_msg_t& message) override;

  const std::string& Name() const { return name_; }
  IDiscoveryShipLink* Link() const { return link_; }
  // The generation sweeps compare against; raised by one at each stop.
  int32_t StopCounter() const { return stopCounter_.load(); }
  void RaiseStopCounter() { stopCounter_.fetch_add(1); }
  const std::atomic<int32_t>* StopCounterWord() const { return &stopCounter_; }
  DiscoveryOptions DefaultOptions() const;
  // Request threads not yet joined.
  size_t RequestThreads();
  // Requests not run because the system refused their thread.
  uint64_t RequestsRefused() const { return requestsRefused_.load(); }

 private:
  struct RequestThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  IDiscoveryShipLink* link_;
  std::string name_;
  std::string captureInterface_;
  std::string community_;
  uint32_t port_ = 161;
  std::string wmiUser_;
  std::string wmiPassword_;
  std::string dhcpServer_;
  std::vector<RequestThread> requests_;
  std::mutex mutex_;
  std::atomic<int32_t> stopCounter_{0};
  std::atomic<uint64_t> requestsRefused_{0};
};

// Releases the calling thread's crash-guard registration; the exit hook of
// the request threads and of other workers' thread bodies. Never throws.
void ThreadExitCrashGuard() noexcept;

// A copy of the service's default discovery options.
DiscoveryOptions DiscoveryOptionsFromDefaults(const CProbeDiscoveryService& service);
