// The methods that ask hosts for their names and services over the local
// link and the management ports: LLMNR, mDNS, SSDP, WS-Discovery, SMB and
// WinRM. Each holds the run's per-method time-out; until its protocol is
// built it says so once and finds nothing.
#pragma once

#include "discovery/engine/discovery_method.h"

class CTimedStandInMethod : public IDiscoveryMethod {
 public:
  explicit CTimedStandInMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  int TimeoutMs() const { return timeoutMs_; }

 private:
  int timeoutMs_;
};

class CSsdpMethod : public CTimedStandInMethod {
 public:
  using CTimedStandInMethod::CTimedStandInMethod;
  const char* Name() const override { return "ssdp"; }
};

class CWsdMethod : public CTimedStandInMethod {
 public:
  using CTimedStandInMethod::CTimedStandInMethod;
  const char* Name() const override { return "wsd"; }
};

class CMdnsMethod : public CTimedStandInMethod {
 public:
  using CTimedStandInMethod::CTimedStandInMethod;
  const char* Name() const override { return "mdns"; }
};

class CLlmnrMethod : public CTimedStandInMethod {
 public:
  using CTimedStandInMethod::CTimedStandInMethod;
  const char* Name() const override { return "llmnr"; }
};

class CSmbMethod : public CTimedStandInMethod {
 public:
  using CTimedStandInMethod::CTimedStandInMethod;
  const char* Name() const override { return "smb"; }
};

class CWinrmMethod : public CTimedStandInMethod {
 public:
  using CTimedStandInMethod::CTimedStandInMethod;
  const char* Name() const override { return "winrm"; }
};
