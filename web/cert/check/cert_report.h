// What one certificate load found: the leaf's names, validity, key, chain
// length, fingerprint, where it came from, and up to sixteen warnings; and
// the one-line summary of it. Not the loading itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kMaxCertNames = 64;
constexpr size_t kMaxCertWarnings = 16;

struct nv_cert_report_t {
  std::string subject;  // at most 511 bytes
  std::string issuer;
  std::string notBeforeText;
  std::string notAfterText;
  int64_t notAfter = 0;
  int32_t daysLeft = 0;
  std::vector<std::string> names;  // at most 64, each at most 255 bytes
  int32_t extraNameCount = 0;
  std::string keyType;  // "RSA", "EC" or "DSA"
  int32_t keyBits = 0;
  std::string curve;  // short curve name or "explicit curve"
  int32_t chainCount = 0;
  std::string fingerprint;  // SHA-1, 40 lower-case hex digits
  std::string sourceText;   // at most 511 bytes
  int32_t selfSigned = 0;
  std::vector<std::string> warnings;  // at most 16, each at most 511 bytes
};

// Adds a warning (cut at 511 bytes); further ones after the sixteenth are
// ignored.
void AddCertWarning(nv_cert_report_t& report, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "<subject>; issuer ...; valid ... to ... (N days left); names ...".
std::string CertSummaryText(const nv_cert_report_t& report, size_t capacity);
