// What a probe session hands on to the rest of the agent: the plan sink and
// the certificate sink (the discovery sink is discovery's own
// IProbeDiscoverySink). The agent implements them; the session only calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "discovery/probe_discovery_service.h"
#include "probes/link/probe_link.pb.h"

// Takes a plan the central pushed.
class IProbeConfigSink {
 public:
  virtual ~IProbeConfigSink() = default;
  // The version applied, or a negative value when the plan was not applied.
  virtual int64_t Apply(const config_push_t& plan) = 0;
};

// Takes a renewed client certificate.
class IProbeCertSink {
 public:
  virtual ~IProbeCertSink() = default;
  // chain: the first chain certificate, null with chainLength 0 when the
  // answer had none.
  virtual void OnCertificateRenewed(const uint8_t* certificate, size_t length, const uint8_t* chain,
                                    size_t chainLength) = 0;
};
