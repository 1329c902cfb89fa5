// The echo sweeps: "icmp" pings every IPv4 target over one ICMP socket with
// at most 64 echoes out at once; "icmp6" sends echo requests to the
// all-nodes and all-routers groups of every IPv6 interface that is up and
// records who answers. Not the sockets (platform/net/icmp_echo.h,
// platform/net/icmp6_echo.h).
#pragma once

#include <cstdint>

#include "discovery/engine/discovery_method.h"

inline constexpr int kIcmpEchoesOut = 64;

// Tests only: the microsecond clock the ICMP sweep reads (nullptr: the
// steady clock).
void SetIcmpSweepClock(int64_t (*clock)());

class CIcmpMethod : public IDiscoveryMethod {
 public:
  explicit CIcmpMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "icmp"; }
  // Targets are taken until max(T, 4000) ms have passed; each echo is
  // waited for min(T, 300) ms. The responders in byte-wise order of their
  // texts; 0 without targets or without an ICMP socket.
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  // Set when targets were left unsent at the deadline.
  int Incomplete() const override { return incomplete_; }

  // The deadline and per-echo wait for a time-out.
  static int DeadlineMs(int timeoutMs);
  static int EchoWaitMs(int timeoutMs);

 private:
  int timeoutMs_;
  int incomplete_ = 0;
};

class CIcmp6Method : public IDiscoveryMethod {
 public:
  explicit CIcmp6Method(int timeoutMs) : timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "icmp6"; }
  // Listens min(T, 5000) ms; the answering addresses in byte-wise order. 0
  // when no raw ICMPv6 socket could be opened.
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  static int ListenMs(int timeoutMs);
  int TimeoutMs() const { return timeoutMs_; }

 private:
  int timeoutMs_;
};
