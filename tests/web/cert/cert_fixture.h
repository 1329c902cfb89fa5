// Test fixtures for the certificate code, made at test time in a private
// temporary folder: keys and containers with the openssl command, and
// certificates with chosen validity, issuer and extensions through the
// library (the command cannot backdate a certificate).
#pragma once

#include <cstdint>
#include <string>

#include "web/cert/cert_ossl.h"

class CCertFixture {
 public:
  CCertFixture();
  ~CCertFixture();
  CCertFixture(const CCertFixture&) = delete;
  CCertFixture& operator=(const CCertFixture&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // Runs a shell command in the fixture folder; fails the test when its
  // exit status is not 0 (unless allowFail). Returns its standard output.
  std::string Run(const std::string& command, bool allowFail = false, int* status = nullptr) const;

  // A new key file (PEM, PKCS#8 unencrypted): "rsa2048", "rsa1024", "ec256",
  // "ec-secp256k1", "ed25519".
  std::string MakeKey(const std::string& name, const std::string& kind) const;

  struct nv_mint_t {
    std::string cn = "test.example";
    std::string keyFile;                // the subject's key
    std::string issuerCert, issuerKey;  // empty: self-signed
    int64_t notBefore = -86400;         // seconds from now
    int64_t notAfter = 365 * 86400;     // seconds from now
    bool ca = false;
    std::string san = "DNS:test.example,IP:127.0.0.1";
    std::string eku;       // e.g. "clientAuth"; empty: none
    std::string keyUsage;  // e.g. "keyEncipherment"; empty: none
    bool sha1 = false;     // sign with SHA-1 instead of SHA-256
    long serial = 1;
  };
  // Writes the certificate as PEM to name and returns its path.
  std::string Mint(const std::string& name, const nv_mint_t& m) const;

  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  // Joins files into one.
  std::string Cat(const std::string& name, std::initializer_list<std::string> parts) const;
  // SHA-1 thumbprint of a PEM certificate file, lower-case hex.
  std::string Thumbprint(const std::string& certFile) const;

 private:
  std::string m_dir;
};

// Shell-quotes one argument.
std::string Quote(const std::string& s);
