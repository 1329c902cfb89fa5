// Loads the HTTPS certificate for the web server and reports the outcome
// through the server's message function: the summary (101), each warning
// (102) or the failure (103). Not the TLS context set-up.
#pragma once

#include <memory>
#include <string>

#include "web/cert/load/cert_bundle.h"

enum : int { kCertMessageInfo = 101, kCertMessageWarning = 102, kCertMessageFailure = 103 };

// Where the web server receives the loader's messages.
class ICertMessageSink {
 public:
  virtual ~ICertMessageSink() = default;
  virtual void CertMessage(int code, const std::string& text) = 0;
};

struct nv_web_cert_settings_t {
  std::string certPath, keyPath, chainPath;
  const char* password = nullptr;  // none when null
  int passwordLength = -1;
  std::string storeSetting;  // non-empty: the certificate store is used
  std::string certsDir;      // the data home's "certs" folder
};

// The bundle, or none after a failure message.
std::unique_ptr<nv_cert_bundle_t> LoadWebCertificate(const nv_web_cert_settings_t& settings, ICertMessageSink& sink);
