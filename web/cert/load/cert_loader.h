// Turns the HTTPS certificate settings into a bundle: reads the
// certificate, key and chain files (or the certificate store entry), pairs
// the key with its certificate, builds the chain and fills the report.
// Nothing is half-loaded: a failed load leaves the bundle empty.
#pragma once

#include <cstdint>
#include <string>

#include "web/cert/load/cert_bundle.h"
#include "web/cert/check/cert_report.h"

enum : int32_t { kCertRequestFiles = 0, kCertRequestStore = 1 };

struct nv_cert_request_t {
  int32_t source = kCertRequestFiles;
  std::string certPath, keyPath, chainPath;  // empty when not set
  const char* password = nullptr;            // none when null
  int32_t passwordLength = -1;               // negative: up to the first zero byte
  std::string storeSetting;
  std::string certsDir;   // the data home's "certs" folder (for the store)
  std::string trustFile;  // CA bundle for the missing-issuer look-up; empty: the system's
  int64_t now = 0;        // Unix seconds; 0: the current time
};

// 0 on success, 1 with the sentence (at most 1023 bytes).
int LoadCertificateBundle(const nv_cert_request_t& request, nv_cert_bundle_t& bundle, nv_cert_report_t& report,
                          std::string& error);
