// Certificates the probe link tests make for themselves: a CA, a gateway
// pair it issued, a client pair it issued, written as PEM files into a
// temporary folder for OpenSSL's command line.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

struct TestPki {
  TestPki() = default;
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  // Makes everything with the CA named caName and writes it into folder as
  // ca.pem, ca.key, gateway.pem, gateway.key, probe.pem, probe.key. false on
  // failure.
  bool Make(const std::string& folder, const std::string& caName, const std::string& clientName);
  std::string Path(const char* name) const { return folder + "/" + name; }
  // SHA-256 of the CA's public key.
  void Pin(unsigned char out[32]) const;
  // A new key and the certificate the CA issues an enrolled probe of that
  // guid (valid a year), as the gateway does; the caller frees both.
  void IssueProbe(const std::string& guid, EVP_PKEY** key, X509** cert) const;

  std::string folder;
  X509* ca = nullptr;
  EVP_PKEY* caKey = nullptr;
  X509* gateway = nullptr;
  EVP_PKEY* gatewayKey = nullptr;
  X509* client = nullptr;
  EVP_PKEY* clientKey = nullptr;
};

// A new empty folder under the temporary folder.
std::string NewTempFolder();
// Runs a shell command line; its exit status, *output its standard output
// and error together.
int RunShell(const std::string& command, std::string* output);
