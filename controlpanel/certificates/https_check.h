// The control panel's prediction of what the service does with the HTTPS
// certificate settings being edited at its next start: serve a PEM file
// through the web server's own reader (mode 1), serve the settings through
// the certificate loader (2), serve or generate its default self-signed
// certificate (3), generate one at the configured path (4), or stop. It
// runs the service's own checks (web/cert/) and never writes a file.
// Window thread: the check blocks the frame it runs in.
#pragma once

#include <string>
#include <vector>

#include "web/cert/check/cert_check.h"

class CNVGUI;

// The pending settings handed to the check.
struct WebCertSettings {
  bool store = false;
  std::string certPath;
  std::string keyPath;
  std::string chainPath;
  std::string storeSpec;
};

struct WebCertCheckResult {
  int usable = 0;
  int mode = 0;  // 1 .. 4, 0 when not usable
  std::string status;
  std::string detail;
  std::vector<std::string> warnings;
  nv_cert_check_t details;  // as the service's checker filled them
};

// The status text of every result that stops the service.
constexpr char kCertStopSentence[] =
    "With these settings the service STOPS at its next start: it does not fall back to its generated certificate. "
    "Fix them, or clear them to use the generated certificate.";

// Whether the settings are usable; the data home may be empty.
bool HttpsSettingsCheck(const WebCertSettings& settings, const char* password, int passwordLength,
                        const std::string& dataHome, WebCertCheckResult* result);
// The checker's details of the one file (no password); empty when it fails.
void ReadCertificateFileInfo(WebCertCheckResult* result, const std::string& path);
std::string CertificateReportText(const WebCertCheckResult& result);
// The one-line summary of a check's result.
std::string CertificateSummaryText(const WebCertCheckResult& result);

void StartCertificateCheck(CNVGUI& gui);
void ResetCertificateCheck(CNVGUI& gui);
// Once per frame from the WWW Interface Setup tab and the HTTPS Certificate
// dialog: a requested check runs two frames after the request, a requested
// store read one frame after it.
void RunPendingCertificateTasks(CNVGUI& gui);
// The dialog's fields as check settings.
WebCertSettings PendingCertSettings(const CNVGUI& gui);
