// The methods that ask management agents and infrastructure: SNMP, WMI,
// the DHCP server's leases, the directory's computers and the passive
// LLDP/CDP capture, with the settings the runner gives them.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "discovery/engine/discovery_method.h"

class CSnmpMethod : public IDiscoveryMethod {
 public:
  CSnmpMethod(const std::string& community, int timeoutMs, int lldpWalk, uint32_t port)
      : community_(community), timeoutMs_(timeoutMs), lldpWalk_(lldpWalk), port_(port) {}
  const char* Name() const override { return "snmp"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;

 private:
  std::string community_;
  int timeoutMs_;
  int lldpWalk_;
  uint32_t port_;
};

class CWmiMethod : public IDiscoveryMethod {
 public:
  CWmiMethod(const std::string& user, const std::string& password, int timeoutMs,
             const std::set<std::string>& monitored, int useMonitored, const std::atomic<int32_t>* stopCounter,
             int32_t stopValue)
      : user_(user),
        password_(password),
        timeoutMs_(timeoutMs),
        monitored_(monitored),
        useMonitored_(useMonitored),
        stopCounter_(stopCounter),
        stopValue_(stopValue) {}
  const char* Name() const override { return "wmi"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  int Incomplete() const override { return incomplete_; }
  int StillRunning() const override { return skipped_; }

 private:
  std::string user_;
  std::string password_;
  int timeoutMs_;
  int incomplete_ = 0;
  std::set<std::string> monitored_;
  int useMonitored_;
  int skipped_ = 0;
  const std::atomic<int32_t>* stopCounter_;
  int32_t stopValue_;
};

class CDhcpLeaseMethod : public IDiscoveryMethod {
 public:
  // server: "host[:port]" of a Kea control agent (8000 when none); empty:
  // nothing is asked (said once per process). The pages of one run end at
  // the sweep's time (runMs, never less than one request's time-out) or
  // when the stop counter moves off stopValue.
  explicit CDhcpLeaseMethod(const std::string& server, int pageLimit = 500, int runMs = 0,
                            const std::atomic<int32_t>* stopCounter = nullptr, int32_t stopValue = 0)
      : server_(server),
        pageLimit_(pageLimit > 0 ? pageLimit : 500),
        runMs_(runMs),
        stopCounter_(stopCounter),
        stopValue_(stopValue) {}
  const char* Name() const override { return "dhcp"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  // 1 when the last run stopped before the agent's last page.
  int Incomplete() const override { return incomplete_; }
  const std::string& Server() const { return server_; }

 private:
  std::string server_;
  int pageLimit_;
  int runMs_;
  const std::atomic<int32_t>* stopCounter_;
  int32_t stopValue_;
  int incomplete_ = 0;
};

class CAdComputerMethod : public IDiscoveryMethod {
 public:
  explicit CAdComputerMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  // server: "host" or "host:port" (empty: the LDAP library's configured
  // URI); an explicit user binds over TLS only (port 636 when none).
  CAdComputerMethod(const std::string& server, const std::string& baseDn, const std::string& user,
                    const std::string& password, int sizeLimit, int timeoutMs)
      : server_(server), baseDn_(baseDn), user_(user), password_(password), sizeLimit_(sizeLimit),
        timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "ad"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;

 private:
  std::string server_, baseDn_, user_, password_;
  int sizeLimit_ = 5000;
  int timeoutMs_;
  int unresolved_ = 0;

 public:
  // Names the last run dropped because they did not resolve.
  int StillRunning() const override { return unresolved_; }
};

// captureInterface: one interface, or several separated by commas, all
// captured at once for timeoutMs.
class CPcapPassiveMethod : public IDiscoveryMethod {
 public:
  CPcapPassiveMethod(const std::string& captureInterface, const std::string& probeName, int timeoutMs)
      : interface_(captureInterface), probeName_(probeName), timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "pcap-passive"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  int TimeoutMs() const { return timeoutMs_; }

 private:
  std::string interface_;
  std::string probeName_;
  int timeoutMs_;
};
