// The HTTPS certificate settings and the check of a configured certificate
// the way the listener will use it: the settings must fit the web server's
// fields, the material must load, and a trial TLS context must accept it.
// Also the texts that name the chosen source and warn about expiry.
// Not the decision which certificate is served (cert_stage.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kWebCertFieldMax = 390;   // each path and the store setting
constexpr int kWebCertPasswordMax = 1023;

enum : uint32_t { kCertSourceFiles = 0, kCertSourceStore = 1 };

struct nv_cert_settings_t {
  uint32_t source = kCertSourceFiles;
  std::string certPath;
  std::string keyPath;
  std::string chainPath;
  std::string storeSpec;
  std::string certsDir;  // the data home's certificate folder (where the store lives)
};

struct nv_cert_check_t {
  int32_t ok = 0;
  uint32_t state = 0;  // 2 after a successful check
  std::string text;  // summary on success, the failure sentence otherwise
  std::vector<std::string> warnings;
  std::string sourceText;
  std::string subject, issuer, commonName, notAfterText;
  std::string sha1;
  std::string sha256;
  int64_t notAfter = 0;
  int32_t daysLeft = 0, chainCount = 0;
  uint32_t keyBits = 0;
  std::string keyType;
  uint32_t selfSigned = 0;
  uint32_t nameCount = 0;
  std::vector<std::string> names;
};

// The ok value (1 or 0); a negative password length means up to the first
// zero byte.
int CheckWebCertificate(const nv_cert_settings_t& settings, const char* password, int passwordLength,
                        nv_cert_check_t* result);
// Empty when the settings fit the web server's fields.
std::string CertSettingsLengthProblem(const nv_cert_settings_t& settings, int passwordLength);
std::string CertSourceDescription(const nv_cert_settings_t& settings);
// Empty with 15 days left or more.
std::string CertExpiryWarning(int daysLeft, const std::string& notAfterText);
std::string CommonNameOf(const std::string& name);
std::string ControlCharsToQuestion(const std::string& text);
bool CanCreateSslCtx();
