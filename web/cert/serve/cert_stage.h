// The start-up certificate decision: whether the certificate loader serves
// the configured certificate from memory or the web server's own PEM reader
// serves one PEM file; the checks that a PEM file will load; the repair of
// the default certificate (generated when missing, set aside and replaced
// when broken or written by another account); and the stop when the
// configured certificate cannot be used. Every finding is a log sentence.
// Not the listener set-up (web_cert_loader.h) nor the served state itself.
#pragma once

#include <string>
#include <vector>

#include "web/cert/check/cert_check.h"
#include "web/cert/serve/cert_served.h"

struct nv_web_cert_stage_t {
  int loader = 0;  // the certificate loader serves the configured certificate
  int stop = 0;    // the configured certificate cannot be used
  std::string reason;
  std::string stopMessage;
  nv_served_cert_t served;
  nv_cert_check_t check;
  std::vector<std::string> lines;  // in the order they are to be logged
};

// 1 when the file will load in the web server's own PEM reader, else 0 with
// a phrase that follows the file's name in a sentence.
int CheckCertFile(const std::string& path, std::string* reason, bool* missing, bool* transient);
// CheckCertFile up to 4 times while it fails transiently, 500 ms apart.
int CheckCertFileRetrying(const std::string& path, std::string* reason, bool* missing, bool* transient);

// 0 the own PEM reader decides; 1 the certificate loader serves the settings
// (reason: the own reader's objection, if any); 2 refused (reason says why).
int RouteCertSettings(const nv_cert_settings_t& settings, const char* password, int passwordLength,
                      const std::string& dataHome, nv_cert_check_t* check, std::string* reason);
// 0 when the record's served path names a usable PEM file, -1 otherwise.
int ResolveOwnPemCertificate(const std::string& configuredPath, const std::string& dataHome,
                             nv_served_cert_t* served);
// 0 or -1; a negative password length means a terminated text.
int WebCertStage(const nv_cert_settings_t& settings, const char* password, int passwordLength,
                 const std::string& dataHome, nv_web_cert_stage_t* stage);

std::string CertSettingNames(const nv_cert_settings_t& settings, int passwordLength);
std::string CertSettingsStopMessage(const nv_cert_settings_t& settings, int passwordLength,
                                    const std::string& reason);

// The owner test of the default certificate: 1 when the file's owner is not
// trusted (with a description), 0 trusted, -1 unknown (treated as trusted).
using CertOwnerCheckFn = int (*)(const std::string& path, std::string* owner);
void InstallCertOwnerCheck(CertOwnerCheckFn fn);
// The installed owner test (null: none).
CertOwnerCheckFn InstalledCertOwnerCheck();
