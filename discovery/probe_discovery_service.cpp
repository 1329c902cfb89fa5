// CProbeDiscoveryService: construction, stop counter, default options and
// the request threads.
#include "discovery/probe_discovery_service.h"

#include "discovery/engine/discovery_runner.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "service/process/thread_start.h"

CProbeDiscoveryService::CProbeDiscoveryService(IDiscoveryShipLink* link, const std::string& name,
                                               const std::string& captureInterface, const std::string& community,
                                               const std::string& wmiUser, const std::string& wmiPassword,
                                               const std::string& dhcpServer)
    : link_(link),
      name_(name),
      captureInterface_(captureInterface),
      community_(community),
      wmiUser_(wmiUser),
      wmiPassword_(wmiPassword),
      dhcpServer_(dhcpServer) {}

CProbeDiscoveryService::~CProbeDiscoveryService() {
  RaiseStopCounter();
  std::vector<RequestThread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(requests_);
  }
  for (RequestThread& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

void CProbeDiscoveryService::OnDiscoveryRequest(const disc_request_msg_t& message) {
  disc_request_t request = DiscoveryRequestFromMessage(&message);
  std::vector<RequestThread> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RequestThread> running;
    for (RequestThread& t : requests_) (t.done->load() ? finished : running).push_back(std::move(t));
    requests_.swap(running);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    std::string why;
    if (TryStartThread(
            &thread,
            [this, done, request = std::move(request)] {
              CrashGuardThreadEnter();
              RunRemoteDiscovery(*this, request);
              ThreadExitCrashGuard();
              done->store(true);
            },
            &why)) {
      requests_.push_back({std::move(thread), std::move(done)});
    } else {
      requestsRefused_.fetch_add(1);
      LogPrintf("[probe] discovery: a requested run was not started: the system refused its thread (%s)\n",
                why.c_str());
    }
  }
  for (RequestThread& t : finished)
    if (t.thread.joinable()) t.thread.join();
}

size_t CProbeDiscoveryService::RequestThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

DiscoveryOptions CProbeDiscoveryService::DefaultOptions() const {
  DiscoveryOptions o;
  o.snmp_community = community_;
  o.snmp_port = port_;
  o.wmi_user = wmiUser_;
  o.wmi_password = wmiPassword_;
  o.dhcp_server = dhcpServer_;
  o.capture_interface = captureInterface_;
  o.probe_name = name_;
  return o;
}

void ThreadExitCrashGuard() noexcept { CrashGuardThreadExit(); }

DiscoveryOptions DiscoveryOptionsFromDefaults(const CProbeDiscoveryService& service) {
  return service.DefaultOptions();
}
