// The served-certificate record: which certificate the HTTPS listener
// serves, where it came from and what the certificate stage logged. One
// process-wide copy is kept under a mutex; readers take copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nv_served_cert_t {
  std::string servedPath;      // empty for a certificate from the store
  std::string configuredPath;  // the certificate path setting as configured
  std::string defaultPath;     // the default web certificate path
  int32_t refused = 0;         // the configured certificate was refused
  int32_t generated = 0;       // a self-signed certificate was generated at this start
  std::string refusalReason;
  std::string movedAsidePath;
  std::vector<std::string> lines;  // log lines of the certificate stage
  std::string fingerprint;         // SHA-256 of the leaf, "aa:bb:..."
  std::string commonName;
  int64_t notAfter = 0;
  int32_t byLoader = 0;  // the certificate loader serves it
  std::string source;
};

void ServedCertInit(nv_served_cert_t& record);
void ServedCertDestroy(nv_served_cert_t& record);

// The process-wide record, copied in and out under its mutex.
nv_served_cert_t ServedCertGet();
void ServedCertSet(const nv_served_cert_t& record);
