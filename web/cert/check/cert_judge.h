// Judges a chosen leaf certificate as browsers will: fills the report with
// its names, validity, key and fingerprint, and adds the warnings about
// expiry, a missing intermediate, weak keys and curves, old signature
// digests and key usages. Not the choice of the leaf or its chain.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "web/cert/check/cert_report.h"

struct nv_cert_judge_t {
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  int64_t now = 0;
  int chainCount = 0;
  bool issuerMissing = false;  // no issuer among the given certificates
  bool fromStore = false;      // the certificate store, not files
  std::string trustFile;       // CA bundle for the issuer look-up; empty: the system's
};

void JudgeCertificate(const nv_cert_judge_t& in, nv_cert_report_t& report);

// True when a certificate in the CA bundle (trustFile, or the system's
// default file and folder when empty) has the leaf's issuer as subject.
bool IssuerIsTrusted(X509* leaf, const std::string& trustFile);
