// SAgentCertSink: takes the central's renewed certificate when this
// connection sent a renewal request, stores it with the pending key as the
// new identity (both written under ".new" names, checked to match, renamed
// key first, then certificate) and raises the renewed flag; on any failure
// the old identity stays. Also the renewal request the agent prepares when
// its certificate is under 30 days. Not the connect loop that reloads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "probes/agent/session/probe_sinks.h"

class CProbeShipper;
typedef struct x509_st X509;

struct SAgentCertSink : public IProbeCertSink {
  SAgentCertSink(const std::string& folder, CProbeShipper* shipperIn) : dataFolder(folder), shipper(shipperIn) {}
  ~SAgentCertSink() override;
  void OnCertificateRenewed(const uint8_t* certificate, size_t length, const uint8_t* chain,
                            size_t chainLength) override;
  // Wipes the pending key.
  void ClearPending();

  std::string dataFolder;
  std::string pendingKeyPem;  // the key of the request sent; empty when none
  std::atomic<bool> renewed{false};
  CProbeShipper* shipper;
};

// Whole days until the certificate's notAfter (a part day counts a day
// less); -1 when it has expired or has no usable notAfter.
int64_t CertificateDaysLeft(X509* cert);
// When fewer than 30 days are left: a new P-256 key and a request with the
// guid as common name into *csrDer and *keyPem; false (both empty) when no
// renewal is due or a step failed.
bool PrepareRenewal(X509* cert, const std::string& guid, std::string* csrDer, std::string* keyPem);
