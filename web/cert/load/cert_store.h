// The certificate store source: a setting such as
// "LocalMachine\My:<40-hex thumbprint>" picks one certificate, by its SHA-1
// thumbprint, from the file-backed store under the data home's
// certs/store/<Location>/<Store>/ (PKCS#12 or PEM files). The certificate,
// the private key held with it and the issuers found in the location's CA
// and Root stores go into the load's collection. Not the pairing.
#pragma once

#include <cstdint>
#include <string>

#include "web/cert/load/cert_collection.h"
#include "web/cert/load/cert_password.h"
#include "web/cert/check/cert_report.h"

struct nv_store_spec_t {
  int32_t location = 0;   // 1 LocalMachine, 0 CurrentUser
  std::string storeName;  // at most 63 characters
  unsigned char thumbprint[20] = {};
  std::string thumbprintText;  // 40 lower-case hex digits
  std::string displayName;     // "<Location>\<Store>"
};

// 1 when the setting parses, else 0.
int ParseStoreSpec(const std::string& text, nv_store_spec_t& spec);

// 1 with the certificate and its key in the collection, 0 with the sentence.
// certsDir is the data home's "certs" folder; store files protected by a
// password are opened with the load's password forms.
int LoadFromWindowsStore(const std::string& setting, const std::string& certsDir, const nv_cert_password_t* password,
                         nv_cert_collection_t& collection, nv_cert_report_t& report, std::string& error);
