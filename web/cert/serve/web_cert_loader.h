// The certificate loader of the web start: runs the start-up certificate
// decision, logs its lines, and either stops the service (the configured
// certificate cannot be used), sets the server up for an in-memory HTTPS
// start, or leaves the certificate to the web server's own PEM reader. Also
// the stop report and the watched server start that tells a TLS failure of a
// configured certificate from any other start failure.
// Not the HTTPS port rule or the listening ports of plain HTTP
// (web_startup.h).
#pragma once

#include <cstdint>
#include <string>

#include "web/cert/check/cert_check.h"
#include "web/cert/serve/cert_served.h"
#include "web/cert/serve/cert_stage.h"

class CWebServer;

constexpr uint32_t kCertificateStopCode = 0x20000443;
constexpr int kCertificateStopExitCode = 1066;

struct WebCertOutcome {
  int inUse = 0;
  int custom = 0;  // the settings name something other than the default certificate
  int servedByLoader = 0;
  int stageResult = -1;
  int stop = 0;
  uint32_t serviceSpecificCode = 0;
  std::string stopMessage;
  std::string startFailure;
  int otherStartFailure = 0;
  nv_cert_settings_t settings;
  int passwordLength = 0;
  nv_served_cert_t served;
  nv_web_cert_stage_t stage;
};

// Optional hooks; empty ones mean the process log, CWebServer::Start and
// the system's event log (service mode only).
struct WebStartReporter {
  void (*text)(void* user, const char* text) = nullptr;
  void* user = nullptr;
  int (*start)(void* user, CWebServer* server) = nullptr;
  void (*webLog)(int level, const char* text) = nullptr;
  void (*failure)(void* user, const char* text) = nullptr;
};

// 0 the configured certificate cannot be used (the stop is reported); 1
// served from memory by the certificate reader; 2 the web server's own PEM
// reader goes on. The password is overwritten with zero bytes and emptied
// whatever the result.
int CertificateLoader(CWebServer& server, const nv_cert_settings_t& settings, std::string* password,
                      const std::string& dataHome, const char* listenAddress, int httpsPort,
                      const WebStartReporter* reporter, WebCertOutcome* outcome);
void ReportCertificateFailure(const std::string& reason, const WebStartReporter* reporter, WebCertOutcome* outcome);
void ReportStartText(const WebStartReporter* reporter, const std::string& text);
// 1066 and the outcome's code after a stop, 0 and 0 otherwise.
void WebCertOutcomeExitCode(const WebCertOutcome* outcome, uint32_t* exitCode, uint32_t* serviceSpecificCode);
// 0 started, non-zero not started.
int StartWebServer(CWebServer& server, const WebStartReporter* reporter, WebCertOutcome* outcome);
// The previous value.
bool SetEventLogReporting(bool on);
