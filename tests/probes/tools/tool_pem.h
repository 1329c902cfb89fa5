// PEM files the probe test tools read: a certificate or a private key, null
// when the file does not hold one.
#pragma once

#include <openssl/pem.h>

#include <cstdio>
#include <string>

inline X509* ReadPemCertificate(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return cert;
}

inline EVP_PKEY* ReadPemKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  return key;
}
