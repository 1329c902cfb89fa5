// Certificate loading on behalf of the web server.
#include "web/cert/serve/cert_web.h"

#include "web/cert/load/cert_loader.h"

std::unique_ptr<nv_cert_bundle_t> LoadWebCertificate(const nv_web_cert_settings_t& s, ICertMessageSink& sink) {
  std::unique_ptr<nv_cert_bundle_t> bundle;
  nv_cert_report_t report;
  try {
    bundle = std::make_unique<nv_cert_bundle_t>();
  } catch (const std::bad_alloc&) {
    sink.CertMessage(kCertMessageFailure, "HTTPS certificate could not be loaded: out of memory");
    return nullptr;
  }
  nv_cert_request_t req;
  if (!s.storeSetting.empty()) {
    req.source = kCertRequestStore;
    req.storeSetting = s.storeSetting;
    req.certsDir = s.certsDir;
  } else {
    req.certPath = s.certPath;
    req.keyPath = s.keyPath;
    req.chainPath = s.chainPath;
  }
  req.password = s.password;
  req.passwordLength = s.passwordLength;
  std::string error;
  if (LoadCertificateBundle(req, *bundle, report, error) != 0) {
    sink.CertMessage(kCertMessageFailure, "HTTPS certificate could not be loaded: " + error);
    return nullptr;
  }
  sink.CertMessage(kCertMessageInfo, "HTTPS certificate loaded: " + CertSummaryText(report, 8165));
  for (const auto& w : report.warnings) sink.CertMessage(kCertMessageWarning, "HTTPS certificate warning: " + w);
  return bundle;
}
