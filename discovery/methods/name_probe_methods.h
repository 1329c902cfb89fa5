// The methods that ask hosts for their names and services over the local
// link and the management ports: LLMNR, mDNS, SSDP, WS-Discovery, SMB and
// WinRM. Each holds the run's per-method time-out; the UDP ones run on the
// caller's thread until it passes, SMB and WinRM probe the targets with
// workers joined before Discover returns.
#pragma once

#include "discovery/engine/discovery_method.h"

// Holds the run's per-method time-out in ms for the methods below.
class CTimedNameMethod : public IDiscoveryMethod {
 public:
  explicit CTimedNameMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  int TimeoutMs() const { return timeoutMs_; }

 protected:
  int timeoutMs_;
};

// "ssdp": one M-SEARCH for all types to the SSDP group and each target; one
// host per answering address with its SERVER and USN headers.
class CSsdpMethod : public CTimedNameMethod {
 public:
  using CTimedNameMethod::CTimedNameMethod;
  const char* Name() const override { return "ssdp"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
};

// "wsd": one WS-Discovery Probe to the group and each target; one host per
// answering address with its endpoint address and types.
class CWsdMethod : public CTimedNameMethod {
 public:
  using CTimedNameMethod::CTimedNameMethod;
  const char* Name() const override { return "wsd"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
};

// "mdns": PTR queries for the common service types to the mDNS group and for
// the service list to each target; a host per address record that names a
// target or the answer's sender.
class CMdnsMethod : public CTimedNameMethod {
 public:
  using CTimedNameMethod::CTimedNameMethod;
  const char* Name() const override { return "mdns"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
};

// "llmnr": a reverse PTR query to each target by unicast LLMNR; a host per
// target that answers with a name.
class CLlmnrMethod : public CTimedNameMethod {
 public:
  using CTimedNameMethod::CTimedNameMethod;
  const char* Name() const override { return "llmnr"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
};

// "smb": SMB2 NEGOTIATE and an NTLM SESSION_SETUP to port 445 of each
// target; a host per CHALLENGE with its computer and domain names. Up to 48
// workers.
class CSmbMethod : public CTimedNameMethod {
 public:
  using CTimedNameMethod::CTimedNameMethod;
  const char* Name() const override { return "smb"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  // The workers the last Discover started.
  int WorkersStarted() const { return workers_; }

 private:
  int workers_ = 0;
};

// "winrm": ports 5985 and 5986 of each target and one unauthenticated POST
// to /wsman on 5985; a host per target with either port open, labelled by
// what was found. Up to 64 workers.
class CWinrmMethod : public CTimedNameMethod {
 public:
  using CTimedNameMethod::CTimedNameMethod;
  const char* Name() const override { return "winrm"; }
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  int WorkersStarted() const { return workers_; }

 private:
  int workers_ = 0;
};
