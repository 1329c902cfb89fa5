// The methods that ask management agents and infrastructure: SNMP, WMI,
// the DHCP server's leases, the directory's computers and the passive
// LLDP/CDP capture, with the settings the runner gives them. Until each is
// built it says so once and finds nothing.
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
  [[maybe_unused]] std::string community_;
  [[maybe_unused]] int timeoutMs_;
  [[maybe_unused]] int lldpWalk_;
  [[maybe_unused]] uint32_t port_;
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
  [[maybe_unused]] std::string user_;
  [[maybe_unused]] std::string password_;
  [[maybe_unused]] int timeoutMs_;
  [[maybe_unused]] int incomplete_ = 0;
  [[maybe_unused]] std::set<std::string> monitored_;
  [[maybe_unused]] int useMonitored_;
  [[maybe_unused]] int skipped_ = 0;
  [[maybe_unused]] const std::atomic<int32_t>* stopCounter_;
  [[maybe_unused]] int32_t stopValue_;
};

class CDhcpLeaseMethod : public IDiscoveryMethod {
 public:
  explicit CDhcpLeaseMethod(const std::string& server) : server_(server.empty() ? "127.0.0.1" : server) {}
  const char* Name() const override { return "dhcp"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  const std::string& Server() const { return server_; }

 private:
  [[maybe_unused]] std::string server_;
};

class CAdComputerMethod : public IDiscoveryMethod {
 public:
  explicit CAdComputerMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "ad"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;

 private:
  [[maybe_unused]] std::string server_, baseDn_, user_, password_;
  [[maybe_unused]] int sizeLimit_ = 5000;
  [[maybe_unused]] int timeoutMs_;
};

class CPcapPassiveMethod : public IDiscoveryMethod {
 public:
  CPcapPassiveMethod(const std::string& captureInterface, const std::string& probeName, int timeoutMs)
      : interface_(captureInterface), probeName_(probeName), timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "pcap-passive"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  int TimeoutMs() const { return timeoutMs_; }

 private:
  [[maybe_unused]] std::string interface_;
  [[maybe_unused]] std::string probeName_;
  [[maybe_unused]] int timeoutMs_;
};
