// The network collectors of this folder as the registry calls them: "tcp",
// "icmp", "dns", "domain", "ntp", "sip" and "qos". Each returns 0 after
// appending exactly one reading (empty instance and label), -1 for anything
// else with a note saying why. Contexts point to the method's time-out in ms
// (null: the built-in value); "icmp" takes the record below. Not the message
// codecs (dns_message.h, ntp_packet.h, sip_message.h, qos_packet.h).
#pragma once

#include <string>
#include <vector>

#include "collect/collector_registry.h"

struct nv_icmp_collector_ctx_t {
  int count = 3;
  int timeoutMs = 1000;
  int payloadBytes = 32;
};

// The time-outs the running service gives these collectors: 1500 ms per
// round trip for the per-target ones, the session ones their built-in value
// or the configured collecttimeout.
struct nv_net_collector_ctx_t {
  int tcpMs = 1500;
  nv_icmp_collector_ctx_t icmp{3, 1500, 32};
  int dnsMs = 1500;
  int ntpMs = 1500;
  int domainMs = 5000;
  int sipMs = 5000;
  int qosMs = 4000;
};

// Built-in time-outs (ms) when the context is null.
constexpr int kTcpTimeoutMs = 2000;
constexpr int kDnsTimeoutMs = 3000;
constexpr int kDomainTimeoutMs = 5000;
constexpr int kNtpTimeoutMs = 3000;
constexpr int kSipTimeoutMs = 5000;
constexpr int kQosTimeoutMs = 4000;

int CollectTcp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectIcmp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectDns(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectDomain(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectNtp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectSip(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectQos(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);

// A steady-clock duration in nanoseconds as milliseconds with fractions.
inline double DurationToMs(long long nanoseconds) { return static_cast<double>(nanoseconds) / 1000000.0; }

// The method's time-out behind a context int: fallback when the context is
// null or the value is below 1.
inline int ContextTimeoutMs(void* context, int fallback) {
  const int v = context ? *static_cast<const int*>(context) : 0;
  return v >= 1 ? v : fallback;
}
