// The two web start stages of the central road: "web certificate" (the HTTPS
// port rule, the status mapping, the web log filter, the certificate load or
// self-signed generation, the listening ports) and "web server" (starting the
// embedded server, watched when a configured certificate is in use). The
// start-up runner calls them in that order; the console routes are
// registered by the runner once the server runs.
// Not here: the routes and controllers, the request gate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CNVConfig;
class CWebServer;
struct WebCertOutcome;

// The HTTPS start record of one run.
struct nv_https_start_t {
  uint32_t httpsPort = 0;          // the port HTTPS is served on; 0 when off
  bool certificateServed = false;  // a certificate is installed and served
  // The configured certificate cannot be used: set by WebCertificateStage,
  // or by WebServerStage when the server's TLS set-up refused it.
  mutable bool certificateFatal = false;
  mutable uint32_t serviceSpecificCode = 0;  // set with certificateFatal (0x20000443)
  bool selfSigned = false;                   // the served certificate is self-signed
  // Status mapping name; empty: the service's own. Tests use their own.
  std::string liveStatusName;
  // The certificate loader's outcome, kept for the watched start.
  std::shared_ptr<WebCertOutcome> outcome;
};

// "web certificate": everything up to and including the listening ports.
// Wipes the opened sslpassword of the configuration when done.
void WebCertificateStage(CNVConfig& config, const std::string& dataHome, CWebServer& server,
                         nv_https_start_t& https);

// "web server": 0 when the server runs, -1 when it was not started (a fatal
// certificate, or the embedded server failed to start).
int WebServerStage(CWebServer& server, const nv_https_start_t& https);
